// The four ZIP-code functions end to end: argument forms, every five-digit
// ZIP against the range table and the bundled military ZIP data set, and the
// rule that a ZIP the table places never reaches the host.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "reference/tables.h"
#include "support/bundled_military_zips.h"
#include "tests/zipmil/zipmil_fixture.h"

namespace {

using refhost::CallOptions;
using refhost::CallResult;
using refhost::Function;

// The status every function returns for an argument that neither the table nor the data set can
// place.
constexpr int32_t INVALID = zov::STATUS_INVALID_ARG;

struct Answer {
    double fips;
    std::string postal;
    std::string name;
};

// Names come back padded with blanks to 20 bytes, so Alaska gains 14 blanks; resize would also cut
// a longer name to the width.
std::string padded(std::string text, size_t width = 20) {
    text.resize(width, ' ');
    return text;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative char values
// other than EOF.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The range table read row by row, without the module's search.
bool placed(int32_t zip, Answer* answer) {
    // A linear scan that takes the first row whose inclusive range holds the ZIP. fips is 1-based,
    // so fips - 1 indexes the postal and name tables, and only two bytes of the postal entry are
    // used.
    for (int r = 0; r < zov::ZIP_RANGE_COUNT; ++r) {
        if (zip >= zov::ZipRangeTable.lower[r] && zip <= zov::ZipRangeTable.upper[r]) {
            int32_t fips = zov::ZipRangeTable.fips[r];
            *answer = {static_cast<double>(fips), std::string(zov::PostalByFips[fips - 1], 2),
                       zov::StateNameTable[fips - 1]};
            return true;
        }
    }
    return false;
}

// The bundled military ZIP data set, by ZIP.
std::map<int32_t, Answer> bundled_military_zips() {
    std::map<int32_t, Answer> zips;
    for (const zovtest::BundledMilitaryZip& z : zovtest::read_bundled_military_zips()) {
        // A ZIP listed twice keeps the answer from its last row.
        zips[z.zip] = {z.state, z.code, z.name};
    }
    return zips;
}

class ZipFunctions : public zovtest::ModuleTest {};

TEST_F(ZipFunctions, EveryZipAsTextAndAsNumber) {
    const std::map<int32_t, Answer> military = bundled_military_zips();
    // A missing or unreadable file yields an empty vector, so this check also shows that the file
    // was found.
    ASSERT_GT(military.size(), 100u);
    // Separate argument lists let the test show that calls answered by the table leave site_cache
    // null, while fallback calls set it on the other list.
    zov::ArgumentList* table_list = session->new_argument_list();
    zov::ArgumentList* other_list = session->new_argument_list();
    int fallback_answers = 0;
    for (int32_t zip = 0; zip <= 99999; ++zip) {
        char text[8];
        // Every ZIP from 00000 to 99999 is tried, as five-digit text with leading zeros and as a
        // number.
        std::snprintf(text, sizeof text, "%05d", zip);
        Answer expected;
        bool in_table = placed(zip, &expected);
        auto found = military.find(zip);
        bool known = in_table || found != military.end();
        // The table wins when both sources know a ZIP; the data set's answer is expected only for
        // ZIPs the table does not place.
        if (!in_table && known) expected = found->second;
        for (bool numeric : {false, true}) {
            CallOptions options;
            options.arguments = in_table ? table_list : other_list;
            // The trace is cleared before each group of four calls, so it shows only the host
            // services those calls used.
            session->clear_trace();
            auto run = [&](Function f) {
                return numeric ? session->call_number(f, zip, options) : session->call_text(f, text, options);
            };
            CallResult fips = run(Function::zip_fips);
            CallResult state = run(Function::zip_state);
            CallResult name = run(Function::zip_name);
            CallResult name_upper = run(Function::zip_name_upper);
            // An unknown ZIP fails in all four functions. The FIPS result carries the
            // missing-value bits, the state is empty and the name buffer is left unwritten.
            if (!known) {
                ASSERT_EQ(fips.status, INVALID) << text;
                ASSERT_EQ(fips.number_bits, zov::MISSING_VALUE_BITS) << text;
                ASSERT_EQ(state.status, INVALID) << text;
                ASSERT_EQ(name.status, INVALID) << text;
                ASSERT_EQ(name_upper.status, INVALID) << text;
                ASSERT_EQ(state.length, 0) << text;
                ASSERT_TRUE(name.untouched) << text;
                continue;
            }
            ASSERT_EQ(fips.status, 0) << text;
            ASSERT_EQ(fips.number, expected.fips) << text;
            ASSERT_EQ(state.text, expected.postal) << text;
            ASSERT_EQ(name.text, padded(expected.name)) << text;
            ASSERT_EQ(name_upper.text, upper(padded(expected.name))) << text;
            if (in_table) {
                // The table answers alone: no host call, site_cache untouched.
                ASSERT_TRUE(session->trace.empty()) << text << " " << session->trace[0].service;
                ASSERT_EQ(table_list->site_cache, nullptr);
            } else {
                ++fallback_answers;
            }
        }
    }
    // The data set serves the military ZIPs the table leaves out.
    EXPECT_GT(fallback_answers, 0);
    // At least one fallback call has left site_cache set on the list used for ZIPs outside the
    // table.
    EXPECT_EQ(other_list->site_cache != nullptr, true);
}

TEST_F(ZipFunctions, ArgumentForms) {
    struct Case { const char* what; bool numeric; double number; std::string text; int32_t status; const char* state; };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double host_missing;
    // The host's missing value, built from its bits with memcpy because a double literal cannot be
    // written that way; it must be rejected like the other values that are not numbers.
    const uint64_t host_missing_bits = 0xFFFFD10000000000u;
    std::memcpy(&host_missing, &host_missing_bits, 8);
    // Text passes as 5 digits, 9 digits, or 5 digits, a hyphen and 4 digits, each with optional
    // trailing blanks; ten digits also passes. A number must lie in 1 to 99999 before it is
    // truncated: 501.7 is looked up as 501, while 0.99, 99999.5 and -0.0 fail.
    const Case cases[] = {
        {"five digits", false, 0, "12345", 0, "NY"},
        {"trailing blanks", false, 0, "12345     ", 0, "NY"},
        {"nine digits", false, 0, "123456789", 0, "NY"},
        {"ZIP+4 with hyphen", false, 0, "12345-6789", 0, "NY"},
        {"ZIP+4 with hyphen and blanks", false, 0, "12345-6789  ", 0, "NY"},
        {"ten digits", false, 0, "1234567890", 0, "NY"},
        {"blank as sixth byte", false, 0, "12345 6789", INVALID, ""},
        {"hyphen and three digits", false, 0, "12345-678", INVALID, ""},
        {"letter in the plus four", false, 0, "12345678A", INVALID, ""},
        {"letter after hyphen", false, 0, "12345-67A9", INVALID, ""},
        {"leading blank", false, 0, " 1234", INVALID, ""},
        {"letter in the ZIP", false, 0, "1234A", INVALID, ""},
        {"empty", false, 0, "", INVALID, ""},
        {"all blanks", false, 0, "     ", INVALID, ""},
        {"four", false, 0, "1234", INVALID, ""},
        {"six", false, 0, "123456", INVALID, ""},
        {"seven", false, 0, "1234567", INVALID, ""},
        {"eight", false, 0, "12345678", INVALID, ""},
        {"eleven", false, 0, "12345678901", INVALID, ""},
        {"number", true, 12345, "", 0, "NY"},
        {"fraction truncated", true, 501.7, "", 0, "NY"},
        {"highest", true, 99999.0, "", 0, "AK"},
        {"just above", true, 99999.5, "", INVALID, ""},
        {"over range", true, 100000.0, "", INVALID, ""},
        {"huge", true, 1e300, "", INVALID, ""},
        {"negative", true, -1.0, "", INVALID, ""},
        {"small negative", true, -0.5, "", INVALID, ""},
        {"negative zero goes to the data set", true, -0.0, "", INVALID, ""},
        {"below one", true, 0.99, "", INVALID, ""},
        {"positive infinity", true, inf, "", INVALID, ""},
        {"negative infinity", true, -inf, "", INVALID, ""},
        {"NaN", true, nan, "", INVALID, ""},
        {"host missing value", true, host_missing, "", INVALID, ""},
        {"military ZIP from the data set", false, 0, "96598", 0, "AP"},
        {"military ZIP+4 from the data set", false, 0, "96577-1234", 0, "AP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallResult state = c.numeric ? session->call_number(Function::zip_state, c.number)
                                     : session->call_text(Function::zip_state, c.text);
        CallResult fips = c.numeric ? session->call_number(Function::zip_fips, c.number)
                                    : session->call_text(Function::zip_fips, c.text);
        EXPECT_EQ(state.status, c.status);
        EXPECT_EQ(state.text, c.state);
        EXPECT_EQ(fips.status, c.status);
        // A failed call leaves the state buffer untouched with length 0 and sets the FIPS result
        // to the missing-value bits.
        if (c.status != 0) {
            EXPECT_EQ(state.length, 0);
            EXPECT_TRUE(state.untouched);
            EXPECT_EQ(fips.number_bits, zov::MISSING_VALUE_BITS);
        }
        EXPECT_TRUE(state.guards_intact);
        EXPECT_TRUE(fips.guards_intact);
    }
}

TEST_F(ZipFunctions, FlagsBitZeroAloneChoosesTheArgumentForm) {
    CallOptions options;
    options.raw_flags = true;
    options.flags = 0xFE;  // every bit but the numeric one: text
    EXPECT_EQ(session->call_text(Function::zip_state, "99501", options).text, "AK");
    // Only bit 0 set selects the numeric form.
    options.flags = 0x01;
    EXPECT_EQ(session->call_number(Function::zip_state, 99501, options).text, "AK");
}

TEST_F(ZipFunctions, TextLengthIsItsLow32BitsAndANegativeOneIsRejectedUnread) {
    struct Case { const char* what; int64_t length; int32_t status; };
    // Only the low 32 bits count, as a signed length. 0x7FFFFFFF00000005 and INT64_MIN + 5 both
    // have 5 there and read the five digits. -1 and 0x00000000FFFFFFFB have a negative low half
    // and fail without a read.
    const Case cases[] = {
        {"negative", -1, INVALID},
        {"low half negative", 0x00000000FFFFFFFBll, INVALID},
        {"high half set, low half five", 0x7FFFFFFF00000005ll, 0},
        {"most negative", std::numeric_limits<int64_t>::min() + 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly five bytes exist; a read beyond them is an overflow.
        CallResult r = session->call_text_length(Function::zip_state, "12345", c.length);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.status == 0 ? "NY" : "");
    }
}

TEST_F(ZipFunctions, WidthsAndCapacities) {
    struct Case { Function f; const char* zip; int64_t capacity; std::string text; };
    // A result is cut to the capacity: capacity 10 gives District o, and 21 still gives only the
    // 20-byte padded name. A zero or negative capacity gives an empty result with status 0, and
    // state codes are cut the same way.
    const Case cases[] = {
        {Function::zip_name, "20001", 200, "District of Columbia"},
        {Function::zip_name, "20001", 10, "District o"},
        {Function::zip_name, "99501", 21, padded("Alaska")},
        {Function::zip_name, "99501", 5, "Alask"},
        {Function::zip_name_upper, "99501", 8, "ALASKA  "},
        {Function::zip_name, "99501", 0, ""},
        {Function::zip_name, "99501", -3, ""},
        {Function::zip_state, "99501", 1, "A"},
        {Function::zip_state, "99501", 0, ""},
        {Function::zip_state, "99501", -1, ""},
        {Function::zip_state, "96598", 1, "A"},
        {Function::zip_name, "96598", 7, "Armed F"},
        {Function::zip_name_upper, "96598", 200, upper(padded("Armed Forces Pacific"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zip) + " capacity " + std::to_string(c.capacity));
        CallOptions options;
        options.capacity = c.capacity;
        CallResult r = session->call_text(c.f, c.zip, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.length, static_cast<int64_t>(c.text.size()));
        EXPECT_EQ(r.text, c.text);
        EXPECT_TRUE(r.guards_intact);
        // Nothing beyond the result length is written.
        EXPECT_EQ(r.buffer.substr(c.text.size()), std::string(r.buffer.size() - c.text.size(), '\xEE'));
    }
}

TEST_F(ZipFunctions, NamesFromTheDataSetAreUpperCasedLikeTableNames) {
    // An upper-case table that is not plain ASCII shows it is the one used.
    session->upcase_table['a'] = '@';
    session->upcase_table[' '] = '_';
    EXPECT_EQ(session->call_text(Function::zip_name_upper, "96598").text, "ARMED_FORCES_P@CIFIC");
    // The 14 padding blanks after Alaska also pass through the table and come back as underscores.
    EXPECT_EQ(session->call_text(Function::zip_name_upper, "99501").text, "AL@SK@______________");
    // With the host's character set asking for it, text_upcase does the work.
    session->set_charset(true);
    session->clear_trace();
    EXPECT_EQ(session->call_text(Function::zip_name_upper, "99501").text, "ALASKA              ");
    ASSERT_EQ(session->trace.size(), 1u);
    EXPECT_EQ(session->trace[0].service, "text_upcase");
    // The service receives the full 20-byte padded name length as its second argument.
    EXPECT_EQ(session->trace[0].args[1], 20u);
}

TEST_F(ZipFunctions, KeyedAndBinaryModesGiveTheSameMilitaryAnswers) {
    const std::map<int32_t, Answer> military = bundled_military_zips();
    std::map<bool, std::vector<std::string>> answers;
    // Each mode gets a fresh session, so the military cache is built anew instead of being reused
    // from the other mode.
    for (bool keyed : {true, false}) {
        refhost::Session s(zovtest::loaded_module());
        ASSERT_TRUE(s.start());
        // With index_usable set to 0 the cache is expected to be built without an index, which
        // indexed being 0 confirms below.
        if (!keyed) refhost::data_set_options(s).index_usable = 0;
        for (const auto& [zip, answer] : military) {
            char text[8];
            std::snprintf(text, sizeof text, "%05d", zip);
            Answer in_table;
            // ZIPs that the table places are skipped because they never reach the data set.
            if (placed(zip, &in_table)) continue;
            CallResult state = s.call_text(Function::zip_state, text);
            CallResult name = s.call_text(Function::zip_name, text);
            CallResult fips = s.call_text(Function::zip_fips, text);
            ASSERT_EQ(state.text, answer.postal) << text;
            ASSERT_EQ(name.text, padded(answer.name)) << text;
            ASSERT_EQ(fips.number, answer.fips) << text;
            answers[keyed].push_back(state.text + name.text);
        }
        auto* cache = static_cast<zov::MilitaryZipCache*>(
            s.registered_object(s.session_registry(), zov::ZIPMIL_REGISTRY_NAME));
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->indexed, keyed ? 1 : 0);
        // Neither mode writes anything to the session log.
        EXPECT_TRUE(s.log.empty());
    }
    // The map iterates by ascending ZIP, so both modes must give the same answers in the same
    // order.
    EXPECT_EQ(answers[true], answers[false]);
    EXPECT_GE(answers[true].size(), 4u);  // at least 96577, 96595, 96598, 96599
}

}  // namespace
