// Postal state code (text, any case, blanks allowed after it) to FIPS code
// and to name. Answers come from the postal index alone.
//
// The argument is two bytes, alone or followed only by blanks; any other
// argument is rejected. Its two bytes, each upper-cased through the host's
// table at the call, are looked up in the byte-pair table derived from the
// index (one probe, checked against the index search at compile time): a
// pair the index holds is answered, any other pair is rejected.
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
#include "host/host_context.h"
#include "reference/derived_tables.h"
#include "reference/tables.h"
#include "reference/text_utils.h"

namespace zov {
namespace {

// The FIPS code of the argument, or 0 when it is rejected or the index does
// not hold its pair. Accepted are exactly two bytes, or two bytes followed
// only by blanks (the whole 64-bit length honoured); leading blanks are not
// skipped. Inlined into each function, so that the code stays in a register.
[[gnu::always_inline]] inline int32_t postal_fips(const ArgumentList* arguments) {
    const auto* argument = static_cast<const CharArg*>(arguments->value);
    const int64_t length = argument->length;
    const uint8_t* data = argument->data;
    if (length != 2 && !(length > 2 && all_blanks(data + 2, static_cast<uint64_t>(length - 2)))) return 0;
    const uint8_t* upcase = host_context()->upcase_table;
    return fips_by_postal(upcase[data[0]], upcase[data[1]]);
}

[[gnu::always_inline]] inline int32_t name_of_postal(ArgumentList* arguments, CharResult* result, bool upper_case) {
    const int32_t fips = postal_fips(arguments);
    if (fips == 0) return fail_text_result(result, STATUS_INVALID_ARG);
    return put_name_of_fips(result, fips, upper_case);
}

}  // namespace

int32_t state_fips(ArgumentList* arguments, double* result) {
    const int32_t fips = postal_fips(arguments);
    if (fips == 0) {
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
