#include "reference/lookups.h"

#include <cstring>

#include "host/host_context.h"
#include "reference/tables.h"

namespace zov {
namespace {

// Not-found outcomes of the ZIP search. Both are negative, so they never
// collide with a row number.
constexpr int32_t ZIP_NOT_DIGITS_OR_LOW = -1;  // a non-digit, or 400 or less
constexpr int32_t ZIP_IN_NO_ROW = -2;

// True for codes 1 to 95, the codes that own a table entry.
bool fips_in_range(int32_t code) {
    return static_cast<uint32_t>(code) - 1u < static_cast<uint32_t>(FIPS_CODE_COUNT);
}

// Every index code is two upper-case letters, so a 26 by 26 table derived
// from the index answers the search in one probe: entry number + 1 by (first
// letter, second letter), 0 for a pair the index does not hold. It gives the
// binary search's answer for every pair (a pair outside A-Z is in no entry).
constexpr int32_t LETTERS = 26;
struct PostalDirectTable {
    uint8_t entry[LETTERS * LETTERS];
};
constexpr PostalDirectTable PostalDirect = [] {
    PostalDirectTable table{};
    for (int32_t i = 0; i < POSTAL_INDEX_COUNT; ++i) {
        table.entry[(PostalIndex.codes[i][0] - 'A') * LETTERS + (PostalIndex.codes[i][1] - 'A')] =
            static_cast<uint8_t>(i + 1);
    }
    return table;
}();
constexpr bool direct_table_holds_the_index() {
    int32_t held = 0;
    for (int32_t i = 0; i < POSTAL_INDEX_COUNT; ++i) {
        const char a = PostalIndex.codes[i][0];
        const char b = PostalIndex.codes[i][1];
        if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return false;
        if (PostalDirect.entry[(a - 'A') * LETTERS + (b - 'A')] != i + 1) return false;
    }
    for (uint8_t e : PostalDirect.entry) held += e != 0 ? 1 : 0;
    return held == POSTAL_INDEX_COUNT;
}
static_assert(direct_table_holds_the_index());

// The PostalIndex entry whose code is the two bytes at text, or -1.
int32_t postal_entry(const uint8_t* text) {
    const uint32_t a = text[0] - uint32_t{'A'};
    const uint32_t b = text[1] - uint32_t{'A'};
    if (a >= LETTERS || b >= LETTERS) return -1;
    return static_cast<int32_t>(PostalDirect.entry[a * LETTERS + b]) - 1;
}

// The ZipRangeTable row that holds the five-digit ZIP at text, or one of the
// not-found outcomes above. The host's class table is fetched on every call.
int32_t zip_row(const uint8_t* text) {
    const uint8_t* char_class = host_context()->char_class;
    int32_t value = 0;
    int32_t weight = 1;
    for (int32_t i = 4; i >= 0; --i) {
        if ((char_class[text[i]] & CLASS_DIGIT) == 0) return ZIP_NOT_DIGITS_OR_LOW;
        value += (text[i] - '0') * weight;  // whatever byte the host calls a digit
        weight *= 10;
    }
    if (value <= 400) return ZIP_NOT_DIGITS_OR_LOW;

    // Branch-free lower bound over the upper bounds: the first row whose
    // upper bound is not below value lies in [base, base + count]. Probes
    // stay below row 98; row may come out as 98 for a value past the table.
    const int32_t* upper = ZipRangeTable.upper;
    const int32_t* base = upper;
    for (int32_t count = ZIP_RANGE_COUNT; count > 1;) {
        const int32_t half = count / 2;
        base = base[half] < value ? base + half : base;
        count -= half;
    }
    const int32_t row = static_cast<int32_t>(base - upper) + (*base < value ? 1 : 0);
    if (row < ZIP_RANGE_COUNT && ZipRangeTable.lower[row] <= value) return row;
    return ZIP_IN_NO_ROW;
}

}  // namespace

const char* fips_to_name(int32_t code) {
    return fips_in_range(code) ? StateNameTable[code - 1] : ONE_BLANK;
}

const char* fips_to_postal(int32_t code) {
    return fips_in_range(code) ? PostalByFips[code - 1] : TWO_BLANKS;
}

double postal_to_fips(const uint8_t* text) {
    const int32_t entry = postal_entry(text);
    return entry >= 0 ? static_cast<double>(PostalIndex.fips[entry]) : MISSING_VALUE;
}

const char* postal_to_name(const uint8_t* text) {
    const int32_t entry = postal_entry(text);
    return entry >= 0 ? StateNameTable[PostalIndex.fips[entry] - 1] : ONE_BLANK;
}

double zip_to_fips(const uint8_t* text) {
    const int32_t row = zip_row(text);
    return row >= 0 ? static_cast<double>(ZipRangeTable.fips[row]) : MISSING_VALUE;
}

const char* zip_to_name(const uint8_t* text) {
    const int32_t row = zip_row(text);
    if (row >= 0) return StateNameTable[ZipRangeTable.fips[row] - 1];
    return row == ZIP_IN_NO_ROW ? TWO_BLANKS : ONE_BLANK;
}

const char* zip_to_postal(const uint8_t* text) {
    const int32_t row = zip_row(text);
    if (row >= 0) return PostalByFips[ZipRangeTable.fips[row] - 1];
    return row == ZIP_IN_NO_ROW ? TWO_BLANKS : ONE_BLANK;
}

}  // namespace zov
