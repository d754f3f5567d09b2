// Postal state code (text, any case, blanks allowed after it) to FIPS code
// and to name. Answers come from the postal index alone.
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
#include "host/host_context.h"
#include "reference/lookups.h"
#include "reference/tables.h"
#include "reference/text_utils.h"

namespace zov {
namespace {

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

int32_t name_of_postal(ArgumentList* arguments, CharResult* result, bool upper_case) {
    uint8_t key[3];
    if (!postal_key(arguments, key)) return fail_text_result(result, STATUS_INVALID_ARG);
    const char* name = postal_to_name(key);
    if (name[0] == ' ') return fail_text_result(result, STATUS_INVALID_ARG);
    return put_name_entry(result, name, upper_case);
}

}  // namespace

int32_t state_fips(ArgumentList* arguments, double* result) {
    uint8_t key[3];
    const double fips = postal_key(arguments, key) ? postal_to_fips(key) : MISSING_VALUE;
    if (is_missing(fips)) {
        std::memcpy(result, &MISSING_VALUE_BITS, sizeof *result);  // exactly this NaN
        return STATUS_INVALID_ARG;
    }
    *result = fips;
    return 0;
}

int32_t state_name_upper(ArgumentList* arguments, CharResult* result) {
    return name_of_postal(arguments, result, true);
}

int32_t state_name(ArgumentList* arguments, CharResult* result) {
    return name_of_postal(arguments, result, false);
}

}  // namespace zov
