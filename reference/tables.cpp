// Compile-time checks of the reference tables: a wrong entry stops the build.
// The tables themselves are constant data in tables.h.
#include "reference/tables.h"

namespace zov {
namespace {

// Compares byte by byte and tests for a mismatch before the end, so a prefix never matches: "AL"
// against "ALA" fails at the third byte, where NUL meets 'A'.
constexpr bool same_text(const char* a, const char* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == '\0') return true;
    }
}

constexpr int32_t text_length(const char* text) {
    int32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

constexpr bool is_upper_letter(char c) { return c >= 'A' && c <= 'Z'; }

// Postal codes compare by their first two bytes as unsigned values.
constexpr int32_t code_key(const char* code) {
    // The first byte times 256 plus the second, so "AK" gives 65 * 256 + 75 = 16715. Key order is
    // first-byte order, then second-byte order, which is how the postal search compares codes.
    return (static_cast<unsigned char>(code[0]) << 8) | static_cast<unsigned char>(code[1]);
}

constexpr int32_t count_names(const char* name) {
    int32_t count = 0;
    for (const auto& entry : StateNameTable) count += same_text(entry, name) ? 1 : 0;
    return count;
}

constexpr int32_t count_postal(const char* code) {
    int32_t count = 0;
    for (const auto& entry : PostalByFips) count += same_text(entry, code) ? 1 : 0;
    return count;
}

// Every byte after the name must be NUL up to NAME_ENTRY_SIZE. The blank-filled names turn exactly
// that padding into blanks, and the lookups return these entries as they stand.
constexpr bool names_well_formed() {
    for (const auto& entry : StateNameTable) {
        const int32_t length = text_length(entry);
        if (length < 1 || length > NAME_MAX_LENGTH || entry[0] == ' ') return false;
        for (int32_t i = length; i < NAME_ENTRY_SIZE; ++i) {
            if (entry[i] != '\0') return false;
        }
    }
    return true;
}

// Each entry is two letters or the no-code placeholder, and the next two bytes must be NUL. Only
// the first two bytes become the key of a code.
constexpr bool postal_codes_well_formed() {
    for (const auto& entry : PostalByFips) {
        const bool letters = is_upper_letter(entry[0]) && is_upper_letter(entry[1]);
        if (!letters && !same_text(entry, NO_POSTAL_CODE)) return false;
        if (entry[2] != '\0' || entry[3] != '\0') return false;
    }
    return true;
}

// A code without a name never has a postal code.
constexpr bool placeholders_agree() {
    // Entry i of both tables belongs to FIPS code i + 1, so the same index pairs a name with its
    // postal code.
    for (int32_t i = 0; i < FIPS_CODE_COUNT; ++i) {
        if (same_text(StateNameTable[i], INVALID_CODE_NAME) && !same_text(PostalByFips[i], NO_POSTAL_CODE)) {
            return false;
        }
    }
    return true;
}

// Strictly rising keys rule out both a duplicate and a code out of order. The halving search in
// the derived tables depends on that order.
constexpr bool index_sorted_and_unique() {
    for (int32_t i = 0; i < POSTAL_INDEX_COUNT; ++i) {
        const char* code = PostalIndex.codes[i];
        if (!is_upper_letter(code[0]) || !is_upper_letter(code[1]) || code[2] != '\0' || code[3] != '\0') {
            return false;
        }
        if (i > 0 && code_key(PostalIndex.codes[i - 1]) >= code_key(code)) return false;
    }
    return true;
}

// The index rebuilt from PostalByFips and the six second territory codes,
// sorted, must equal the written index entry for entry.
constexpr bool index_matches_postal_by_fips() {
    struct Entry {
        char code[POSTAL_ENTRY_SIZE];
        int32_t fips;
    };
    // These codes and FIPS codes are added to the codes that PostalByFips gives.
    constexpr Entry extras[] = {{"AQ", 60}, {"GQ", 66}, {"RQ", 72}, {"SQ", 74}, {"TT", 75}, {"VQ", 78}};
    Entry rebuilt[POSTAL_INDEX_COUNT + 1] = {};
    int32_t count = 0;
    for (int32_t i = 0; i < FIPS_CODE_COUNT; ++i) {
        if (same_text(PostalByFips[i], NO_POSTAL_CODE)) continue;
        // Too many codes fails here, before a write past the end of rebuilt.
        if (count == POSTAL_INDEX_COUNT) return false;
        rebuilt[count++] = {{PostalByFips[i][0], PostalByFips[i][1], '\0', '\0'}, i + 1};
    }
    for (const Entry& extra : extras) {
        if (count == POSTAL_INDEX_COUNT) return false;
        rebuilt[count++] = extra;
    }
    // With the 68 codes of PostalByFips and the 6 extras, the count must come to exactly
    // POSTAL_INDEX_COUNT, 74.
    if (count != POSTAL_INDEX_COUNT) return false;
    // The codes of PostalIndex are unique, so any ordering of rebuilt that matches it must be this
    // sorted one.
    for (int32_t i = 1; i < count; ++i) {  // insertion sort by code
        for (int32_t j = i; j > 0 && code_key(rebuilt[j - 1].code) > code_key(rebuilt[j].code); --j) {
            const Entry moved = rebuilt[j];
            rebuilt[j] = rebuilt[j - 1];
            rebuilt[j - 1] = moved;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t b = 0; b < POSTAL_ENTRY_SIZE; ++b) {
            if (rebuilt[i].code[b] != PostalIndex.codes[i][b]) return false;
        }
        if (rebuilt[i].fips != PostalIndex.fips[i]) return false;
    }
    return true;
}

// Each row must be non-empty and start above the previous row's upper bound. Both range searches
// need rows that are sorted and disjoint.
constexpr bool ranges_sorted_and_disjoint() {
    for (int32_t r = 0; r < ZIP_RANGE_COUNT; ++r) {
        if (ZipRangeTable.lower[r] > ZipRangeTable.upper[r]) return false;
        if (r > 0 && ZipRangeTable.lower[r] <= ZipRangeTable.upper[r - 1]) return false;
    }
    return true;
}

// A code from 1 to FIPS_CODE_COUNT makes fips - 1 a valid index into both tables. The name or
// postal answer for a found ZIP is then never a placeholder.
constexpr bool range_codes_have_name_and_postal() {
    for (const int32_t fips : ZipRangeTable.fips) {
        if (fips < 1 || fips > FIPS_CODE_COUNT) return false;
        if (same_text(StateNameTable[fips - 1], INVALID_CODE_NAME)) return false;
        if (same_text(PostalByFips[fips - 1], NO_POSTAL_CODE)) return false;
    }
    return true;
}

// Each row adds upper - lower + 1, so rows 401 to 999 would add 599. With disjoint rows inside
// 401..99999, the 95760 checked below leave 4240 of the 100000 ZIPs at 0 in FipsByZip.
constexpr int32_t zips_placed() {
    int32_t count = 0;
    for (int32_t r = 0; r < ZIP_RANGE_COUNT; ++r) count += ZipRangeTable.upper[r] - ZipRangeTable.lower[r] + 1;
    return count;
}

static_assert(sizeof(StateNameTable) == FIPS_CODE_COUNT * NAME_ENTRY_SIZE);
static_assert(names_well_formed(), "names are 1 to 20 characters, NUL-padded, never begin with a blank");
// All 22 of these also lack a postal code, by placeholders_agree, so 5 named codes lack one too.
static_assert(count_names(INVALID_CODE_NAME) == 22);
static_assert(same_text(StateNameTable[0], "Alabama") && same_text(StateNameTable[94], "Palmyra Atoll"));

static_assert(sizeof(PostalByFips) == FIPS_CODE_COUNT * POSTAL_ENTRY_SIZE);
static_assert(postal_codes_well_formed(), "two upper-case letters or \"--\", then two NULs");
static_assert(count_postal(NO_POSTAL_CODE) == 27);
static_assert(FIPS_CODE_COUNT - count_postal(NO_POSTAL_CODE) == 68);
static_assert(placeholders_agree());

static_assert(sizeof(PostalIndex.codes) == POSTAL_INDEX_COUNT * POSTAL_ENTRY_SIZE);
static_assert(sizeof(PostalIndex.fips) == POSTAL_INDEX_COUNT * sizeof(int32_t));
static_assert(index_sorted_and_unique());
static_assert(index_matches_postal_by_fips(), "the index is PostalByFips plus AQ GQ RQ SQ TT VQ, sorted");

static_assert(sizeof(ZipRangeTable) == 3 * ZIP_RANGE_COUNT * sizeof(int32_t));
static_assert(ranges_sorted_and_disjoint());
static_assert(ZipRangeTable.lower[0] == 401 && ZipRangeTable.upper[ZIP_RANGE_COUNT - 1] == 99999);
static_assert(range_codes_have_name_and_postal());
static_assert(zips_placed() == 95760);

static_assert(std::bit_cast<uint64_t>(MISSING_VALUE) == 0xFFFFD10000000000u);
// The lookups treat an answer as not found when its first byte is a blank, so both not-found
// strings must begin with one.
static_assert(sizeof(ONE_BLANK) == 2 && ONE_BLANK[0] == ' ');
static_assert(sizeof(TWO_BLANKS) == 3 && TWO_BLANKS[0] == ' ' && TWO_BLANKS[1] == ' ');

}  // namespace
}  // namespace zov
