// ZIP code (a number, or text of 5, 9 or 10 characters) to FIPS code, name and
// postal code. The compiled-in range table answers first; only a ZIP it does
// not place goes to the military ZIP data set.
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
#include "reference/lookups.h"
#include "reference/tables.h"
#include "reference/text_utils.h"
#include "zipmil/zipmil.h"

namespace zov {
namespace {

// The four digits of a ZIP+4 suffix: ASCII digits only, whatever the host's
// character classes say.
bool all_digits(const uint8_t* text) {
    bool digits = true;
    for (int i = 0; i < 4; ++i) digits &= static_cast<uint8_t>(text[i] - '0') <= 9;
    return digits;
}

// Brings the argument to five ZIP characters: a number from 0 to 99999 is
// written with leading zeros into buffer; a text of 5 characters, or a ZIP+4
// form, gives its own first five bytes. Null when the argument is rejected.
const uint8_t* zip_text(const ArgumentList* arguments, uint8_t (&buffer)[5]) {
    if ((arguments->flags & ARG_NUMERIC) != 0) {
        const double value = static_cast<const NumericArg*>(arguments->value)->value;
        if (is_missing(value) || value < 0.0 || value > 99999.0) return nullptr;
        // Five digits with leading zeros: 501 is "00501".
        auto z = static_cast<uint32_t>(value);
        for (int i = 4; i >= 0; --i) {
            buffer[i] = static_cast<uint8_t>('0' + z % 10);
            z /= 10;
        }
        return buffer;
    }
    const auto* argument = static_cast<const CharArg*>(arguments->value);
    // The length is the low 32 bits, signed; a negative one names no bytes.
    const auto length = static_cast<int32_t>(static_cast<uint32_t>(argument->length));
    if (length < 0) return nullptr;
    const uint8_t* text = argument->data;
    switch (trimmed_length(text, static_cast<uint64_t>(length))) {
    case 5: return text;
    case 9: return all_digits(text + 5) ? text : nullptr;
    case 10: return all_digits(text[5] == '-' ? text + 6 : text + 5) ? text : nullptr;
    default: return nullptr;
    }
}

int32_t fail_number(double* result) {
    std::memcpy(result, &MISSING_VALUE_BITS, sizeof *result);
    return STATUS_INVALID_ARG;
}

int32_t name_of_zip(ArgumentList* arguments, CharResult* result, bool upper_case) {
    uint8_t buffer[5];
    const uint8_t* zip = zip_text(arguments, buffer);
    if (zip == nullptr) return fail_text_result(result, STATUS_INVALID_ARG);
    const char* name = zip_to_name(zip);
    if (name[0] != ' ') {
        return put_name_entry(result, name, upper_case);
    }
    MilitaryZipCache* record = nullptr;
    if (zipmil_lookup(arguments, zip, &record) != 0) return fail_text_result(result, STATUS_INVALID_ARG);
    // The data set's name without its trailing blanks, then filled again, so
    // the result does not depend on the variable's defined length.
    const auto length = static_cast<int32_t>(
        trimmed_length(record->statename_buffer, static_cast<uint64_t>(record->statename_length)));
    return put_text_result(result, reinterpret_cast<const char*>(record->statename_buffer), length,
                           NAME_RESULT_WIDTH, upper_case);
}

}  // namespace

int32_t zip_fips(ArgumentList* arguments, double* result) {
    uint8_t buffer[5];
    const uint8_t* zip = zip_text(arguments, buffer);
    if (zip == nullptr) return fail_number(result);
    const double fips = zip_to_fips(zip);
    if (!is_missing(fips)) {
        *result = fips;
        return 0;
    }
    MilitaryZipCache* record = nullptr;
    if (zipmil_lookup(arguments, zip, &record) != 0) return fail_number(result);
    std::memcpy(result, &record->state_value, sizeof *result);  // as the data set holds it
    return 0;
}

int32_t zip_name_upper(ArgumentList* arguments, CharResult* result) {
    return name_of_zip(arguments, result, true);
}

int32_t zip_name(ArgumentList* arguments, CharResult* result) {
    return name_of_zip(arguments, result, false);
}

int32_t zip_state(ArgumentList* arguments, CharResult* result) {
    uint8_t buffer[5];
    const uint8_t* zip = zip_text(arguments, buffer);
    if (zip == nullptr) return fail_text_result(result, STATUS_INVALID_ARG);
    const char* postal = zip_to_postal(zip);
    if (postal[0] != ' ') return put_postal_entry(result, postal);
    MilitaryZipCache* record = nullptr;
    if (zipmil_lookup(arguments, zip, &record) != 0) return fail_text_result(result, STATUS_INVALID_ARG);
    // The first bytes of STATECODE as bound, not trimmed. A STATECODE bound
    // shorter than the width is blank-filled: the member's bytes past its
    // bound length were never written by the host.
    return put_text_result(result, reinterpret_cast<const char*>(record->statecode), record->statecode_length,
                           POSTAL_RESULT_WIDTH, false);
}

}  // namespace zov
