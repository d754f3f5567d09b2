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

// The argument's bit pattern: the paths below test bits, and only an
// answered value is read as a double.
uint64_t argument_bits(const ArgumentList* arguments) {
    uint64_t bits;
    std::memcpy(&bits, &static_cast<const NumericArg*>(arguments->value)->value, sizeof bits);
    return bits;
}

// A value that truncates to 1 to 95, the codes that own a table entry.
// Non-negative doubles order as their bit patterns, so one unsigned
// comparison of the bits takes exactly [1, 96): NaNs, infinities and
// negative values lie outside it, and no double is compared as a double (no
// invalid-operation flag on a NaN).
bool has_entry(uint64_t bits) {
    constexpr uint64_t FIRST = std::bit_cast<uint64_t>(1.0);
    constexpr uint64_t END = std::bit_cast<uint64_t>(static_cast<double>(FIPS_CODE_COUNT + 1));
    return bits - FIRST < END - FIRST;
}

// The code of a value that has an entry: the value truncated.
int32_t entry_code(uint64_t bits) { return static_cast<int32_t>(std::bit_cast<double>(bits)); }

// The failure of a value without an entry: a missing value (its exponent bits
// all ones: NaNs and both infinities) is reported as missing, any other as
// an invalid code. Out of line, off the answered path.
[[gnu::noinline, gnu::cold]] int32_t fail_fips(uint64_t bits, CharResult* result) {
    return fail_text_result(result, is_missing(std::bit_cast<double>(bits)) ? STATUS_MISSING_ARG
                                                                             : STATUS_INVALID_ARG);
}

[[gnu::always_inline]] inline int32_t name_of_fips(ArgumentList* arguments, CharResult* result, bool upper_case) {
    const uint64_t bits = argument_bits(arguments);
    if (!has_entry(bits)) return fail_fips(bits, result);
    return put_name_of_fips(result, entry_code(bits), upper_case);
}

}  // namespace

int32_t fips_name_upper(ArgumentList* arguments, CharResult* result) {
    return name_of_fips(arguments, result, true);
}

int32_t fips_name(ArgumentList* arguments, CharResult* result) {
    return name_of_fips(arguments, result, false);
}

int32_t fips_state(ArgumentList* arguments, CharResult* result) {
    const uint64_t bits = argument_bits(arguments);
    if (!has_entry(bits)) return fail_fips(bits, result);
    return put_postal_entry(result, PostalByFips[static_cast<size_t>(entry_code(bits)) - 1]);
}

}  // namespace zov
