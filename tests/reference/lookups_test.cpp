// The three ZIP lookups and the postal pair table: known answers, then every
// possible postal pair and every five-digit ZIP against the plain, branching
// versions of the two searches in the functions' model
// (tests/functions/plain_model.h), so that the faster searches in the module
// cannot differ from them.
#include "reference/lookups.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "reference/derived_tables.h"
#include "reference/tables.h"
#include "tests/functions/plain_model.h"
#include "tests/reference/ascii_host.h"

namespace zov {
namespace {

using Bytes5 = std::array<uint8_t, 5>;

const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

uint64_t bits_of(double value) { return std::bit_cast<uint64_t>(value); }

Bytes5 zip_text(int32_t zip) {
    char text[6];
    std::snprintf(text, sizeof text, "%05d", zip);
    Bytes5 result;
    std::memcpy(result.data(), text, 5);
    return result;
}

// All three ZIP lookups of text against the plain search.
void expect_zip_lookups_as_plain_search(const uint8_t* text, const uint8_t* char_class) {
    const int32_t row = plain::zip_row(text, char_class);
    const char* not_found = row == -2 ? TWO_BLANKS : ONE_BLANK;
    const int32_t fips = row >= 0 ? ZipRangeTable.fips[row] : 0;
    ASSERT_EQ(bits_of(row >= 0 ? static_cast<double>(fips) : MISSING_VALUE), bits_of(zip_to_fips(text)));
    ASSERT_EQ(row >= 0 ? StateNameTable[fips - 1] : not_found, zip_to_name(text));
    ASSERT_EQ(row >= 0 ? PostalByFips[fips - 1] : not_found, zip_to_postal(text));
}

class Lookups : public ::testing::Test {
protected:
    testing::AsciiHost host;
};

// The postal functions' search: one probe of the byte-pair table.
TEST_F(Lookups, PostalPairsGiveTheirFipsCode) {
    struct Case {
        const char* code;
        int32_t fips;  // 0: not found
    };
    const Case cases[] = {
        {"AK", 2},   // first index entry
        {"WY", 56},  // last index entry
        {"TT", 75}, {"TQ", 75}, {"DC", 11}, {"GQ", 66}, {"AQ", 60},
        {"AA", 0},  // below the first entry
        {"ZZ", 0},  // above the last
        {"--", 0},  // the placeholder is not a code
        {"ca", 0},  // no case folding here
        {"XX", 0}, {"T ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.fips, fips_by_postal(bytes(c.code)[0], bytes(c.code)[1]));
    }
}

TEST_F(Lookups, EveryPostalPairAnswersAsThePlainSearch) {
    for (int32_t pair = 0; pair < 65536; ++pair) {
        const uint8_t first = static_cast<uint8_t>(pair >> 8);
        const uint8_t second = static_cast<uint8_t>(pair & 0xFF);
        ASSERT_EQ(plain::postal_search(first, second), fips_by_postal(first, second)) << "pair " << pair;
    }
}

TEST_F(Lookups, ZipTextsAnswerTheirState) {
    struct Case {
        const char* text;
        double fips;       // 0: not found
        const char* name;  // also the not-found text of both text lookups
        const char* postal;
    };
    const Case cases[] = {
        {"00401", 36, "New York", "NY"},   // lowest covered
        {"00400", 0, " ", " "},            // at the floor
        {"00000", 0, " ", " "},
        {"00500", 0, "  ", "  "},          // a gap
        {"96899", 0, "  ", "  "},
        {"99999", 2, "Alaska", "AK"},      // highest covered
        {"05501", 25, "Massachusetts", "MA"},
        {"05500", 50, "Vermont", "VT"},
        {"05502", 50, "Vermont", "VT"},
        {"09000", 36, "New York", "NY"},
        {"09899", 36, "New York", "NY"},
        {"09975", 34, "New Jersey", "NJ"},
        {"09979", 34, "New Jersey", "NJ"},
        {"96939", 70, "Palau", "PW"},
        {"02138", 25, "Massachusetts", "MA"},
        {"021389999", 25, "Massachusetts", "MA"},  // only five bytes are read
        {"1234A", 0, " ", " "},
        {" 2138", 0, " ", " "},
        {"0 138", 0, " ", " "},
        {"02 38", 0, " ", " "},
        {"021 8", 0, " ", " "},
        {"0213 ", 0, " ", " "},
        {"-2138", 0, " ", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const double expected = c.fips != 0 ? c.fips : MISSING_VALUE;
        EXPECT_EQ(bits_of(expected), bits_of(zip_to_fips(bytes(c.text))));
        EXPECT_STREQ(c.name, zip_to_name(bytes(c.text)));
        EXPECT_STREQ(c.postal, zip_to_postal(bytes(c.text)));
    }
    EXPECT_EQ(ONE_BLANK, zip_to_name(bytes("00400")));
    EXPECT_EQ(TWO_BLANKS, zip_to_postal(bytes("00500")));
}

TEST_F(Lookups, EveryFiveDigitZipAnswersAsThePlainSearch) {
    for (int32_t zip = 0; zip <= 99999; ++zip) {
        const Bytes5 text = zip_text(zip);
        ASSERT_NO_FATAL_FAILURE(expect_zip_lookups_as_plain_search(text.data(), host.char_class.data())) << zip;
    }
}

// The host decides what a digit is; a byte it marks is taken as (b - 48),
// which can give numbers far outside 0 to 99999 in both directions.
TEST_F(Lookups, ZipSearchFollowsTheHostsDigitClass) {
    host.char_class.fill(CLASS_DIGIT);
    const char* beyond[] = {"9999:", "::::;", "\xff\xff\xff\xff\xff", "00411", "0000A", "/////", "\x00\x00\x00\x00\x00"};
    for (const char* text : beyond) {
        ASSERT_NO_FATAL_FAILURE(expect_zip_lookups_as_plain_search(bytes(text), host.char_class.data())) << text;
    }
    EXPECT_EQ(TWO_BLANKS, zip_to_name(bytes("9999:")));  // 100000: above every row
    EXPECT_STREQ("New York", zip_to_name(bytes("0040;")));  // 400 + 11 = 411

    std::mt19937 random(2138);
    for (int i = 0; i < 200000; ++i) {
        Bytes5 text;
        for (auto& b : text) b = static_cast<uint8_t>(random() % 256);
        ASSERT_NO_FATAL_FAILURE(expect_zip_lookups_as_plain_search(text.data(), host.char_class.data()));
    }
}

TEST_F(Lookups, ZipSearchReadsTheClassTableOnEveryCall) {
    EXPECT_STREQ("MA", zip_to_postal(bytes("02138")));
    const std::array<uint8_t, 256> no_digits{};
    host.context.char_class = no_digits.data();
    EXPECT_EQ(ONE_BLANK, zip_to_postal(bytes("02138")));
    host.context.char_class = host.char_class.data();
    EXPECT_STREQ("MA", zip_to_postal(bytes("02138")));
}

}  // namespace
}  // namespace zov
