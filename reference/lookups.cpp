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
