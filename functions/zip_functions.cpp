// ZIP code (a number, or text of 5, 9 or 10 characters) to FIPS code, name and
// postal code. The compiled-in tables answer first; only a ZIP they do not
// place goes to the military ZIP data set.
//
// Each function first tries its fast path: a number from 0 to 99999, or a
// text whose first five bytes are ASCII digits and which is accepted as a
// ZIP (five characters, blanks after them, or a ZIP+4 form), under a host
// whose character classes mark the ten ASCII digits as digits. Such a ZIP is
// answered by the FIPS-by-ZIP table, a number without being written out as
// text; one the table does not place goes straight to the data set. An
// argument the rules reject whatever the host (a number out of range, a text
// too short, or up to ten characters beginning with five digits in no ZIP
// form) is rejected there too. Every other argument takes the general path:
// the argument read as the rules do, the range search through the host's
// character classes, then the data set.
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

// The four bytes of a word read from memory are ASCII digits, 0x30 to 0x39.
// Less 0x30 each, a byte below 0x30 or from 0xB0 up has its high bit set, and
// one from 0x3A to 0xAF gets it when 0x76 is added; the lowest byte that is
// not a digit takes no borrow or carry from the digits below it, so its high
// bit shows whatever the bytes above it hold.
constexpr bool ascii_digits(uint32_t four) {
    const uint32_t v = four - 0x30303030u;
    return ((v | (v + 0x76767676u)) & 0x80808080u) == 0;
}

// The decimal value of four ASCII digits held in a word read from memory,
// the first digit in the low byte: pairs of digits first, then the pairs.
constexpr uint32_t four_digit_value(uint32_t four) {
    uint32_t v = four - 0x30303030u;        // each byte 0 to 9
    v = (v * 10 + (v >> 8)) & 0x00FF00FFu;  // byte 0: first pair, byte 2: second pair (no carries)
    return (v * (1u + (100u << 16))) >> 16;  // first pair * 100 + second pair, in the high half
}

// Both against the byte-by-byte rule: every byte value in each position,
// among digits and among bytes that are not (both sides of the range), and
// every word of four digits.
constexpr bool word_tests_match_bytes() {
    constexpr uint8_t OTHERS[] = {'0', '5', '9', '/', ':', 0x00, 0x2F, 0x3A, 0x7F, 0x80, 0xAF, 0xB0, 0xFF};
    for (int position = 0; position < 4; ++position) {
        for (uint32_t b = 0; b < 256; ++b) {
            for (const uint8_t other : OTHERS) {
                uint32_t word = 0;
                for (int i = 0; i < 4; ++i) word |= (i == position ? b : uint32_t{other}) << (8 * i);
                const bool digits = b >= '0' && b <= '9' && other >= '0' && other <= '9';
                if (ascii_digits(word) != digits) return false;
            }
        }
    }
    for (uint32_t n = 0; n < 10000; ++n) {
        const uint32_t word = ('0' + n / 1000) | ('0' + n / 100 % 10) << 8 | ('0' + n / 10 % 10) << 16 |
                              ('0' + n % 10) << 24;
        if (!ascii_digits(word) || four_digit_value(word) != n) return false;
    }
    return true;
}
static_assert(word_tests_match_bytes());

