// FIPS state code (a number) to name and to postal code. Answers come from
// the reference tables alone.
//
// Each function first tries its fast path: a value that truncates to a code
// with a table entry, answered from the blank-filled name entry or the
// postal entry. Every other value takes the general path, which reads the
// value as the rules do.
#include <bit>
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
#include "reference/lookups.h"
#include "reference/tables.h"

namespace zov {
namespace {

// A value that truncates to 1 to 95, the codes that own a table entry.
// Non-negative doubles order as their bit patterns, so one unsigned
// comparison of the bits takes exactly [1, 96): NaNs, infinities and
// negative values lie outside it, and no double is compared as a double (no
// invalid-operation flag on a NaN).
bool has_entry(double value) {
    constexpr uint64_t FIRST = std::bit_cast<uint64_t>(1.0);
    constexpr uint64_t END = std::bit_cast<uint64_t>(static_cast<double>(FIPS_CODE_COUNT + 1));
    return std::bit_cast<uint64_t>(value) - FIRST < END - FIRST;
}

// ---- general path

// The argument truncated toward zero. A value beyond the 32-bit range has no
// defined conversion, so it becomes 0, which no table entry has.
int32_t fips_code(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return 0;
    return static_cast<int32_t>(value);
}

[[gnu::noinline]] int32_t name_of_fips(ArgumentList* arguments, CharResult* result, bool upper_case) {
    const double value = static_cast<const NumericArg*>(arguments->value)->value;
    if (is_missing(value)) return fail_text_result(result, STATUS_MISSING_ARG);
    const char* name = fips_to_name(fips_code(value));
    if (name[0] == ' ') return fail_text_result(result, STATUS_INVALID_ARG);
    return put_text_result(result, name, static_cast<int32_t>(std::strlen(name)), NAME_RESULT_WIDTH, upper_case);
}

[[gnu::noinline]] int32_t postal_of_fips(ArgumentList* arguments, CharResult* result) {
    const double value = static_cast<const NumericArg*>(arguments->value)->value;
    if (is_missing(value)) return fail_text_result(result, STATUS_MISSING_ARG);
    const char* postal = fips_to_postal(fips_code(value));
    if (postal[0] == ' ') return fail_text_result(result, STATUS_INVALID_ARG);
    return put_postal_entry(result, postal);
}

// ---- fast path

[[gnu::always_inline]] inline int32_t fast_name_of_fips(ArgumentList* arguments, CharResult* result,
                                                        bool upper_case) {
    const double value = static_cast<const NumericArg*>(arguments->value)->value;
    if (!has_entry(value)) return name_of_fips(arguments, result, upper_case);
    return put_name_of_fips(result, static_cast<int32_t>(value), upper_case);
}

}  // namespace

int32_t fips_name_upper(ArgumentList* arguments, CharResult* result) {
    return fast_name_of_fips(arguments, result, true);
}

int32_t fips_name(ArgumentList* arguments, CharResult* result) {
    return fast_name_of_fips(arguments, result, false);
}

int32_t fips_state(ArgumentList* arguments, CharResult* result) {
    const double value = static_cast<const NumericArg*>(arguments->value)->value;
    if (!has_entry(value)) return postal_of_fips(arguments, result);
    return put_postal_entry(result, PostalByFips[static_cast<size_t>(static_cast<int32_t>(value)) - 1]);
}

}  // namespace zov
