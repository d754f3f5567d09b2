// FIPS state code (a number) to name and to postal code. Answers come from
// the reference tables alone.
//
// A value that truncates to a code with a table entry (1 to 95) is answered
// from the blank-filled name entry or the postal entry; a missing value is
// reported as missing, and every other value (one that truncates to 0, a
// negative code, 96 or more, or lies beyond 32 bits) as an invalid code.
#include <bit>
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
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

// The failure of a value without an entry: a missing value (NaNs and both
// infinities) is reported as missing, any other as an invalid code.
int32_t fail_fips(double value, CharResult* result) {
    return fail_text_result(result, is_missing(value) ? STATUS_MISSING_ARG : STATUS_INVALID_ARG);
}

[[gnu::always_inline]] inline int32_t name_of_fips(ArgumentList* arguments, CharResult* result, bool upper_case) {
    const double value = static_cast<const NumericArg*>(arguments->value)->value;
    if (!has_entry(value)) return fail_fips(value, result);
    return put_name_of_fips(result, static_cast<int32_t>(value), upper_case);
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
    if (!has_entry(value)) return fail_fips(value, result);
    return put_postal_entry(result, PostalByFips[static_cast<size_t>(static_cast<int32_t>(value)) - 1]);
}

}  // namespace zov