// The four digits of a ZIP+4 suffix: ASCII digits only, whatever the host's
// character classes say.
bool all_digits(const uint8_t* text) {
    uint32_t four;
    std::memcpy(&four, text, sizeof four);
    return ascii_digits(four);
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
    return put_text_result(result, reinterpret_cast<const char*>(record->statename_buffer), length, NAME_RESULT_WIDTH,
                           upper_case);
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

// Brings an argument the fast path left here to five ZIP characters, or null
// when it is rejected. The fast path has refused what the rules reject
// whatever the host, so a number is one from 0 to 99999 (written with leading
// zeros into buffer) and a text has five characters or more: it gives its
// own first five bytes when, without its trailing blanks, it has 5
// characters or is a ZIP+4 form of 9 or 10.
const uint8_t* zip_text(const ArgumentList* arguments, uint8_t (&buffer)[ZIP_LENGTH]) {
    if ((arguments->flags & ARG_NUMERIC) != 0) {
        write_five_digits(static_cast<uint32_t>(static_cast<const NumericArg*>(arguments->value)->value), buffer);
        return buffer;
    }
    const auto* argument = static_cast<const CharArg*>(arguments->value);
    // The length is the low 32 bits, signed, and at least 5 here.
    const auto length = static_cast<uint32_t>(argument->length);
    const uint8_t* text = argument->data;
    switch (trimmed_length(text, length)) {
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
// characters. For a text of up to ten characters this is exactly what the
// general path accepts, so any other such text is rejected; a longer one
// may still be a ZIP+4 form followed by blanks, which the general path judges.
[[gnu::always_inline]] inline bool plain_zip_plus_form(const uint8_t* text, int32_t length) {
    switch (length) {
    case 9: return all_digits(text + 5) || all_blanks(text + 5, 4);
    case 10: return all_digits(text[5] == '-' ? text + 6 : text + 5) || all_blanks(text + 5, 5);
    default: return all_blanks(text + 5, static_cast<uint64_t>(length) - 5);  // length 6 or more here
    }
}

// What the fast path makes of an argument: a ZIP it answers, an argument the
// general path would reject, or one it leaves to the general path.
enum class ZipRead { plain, rejected, other };

// Reads an argument of the fast path's shapes into zip. Rejected are a
// number that is missing, negative or above 99999, a text shorter than five
// characters (a negative length too), and a text of up to ten characters
// that begins with five ASCII digits in no accepted form; none depends on the
// host. Inlined into each function, so that the ZIP stays in registers.
[[gnu::always_inline]] inline ZipRead read_plain_zip(const ArgumentList* arguments, PlainZip& zip) {
    if ((arguments->flags & ARG_NUMERIC) != 0) {
        const double value = static_cast<const NumericArg*>(arguments->value)->value;
        if (!zip_number_in_range(value)) return ZipRead::rejected;
        if (!host_marks_ascii_digits()) return ZipRead::other;
        zip.number = static_cast<uint32_t>(value);
        zip.text = nullptr;
        zip.fips = fips_by_zip(zip.number);
        return ZipRead::plain;
    }
    const auto* argument = static_cast<const CharArg*>(arguments->value);
    // The length is the low 32 bits, signed.
    const auto length = static_cast<int32_t>(static_cast<uint32_t>(argument->length));
    const uint8_t* t = argument->data;
    if (length < ZIP_LENGTH) return ZipRead::rejected;
    uint32_t first_four;
    std::memcpy(&first_four, t, sizeof first_four);
    const uint32_t fifth = t[4] - uint32_t{'0'};
    if (!ascii_digits(first_four) || fifth > 9) return ZipRead::other;
    if (length != ZIP_LENGTH && !plain_zip_plus_form(t, length)) {
        return length <= 10 ? ZipRead::rejected : ZipRead::other;
    }
    if (!host_marks_ascii_digits()) return ZipRead::other;
    zip.text = t;
    zip.fips = fips_by_zip(four_digit_value(first_four) * 10 + fifth);
    return ZipRead::plain;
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
    const ZipRead read = read_plain_zip(arguments, zip);
    if (read != ZipRead::plain) {
        if (read == ZipRead::rejected) return fail_text_result(result, STATUS_INVALID_ARG);
        return name_of_zip(arguments, result, upper_case);
    }
    if (zip.fips == 0) return name_of_unplaced_zip(arguments, zip.text, zip.number, result, upper_case);
    return put_name_of_fips(result, zip.fips, upper_case);
}

}  // namespace

int32_t zip_fips(ArgumentList* arguments, double* result) {
    PlainZip zip;
    const ZipRead read = read_plain_zip(arguments, zip);
    if (read != ZipRead::plain) return read == ZipRead::rejected ? fail_number(result) : fips_of_zip(arguments, result);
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
    const ZipRead read = read_plain_zip(arguments, zip);
    if (read != ZipRead::plain) {
        if (read == ZipRead::rejected) return fail_text_result(result, STATUS_INVALID_ARG);
        return state_of_zip(arguments, result);
    }
    if (zip.fips == 0) return state_of_unplaced_zip(arguments, zip.text, zip.number, result);
    return put_postal_entry(result, PostalByFips[static_cast<size_t>(zip.fips) - 1]);
}

}  // namespace zov
