// FIPS state code (a number) to name and to postal code. Answers come from
// the reference tables alone.
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
#include "reference/lookups.h"

namespace zov {
namespace {

// The argument truncated toward zero. A value beyond the 32-bit range has no
// defined conversion, so it becomes 0, which no table entry has.
int32_t fips_code(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    return static_cast<int32_t>(value);
}

int32_t name_of_fips(ArgumentList* arguments, CharResult* result, bool upper_case) {
    const double value = static_cast<const NumericArg*>(arguments->value)->value;
    if (is_missing(value)) return fail_text_result(result, STATUS_MISSING_ARG);
    const char* name = fips_to_name(fips_code(value));
    if (name[0] == ' ') return fail_text_result(result, STATUS_INVALID_ARG);
    return put_name_entry(result, name, upper_case);
}

}  // namespace

int32_t fips_name_upper(ArgumentList* arguments, CharResult* result) {
    return name_of_fips(arguments, result, true);
}

int32_t fips_name(ArgumentList* arguments, CharResult* result) {
    return name_of_fips(arguments, result, false);
}

int32_t fips_state(ArgumentList* arguments, CharResult* result) {
    const double value = static_cast<const NumericArg*>(arguments->value)->value;
    if (is_missing(value)) return fail_text_result(result, STATUS_MISSING_ARG);
    const char* postal = fips_to_postal(fips_code(value));
    if (postal[0] == ' ') return fail_text_result(result, STATUS_INVALID_ARG);
    return put_postal_entry(result, postal);
}

}  // namespace zov
