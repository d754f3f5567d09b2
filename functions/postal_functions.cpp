// Postal state code (text, any case, blanks allowed after it) to FIPS code
// and to name. Answers come from the postal index alone.
//
// Each function first tries its fast path: two bytes, followed by nothing or
// by blanks, whose upper-cased pair the index holds, answered from the
// letter-pair table derived from the index. Everything else takes the
// general path, which checks the argument and searches as the rules do.
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
#include "host/host_context.h"
#include "reference/derived_tables.h"
#include "reference/lookups.h"
#include "reference/tables.h"
#include "reference/text_utils.h"

namespace zov {
namespace {

// ---- general path

// Checks the argument and builds the lookup key: the first two bytes mapped
// through the host's upper-case table, then a NUL. Accepted are exactly two
// bytes, or two bytes followed only by blanks; leading blanks are not
// skipped. The whole 64-bit length is honoured.
bool postal_key(const ArgumentList* arguments, uint8_t (&key)[3]) {
    const auto* argument = static_cast<const CharArg*>(arguments->value);
    const int64_t length = argument->length;
    if (length < 2) return false;
    if (length > 2 && trimmed_length(argument->data + 2, static_cast<uint64_t>(length - 2)) != 0) return false;
    const uint8_t* upcase = host_context()->upcase_table;
    key[0] = upcase[argument->data[0]];
    key[1] = upcase[argument->data[1]];
    key[2] = '\0';
    return true;
}

[[gnu::noinline]] int32_t fips_of_postal(ArgumentList* arguments, double* result) {
    uint8_t key[3];
    const double fips = postal_key(arguments, key) ? postal_to_fips(key) : MISSING_VALUE;
    if (is_missing(fips)) {
        std::memcpy(result, &MISSING_VALUE_BITS, sizeof *result);  // exactly this NaN
        return STATUS_INVALID_ARG;
    }
    *result = fips;
    return 0;
}

[[gnu::noinline]] int32_t name_of_postal(ArgumentList* arguments, CharResult* result, bool upper_case) {
    uint8_t key[3];
    if (!postal_key(arguments, key)) return fail_text_result(result, STATUS_INVALID_ARG);
    const char* name = postal_to_name(key);
    if (name[0] == ' ') return fail_text_result(result, STATUS_INVALID_ARG);
    return put_text_result(result, name, static_cast<int32_t>(std::strlen(name)), NAME_RESULT_WIDTH, upper_case);
}

// ---- fast path

// The FIPS code of an argument of two bytes, alone or followed by blanks,
// whose pair upper-cased through the host's table the index holds; 0 for
// any other argument, which the general path then rejects or answers.
// Inlined into each function, so that the code stays in a register.
[[gnu::always_inline]] inline int32_t fips_of_plain_postal(const ArgumentList* arguments) {
    const auto* argument = static_cast<const CharArg*>(arguments->value);
    const int64_t length = argument->length;
    const uint8_t* data = argument->data;
    if (length != 2 && !(length > 2 && trimmed_length(data + 2, static_cast<uint64_t>(length - 2)) == 0)) return 0;
    const uint8_t* upcase = host_context()->upcase_table;
    return fips_by_postal(upcase[data[0]], upcase[data[1]]);
}

[[gnu::always_inline]] inline int32_t fast_name_of_postal(ArgumentList* arguments, CharResult* result,
                                                          bool upper_case) {
    const int32_t fips = fips_of_plain_postal(arguments);
    if (fips == 0) return name_of_postal(arguments, result, upper_case);
    return put_name_of_fips(result, fips, upper_case);
}

}  // namespace

int32_t state_fips(ArgumentList* arguments, double* result) {
    const int32_t fips = fips_of_plain_postal(arguments);
    if (fips == 0) return fips_of_postal(arguments, result);
    *result = fips;
    return 0;
}

int32_t state_name_upper(ArgumentList* arguments, CharResult* result) {
    return fast_name_of_postal(arguments, result, true);
}

int32_t state_name(ArgumentList* arguments, CharResult* result) {
    return fast_name_of_postal(arguments, result, false);
}

}  // namespace zov
