// The reference tables against facts stated independently of their rows: the
// lists of codes without a name or postal code, the gaps between ZIP ranges,
// the postal code of each range. Counts, order and cross-references are
// already checked when the module compiles.
#include "reference/tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace zov {
namespace {

// FIPS codes start at 1 and the tables at index 0, so code c sits at entry c - 1; the string stops
// at the entry's first NUL, so its padding never reaches the comparison.
std::string name_of(int32_t code) { return StateNameTable[code - 1]; }
std::string postal_of(int32_t code) { return PostalByFips[code - 1]; }

TEST(StateTables, PlaceholdersSitExactlyAtTheUnassignedCodes) {
    // The codes with no state or territory: their name entry must be the placeholder "Invalid
    // Code" and their postal entry "--".
    const std::set<int32_t> unassigned = {3,  7,  14, 43, 52, 57, 58, 59, 63, 65, 73,
                                          80, 82, 83, 85, 87, 88, 90, 91, 92, 93, 94};
    // Codes that carry a real name but no postal code, so only their postal entry is the
    // placeholder.
    const std::set<int32_t> name_only = {81, 84, 86, 89, 95};
    for (int32_t code = 1; code <= FIPS_CODE_COUNT; ++code) {
        SCOPED_TRACE(code);
        // Comparing two booleans checks both directions: the placeholder appears at each listed
        // code and at no other.
        EXPECT_EQ(name_of(code) == "Invalid Code", unassigned.count(code) == 1);
        const bool no_postal = unassigned.count(code) == 1 || name_only.count(code) == 1;
        EXPECT_EQ(postal_of(code) == "--", no_postal);
    }
}

TEST(StateTables, EntriesAreNulPaddedToTheirFullSize) {
    struct Case {
        int32_t code;
        const char* name;
        const char* postal;
    };
    const Case cases[] = {
        {1, "Alabama", "AL"},
        {95, "Palmyra Atoll", "--"},
        {3, "Invalid Code", "--"},
        {81, "Baker Island", "--"},
        {11, "District of Columbia", "DC"},  // 20 characters, then the NULs at once
        {75, "Trust Territories Pa", "TQ"},
        {78, "Virgin Islands", "VI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Zero-filled first, so comparing all NAME_ENTRY_SIZE bytes also checks that every byte
        // after the text is NUL, which a string comparison would not see.
        char name_entry[NAME_ENTRY_SIZE] = {};
        std::memcpy(name_entry, c.name, std::strlen(c.name));
        EXPECT_EQ(0, std::memcmp(StateNameTable[c.code - 1], name_entry, NAME_ENTRY_SIZE));
        const char postal_entry[POSTAL_ENTRY_SIZE] = {c.postal[0], c.postal[1], '\0', '\0'};
        EXPECT_EQ(0, std::memcmp(PostalByFips[c.code - 1], postal_entry, POSTAL_ENTRY_SIZE));
    }
}

TEST(StateTables, IndexHoldsBothCodesOfATerritoryButNotThePlaceholder) {
    // A linear scan by exact string, independent of the lookup's own search; -1 marks a code the
    // index does not hold.
    auto fips_of = [](const char* code) {
        for (int32_t i = 0; i < POSTAL_INDEX_COUNT; ++i) {
            if (std::strcmp(PostalIndex.codes[i], code) == 0) return PostalIndex.fips[i];
        }
        return -1;
    };
    // TQ and TT both lead to 75, VI and VQ both to 78: one FIPS code may sit under two index
    // entries.
    EXPECT_EQ(75, fips_of("TQ"));
    EXPECT_EQ(75, fips_of("TT"));
    EXPECT_EQ(78, fips_of("VI"));
    EXPECT_EQ(78, fips_of("VQ"));
    EXPECT_EQ(60, fips_of("AQ"));
    EXPECT_EQ(-1, fips_of("--"));
    EXPECT_STREQ("AK", PostalIndex.codes[0]);
    EXPECT_STREQ("WY", PostalIndex.codes[POSTAL_INDEX_COUNT - 1]);
}

// Every ZIP from 0 to 99999 is covered by a range exactly when it is outside
// the known gaps between them.
TEST(ZipRanges, CoverEverythingButTheGaps) {
    struct Gap {
        int32_t first;
        int32_t last;
    };
    const Gap gaps[] = {
        {0, 400},         {500, 500},       {545, 599},       {796, 800},       {852, 899},
        {5540, 5543},     {5550, 5599},     {9900, 9974},     {9980, 9999},     {20100, 20100},
        {20200, 20200},   {26900, 26999},   {34300, 34399},   {34800, 34899},   {39800, 39800},
        {39902, 39999},   {42800, 43000},   {52900, 52999},   {56800, 56999},   {57800, 57999},
        {58900, 58999},   {65900, 65999},   {69400, 69999},   {71500, 71599},   {73200, 73299},
        {81700, 81999},   {83900, 83999},   {84800, 84999},   {86600, 86999},   {88600, 88899},
        {89900, 89999},   {96572, 96582},   {96584, 96599},   {96638, 96638},   {96899, 96899},
        {96945, 96949},   {96953, 96959},   {96961, 96969},   {96971, 96999},
    };
    int32_t covered_count = 0;
    for (int32_t zip = 0; zip <= 99999; ++zip) {
        bool in_gap = false;
        // A ZIP is in a gap if any gap contains it; both bounds are inclusive.
        for (const Gap& gap : gaps) in_gap = in_gap || (zip >= gap.first && zip <= gap.last);
        bool covered = false;
        // Every row is scanned rather than searched, so this check does not depend on row order.
        for (int32_t r = 0; r < ZIP_RANGE_COUNT; ++r) {
            covered = covered || (zip >= ZipRangeTable.lower[r] && zip <= ZipRangeTable.upper[r]);
        }
        // Not equal means exactly one holds: in a gap and uncovered, or outside the gaps and
        // covered; the ASSERT stops at the first ZIP that breaks this instead of reporting
        // thousands.
        ASSERT_NE(in_gap, covered) << "ZIP " << zip;
        covered_count += covered ? 1 : 0;
    }
    // 100000 ZIPs less the 4240 inside the listed gaps, e.g. 401 of them for the gap 0 to 400.
    EXPECT_EQ(95760, covered_count);
}

TEST(ZipRanges, EachRowBelongsToItsState) {
    const char* postal_by_row =
        "NY NY PR VI PR MA RI NH ME VT MA VT MA VT CT NY CT NJ NY NJ "
        "NY PA DE DC VA DC MD DC MD DC VA DC MD VA WV NC SC GA FL FL "
        "FL AL TN MS GA KY OH IN MI IA WI MN SD ND MT IL MO KS NE LA "
        "AR OK TX OK TX OK TX AR TX CO WY ID WY ID UT AZ NM TX NV CA "
        "GU CA HI CA GU CA GU CA HI GU PW FM MP MH MH OR WA AK";
    // Two letters and a blank per row, less the blank after the last, so the 98 codes here give
    // 293 characters and the table must have as many rows.
    ASSERT_EQ(std::strlen(postal_by_row), static_cast<size_t>(3 * ZIP_RANGE_COUNT - 1));
    for (int32_t r = 0; r < ZIP_RANGE_COUNT; ++r) {
        SCOPED_TRACE(r);
        // The row's FIPS code is taken through the postal table, so this checks the row's code by
        // the state it names.
        EXPECT_EQ(std::string(postal_by_row + 3 * r, 2), postal_of(ZipRangeTable.fips[r]));
    }
}

TEST(ResultConstants, HaveTheirExactBytes) {
    // Compared as raw bytes in memory order rather than as a double, so the exact bit pattern is
    // checked.
    const uint8_t missing_bytes[8] = {0x00, 0x00, 0x00, 0x00, 0x00, 0xD1, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(&MISSING_VALUE, missing_bytes, sizeof missing_bytes));
    // The length includes the terminating NUL, so each constant is exactly one or two blanks and
    // nothing more.
    EXPECT_EQ(0, std::memcmp(ONE_BLANK, " ", 2));
    EXPECT_EQ(0, std::memcmp(TWO_BLANKS, "  ", 3));
}

}  // namespace
}  // namespace zov
