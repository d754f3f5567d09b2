// The derived tables, built by constant evaluation from the reference tables
// and checked against them here: every ZIP from 0 to 99999 against the range
// search, every byte pair against the postal index, every name entry
// against StateNameTable.
#include "reference/derived_tables.h"

namespace zov {
namespace {

// Each row's ZIPs get its FIPS code; the ZIPs of no row keep 0.
constexpr FipsByZipTable build_fips_by_zip() {
    FipsByZipTable table{};
    for (int32_t row = 0; row < ZIP_RANGE_COUNT; ++row) {
        for (int32_t zip = ZipRangeTable.lower[row]; zip <= ZipRangeTable.upper[row]; ++zip) {
            // A bound outside the table leaves the row out; the check below
            // then fails.
            if (zip < 0 || zip >= ZIP_COUNT) break;
            table.fips[zip] = static_cast<uint8_t>(ZipRangeTable.fips[row]);
        }
    }
    return table;
}

constexpr FipsByPostalTable build_fips_by_postal() {
    FipsByPostalTable table{};
    for (int32_t i = 0; i < POSTAL_INDEX_COUNT; ++i) {
        const auto first = static_cast<uint8_t>(PostalIndex.codes[i][0]);
        const auto second = static_cast<uint8_t>(PostalIndex.codes[i][1]);
        table.fips[first][second] = static_cast<uint8_t>(PostalIndex.fips[i]);
    }
    return table;
}

constexpr BlankFilledNameTable build_blank_filled_names() {
    BlankFilledNameTable table{};
    for (int32_t i = 0; i < FIPS_CODE_COUNT; ++i) {
        for (int32_t b = 0; b < NAME_MAX_LENGTH; ++b) {
            const char c = StateNameTable[i][b];
            table.names[i][b] = c == '\0' ? ' ' : c;
        }
    }
    return table;
}

}  // namespace

constexpr FipsByZipTable FipsByZip = build_fips_by_zip();
constexpr FipsByPostalTable FipsByPostal = build_fips_by_postal();
constexpr BlankFilledNameTable BlankFilledNames = build_blank_filled_names();

namespace {

// The range search as the lookups define it: halving over the rows, the
// floor of 400 first. The FIPS code of the row that holds zip, or 0.
constexpr int32_t fips_by_range_search(int32_t zip) {
    if (zip <= 400) return 0;
    int32_t lo = 0;
    int32_t hi = ZIP_RANGE_COUNT - 1;
    while (hi >= lo) {
        const int32_t mid = (lo + hi) / 2;
        if (zip > ZipRangeTable.upper[mid]) {
            lo = mid + 1;
        } else if (zip >= ZipRangeTable.lower[mid]) {
            return ZipRangeTable.fips[mid];
        } else {
            hi = mid - 1;
        }
    }
    return 0;
}

// Every ZIP gives what the range search gives it.
constexpr bool fips_by_zip_matches_the_ranges() {
    for (int32_t zip = 0; zip < ZIP_COUNT; ++zip) {
        if (FipsByZip.fips[zip] != fips_by_range_search(zip)) return false;
    }
    return true;
}

// The postal-code search as the lookups define it: halving while lo < hi,
// then one final probe. The FIPS code of the matching entry, or 0.
constexpr int32_t fips_by_postal_search(uint8_t first, uint8_t second) {
    auto compare = [first, second](int32_t mid) {
        const auto a = static_cast<uint8_t>(PostalIndex.codes[mid][0]);
        const auto b = static_cast<uint8_t>(PostalIndex.codes[mid][1]);
        if (first != a) return first < a ? -1 : 1;
        if (second != b) return second < b ? -1 : 1;
        return 0;
    };
    int32_t lo = 0;
    int32_t hi = POSTAL_INDEX_COUNT - 1;
    do {
        const int32_t mid = (lo + hi) / 2;
        const int32_t c = compare(mid);
        if (c == 0) return PostalIndex.fips[mid];
        if (c > 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    } while (lo < hi);
    const int32_t mid = (lo + hi) / 2;
    return compare(mid) == 0 ? PostalIndex.fips[mid] : 0;
}

// Every pair of upper-case letters gives what the index search gives it,
// every index code gives its entry's FIPS code, and the table holds exactly
// the index's 74 codes, so every other pair of bytes gives 0, as the search
// does (it finds only a code of the index).
constexpr bool fips_by_postal_matches_the_index() {
    for (int32_t first = 'A'; first <= 'Z'; ++first) {
        for (int32_t second = 'A'; second <= 'Z'; ++second) {
            const auto a = static_cast<uint8_t>(first);
            const auto b = static_cast<uint8_t>(second);
            if (FipsByPostal.fips[a][b] != fips_by_postal_search(a, b)) return false;
        }
    }
    for (int32_t i = 0; i < POSTAL_INDEX_COUNT; ++i) {
        const auto a = static_cast<uint8_t>(PostalIndex.codes[i][0]);
        const auto b = static_cast<uint8_t>(PostalIndex.codes[i][1]);
        if (FipsByPostal.fips[a][b] != PostalIndex.fips[i] || fips_by_postal_search(a, b) != PostalIndex.fips[i]) {
            return false;
        }
    }
    int32_t held = 0;
    for (int32_t first = 0; first < BYTE_VALUES; ++first) {
        for (int32_t second = 0; second < BYTE_VALUES; ++second) held += FipsByPostal.fips[first][second] != 0 ? 1 : 0;
    }
    return held == POSTAL_INDEX_COUNT;
}

// Each entry is its name, then blanks to the full width: the name result.
constexpr bool blank_filled_names_match_the_names() {
    for (int32_t i = 0; i < FIPS_CODE_COUNT; ++i) {
        int32_t length = 0;
        while (StateNameTable[i][length] != '\0') ++length;
        for (int32_t b = 0; b < NAME_MAX_LENGTH; ++b) {
            if (BlankFilledNames.names[i][b] != (b < length ? StateNameTable[i][b] : ' ')) return false;
        }
    }
    return true;
}

static_assert(ZIP_COUNT == 99999 + 1 && ZipRangeTable.upper[ZIP_RANGE_COUNT - 1] == 99999);
static_assert(fips_by_zip_matches_the_ranges(), "the FIPS-by-ZIP table gives every ZIP its range's code");
static_assert(fips_by_postal_matches_the_index(), "the byte-pair table holds the postal index");
static_assert(blank_filled_names_match_the_names());

}  // namespace
}  // namespace zov
