// ZIP code (a number, or text of 5, 9 or 10 characters) to FIPS code, name and
// postal code. The compiled-in tables answer first; only a ZIP they do not
// place goes to the military ZIP data set.
//
// Each function first tries its fast path: a number from 0 to 99999, or a
// text whose first five bytes are ASCII digits and which is accepted as a
// ZIP (five characters, blanks after them, or a ZIP+4 form), under a host
// whose character classes mark the ten ASCII digits as digits. Such a ZIP is
// answered by the FIPS-by-ZIP table, a number without being written out as
// text; one the table does not place goes straight to the data set. Every
// other argument takes the general path: the argument read as the rules do,
// the range search through the host's character classes, then the data set.
#include <bit>
#include <cstring>

#include "functions/functions.h"
#include "functions/results.h"
#include "host/host_context.h"
#include "reference/derived_tables.h"
#include "reference/lookups.h"
#include "reference/tables.h"
#include "reference/text_utils.h"
#include "zipmil/zipmil.h"

namespace zov {
namespace {

constexpr int32_t ZIP_LENGTH = 5;

// The count low bytes of a word (count 1 to 7) are ASCII digits, 0x30 to
// 0x39: the high half of each is 3 before and after adding 6 (a carry out of
// a byte needs a high half above 3 before or after).
constexpr bool ascii_digit_bytes(uint64_t bytes, int count) {
    const uint64_t used = (uint64_t{1} << (8 * count)) - 1;
    const uint64_t high = 0xF0F0F0F0F0F0F0F0u & used;
    const uint64_t threes = 0x3030303030303030u & used;
    return (bytes & high) == threes && ((bytes + (0x0606060606060606u & used)) & high) == threes;
}
static_assert(ascii_digit_bytes(0x3930, 2) && !ascii_digit_bytes(0x3A30, 2) && !ascii_digit_bytes(0x2F30, 2));
static_assert(ascii_digit_bytes(0xFF3930, 2) && !ascii_digit_bytes(0x30303039FA, 5));

// The four digits of a ZIP+4 suffix: ASCII digits only, whatever the host's
// character classes say.
bool all_digits(const uint8_t* text) {
    uint32_t four;
    std::memcpy(&four, text, sizeof four);
    return ascii_digit_bytes(four, 4);
}

// Five digits with leading zeros: 501 is "00501".
void write_five_digits(uint32_t zip, uint8_t (&digits)[ZIP_LENGTH]) {
    for (int32_t i = ZIP_LENGTH - 1; i >= 0; --i) {
        digits[i] = static_cast<uint8_t>('0' + zip % 10);
        zip /= 10;
    }
}

int32_t fail_number(double* result) {
    std::memcpy(result, &MISSING_VALUE_BITS, sizeof *result);
    return STATUS_INVALID_ARG;
}

// ---- the military ZIP data set, for a ZIP the tables do not place

int32_t fips_from_data_set(ArgumentList* arguments, const uint8_t* zip, double* result) {
    MilitaryZipCache* record = nullptr;
    if (zipmil_lookup(arguments, zip, &record) != 0) return fail_number(result);
    std::memcpy(result, &record->state_value, sizeof *result);  // as the data set holds it
    return 0;
}

int32_t name_from_data_set(ArgumentList* arguments, const uint8_t* zip, CharResult* result, bool upper_case) {
    MilitaryZipCache* record = nullptr;
    if (zipmil_lookup(arguments, zip, &record) != 0) return fail_text_result(result, STATUS_INVALID_ARG);
    // The data set's name without its trailing blanks, then filled again, so
    // the result does not depend on the variable's defined length. When the
    // variable holds 20 bytes or more, its first 20 are that result already:
    // the name, cut at 20, and after its end the blanks the trim removes.
    if (record->statename_length >= NAME_RESULT_WIDTH && result->capacity >= NAME_RESULT_WIDTH) {
        result->length = NAME_RESULT_WIDTH;
        const auto* name = reinterpret_cast<const char*>(record->statename_buffer);
        if (upper_case) return put_upper_name(result->buffer, name);
        std::memcpy(result->buffer, name, NAME_RESULT_WIDTH);
        return 0;
    }
    const auto length = static_cast<int32_t>(
        trimmed_length(record->statename_buffer, static_cast<uint64_t>(record->statename_length)));
    return put_name_text(result, record->statename_buffer, length, upper_case);
}

int32_t state_from_data_set(ArgumentList* arguments, const uint8_t* zip, CharResult* result) {
    MilitaryZipCache* record = nullptr;
    if (zipmil_lookup(arguments, zip, &record) != 0) return fail_text_result(result, STATUS_INVALID_ARG);
    // The first bytes of STATECODE as bound, not trimmed. A STATECODE bound
    // shorter than the width is blank-filled: the member's bytes past its
    // bound length were never written by the host.
    if (record->statecode_length >= POSTAL_RESULT_WIDTH) {
        return put_postal_entry(result, reinterpret_cast<const char*>(record->statecode));
    }
    return put_text_result(result, reinterpret_cast<const char*>(record->statecode), record->statecode_length,
                           POSTAL_RESULT_WIDTH, false);
}

// ---- general path

// Brings the argument to five ZIP characters: a number from 0 to 99999 is
// written with leading zeros into buffer; a text of 5 characters, or a ZIP+4
// form, gives its own first five bytes. Null when the argument is rejected.
const uint8_t* zip_text(const ArgumentList* arguments, uint8_t (&buffer)[ZIP_LENGTH]) {
    if ((arguments->flags & ARG_NUMERIC) != 0) {
        const double value = static_cast<const NumericArg*>(arguments->value)->value;
        if (is_missing(value) || value < 0.0 || value > 99999.0) return nullptr;
        write_five_digits(static_cast<uint32_t>(value), buffer);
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

[[gnu::noinline]] int32_t fips_of_zip(ArgumentList* arguments, double* result) {
    uint8_t buffer[ZIP_LENGTH];
    const uint8_t* zip = zip_text(arguments, buffer);
    if (zip == nullptr) return fail_number(result);
    const double fips = zip_to_fips(zip);
    if (!is_missing(fips)) {
        *result = fips;
        return 0;
    }
    return fips_from_data_set(arguments, zip, result);
}

[[gnu::noinline]] int32_t name_of_zip(ArgumentList* arguments, CharResult* result, bool upper_case) {
    uint8_t buffer[ZIP_LENGTH];
    const uint8_t* zip = zip_text(arguments, buffer);
    if (zip == nullptr) return fail_text_result(result, STATUS_INVALID_ARG);
    const char* name = zip_to_name(zip);
    if (name[0] != ' ') {
        return put_text_result(result, name, static_cast<int32_t>(std::strlen(name)), NAME_RESULT_WIDTH,
                               upper_case);
    }
    return name_from_data_set(arguments, zip, result, upper_case);
}

[[gnu::noinline]] int32_t state_of_zip(ArgumentList* arguments, CharResult* result) {
    uint8_t buffer[ZIP_LENGTH];
    const uint8_t* zip = zip_text(arguments, buffer);
    if (zip == nullptr) return fail_text_result(result, STATUS_INVALID_ARG);
    const char* postal = zip_to_postal(zip);
    if (postal[0] != ' ') return put_postal_entry(result, postal);
    return state_from_data_set(arguments, zip, result);
}

// ---- fast path

// A ZIP of the fast path: its FIPS code by the table (0: not placed), and
// either the argument's text or, for a number, the ZIP itself.
struct PlainZip {
    int32_t fips;
    const uint8_t* text;  // null for a number
    uint32_t number;
};

// The host's character classes mark each of the ten ASCII digits as a digit,
// so the range search would read five ASCII digits as their decimal value.
// Read at every call: the host may change its table between calls. The
// classes of '0' to '7' and of '2' to '9', two overlapping words, hold all
// ten.
bool host_marks_ascii_digits() {
    const uint8_t* char_class = host_context()->char_class;
    constexpr uint64_t DIGIT_BITS = 0x0101010101010101u * CLASS_DIGIT;
    uint64_t zero_to_seven;
    uint64_t two_to_nine;
    std::memcpy(&zero_to_seven, char_class + size_t{'0'}, sizeof zero_to_seven);
    std::memcpy(&two_to_nine, char_class + size_t{'2'}, sizeof two_to_nine);
    return (zero_to_seven & two_to_nine & DIGIT_BITS) == DIGIT_BITS;
}

// A number from 0 to 99999, -0 included, as the general path accepts it: not
// missing, not below 0.0, not above 99999.0. Non-negative doubles order as
// their bit patterns, so the test is made on the bits: NaNs, infinities and
// negative values other than -0 lie above the pattern of 99999.0, and no
// double is compared as a double (no invalid-operation flag on a NaN).
bool zip_number_in_range(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    return bits <= std::bit_cast<uint64_t>(99999.0) || bits == std::bit_cast<uint64_t>(-0.0);
}

// A text longer than five characters that the general path accepts as a ZIP
// with its first five bytes, given that they are ASCII digits (so the fifth
// is not a blank): five followed only by blanks, or a ZIP+4 form of 9 or 10
// characters. Any other text is left to the general path.
[[gnu::always_inline]] inline bool plain_zip_plus_form(const uint8_t* text, int32_t length) {
    switch (length) {
    case 9: return all_digits(text + 5) || trimmed_length(text + 5, 4) == 0;
    case 10: return all_digits(text[5] == '-' ? text + 6 : text + 5) || trimmed_length(text + 5, 5) == 0;
    default: return length > 5 && trimmed_length(text + 5, static_cast<uint64_t>(length) - 5) == 0;
    }
}

// Reads an argument of the fast path's shapes into zip; false for any other
// argument. Inlined into each function, so that the ZIP stays in registers.
[[gnu::always_inline]] inline bool read_plain_zip(const ArgumentList* arguments, PlainZip& zip) {
    if ((arguments->flags & ARG_NUMERIC) != 0) {
        const double value = static_cast<const NumericArg*>(arguments->value)->value;
        if (!zip_number_in_range(value) || !host_marks_ascii_digits()) return false;
        zip.number = static_cast<uint32_t>(value);
        zip.text = nullptr;
        zip.fips = fips_by_zip(zip.number);
        return true;
    }
    const auto* argument = static_cast<const CharArg*>(arguments->value);
    // The length is the low 32 bits, signed.
    const auto length = static_cast<int32_t>(static_cast<uint32_t>(argument->length));
    const uint8_t* t = argument->data;
    if (length < ZIP_LENGTH) return false;
    uint32_t first_four;
    std::memcpy(&first_four, t, sizeof first_four);
    if (!ascii_digit_bytes(first_four, 4) || static_cast<uint8_t>(t[4] - '0') > 9) return false;
    if (length != ZIP_LENGTH && !plain_zip_plus_form(t, length)) return false;
    if (!host_marks_ascii_digits()) return false;
    zip.text = t;
    zip.fips = fips_by_zip(t[0] * 10000u + t[1] * 1000u + t[2] * 100u + t[3] * 10u + t[4] - '0' * 11111u);
    return true;
}

// Asks the data set about a ZIP of the fast path that the table does not
// place, with its five characters: the text's own, or the number's digits.
// The ZIP is passed by value, so that the fast path keeps it in registers.
template <typename Ask>
int32_t ask_data_set(const uint8_t* text, uint32_t number, Ask ask) {
    if (text != nullptr) return ask(text);
    uint8_t digits[ZIP_LENGTH];
    write_five_digits(number, digits);
    return ask(static_cast<const uint8_t*>(digits));
}

[[gnu::noinline]] int32_t fips_of_unplaced_zip(ArgumentList* arguments, const uint8_t* text, uint32_t number,
                                               double* result) {
    return ask_data_set(text, number, [&](const uint8_t* zip) { return fips_from_data_set(arguments, zip, result); });
}

[[gnu::noinline]] int32_t name_of_unplaced_zip(ArgumentList* arguments, const uint8_t* text, uint32_t number,
                                               CharResult* result, bool upper_case) {
    return ask_data_set(text, number, [&](const uint8_t* zip) {
        return name_from_data_set(arguments, zip, result, upper_case);
    });
}

[[gnu::noinline]] int32_t state_of_unplaced_zip(ArgumentList* arguments, const uint8_t* text, uint32_t number,
                                                CharResult* result) {
    return ask_data_set(text, number, [&](const uint8_t* zip) { return state_from_data_set(arguments, zip, result); });
}

[[gnu::always_inline]] inline int32_t fast_name_of_zip(ArgumentList* arguments, CharResult* result,
                                                       bool upper_case) {
    PlainZip zip;
    if (!read_plain_zip(arguments, zip)) return name_of_zip(arguments, result, upper_case);
    if (zip.fips == 0) return name_of_unplaced_zip(arguments, zip.text, zip.number, result, upper_case);
    return put_name_of_fips(result, zip.fips, upper_case);
}

}  // namespace

int32_t zip_fips(ArgumentList* arguments, double* result) {
    PlainZip zip;
    if (!read_plain_zip(arguments, zip)) return fips_of_zip(arguments, result);
    if (zip.fips == 0) return fips_of_unplaced_zip(arguments, zip.text, zip.number, result);
    *result = zip.fips;
    return 0;
}

int32_t zip_name_upper(ArgumentList* arguments, CharResult* result) {
    return fast_name_of_zip(arguments, result, true);
}

int32_t zip_name(ArgumentList* arguments, CharResult* result) {
    return fast_name_of_zip(arguments, result, false);
}

int32_t zip_state(ArgumentList* arguments, CharResult* result) {
    PlainZip zip;
    if (!read_plain_zip(arguments, zip)) return state_of_zip(arguments, result);
    if (zip.fips == 0) return state_of_unplaced_zip(arguments, zip.text, zip.number, result);
    return put_postal_entry(result, PostalByFips[static_cast<size_t>(zip.fips) - 1]);
}

}  // namespace zov
