// The FIPS-code and postal-code functions through the loaded module and the
// reference host: every code and postal pair against the tables read plainly,
// the width rules with guard bytes, the upper-casing routes, and the rule
// that these functions call no host service but the optional text_upcase.
#include <cmath>
#include <cstring>
#include <limits>

#include "reference/tables.h"
#include "support/module_fixture.h"

namespace {

using refhost::CallOptions;
using refhost::CallResult;
using refhost::Function;

// The status for an argument that is out of range or not found in a table. MISSING is the status
// for an infinite, NaN or host-missing number.
constexpr int32_t INVALID = 0x1D804;
constexpr int32_t MISSING = 0x1D801;

// resize pads the text with blanks, and it would also cut text longer than the width.
std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

std::string ascii_upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The postal index read entry by entry; 0 when the pair is not in it.
int32_t index_fips(uint8_t first, uint8_t second) {
    // A linear scan that compares bytes as unsigned values. It gives an answer independent of the
    // module's halving search.
    for (int i = 0; i < zov::POSTAL_INDEX_COUNT; ++i) {
        if (static_cast<uint8_t>(zov::PostalIndex.codes[i][0]) == first &&
            static_cast<uint8_t>(zov::PostalIndex.codes[i][1]) == second) {
            return zov::PostalIndex.fips[i];
        }
    }
    return 0;
}

class Functions : public zovtest::ModuleTest {
protected:
    // Every call of this test must leave the trace empty.
    void TearDown() override {
        // A call to a host service leaves a trace entry, so the trace must be empty unless
        // allow_upcase_ is set. The message, and with it front(), is only evaluated on failure,
        // when the trace is not empty.
        EXPECT_TRUE(session->trace.empty() || allow_upcase_) << session->trace.front().service;
        ModuleTest::TearDown();
    }
    // Set by a test that expects text_upcase calls, so TearDown tolerates them.
    bool allow_upcase_ = false;
};

TEST_F(Functions, EveryIntegerCodeFromMinusFiveTo200) {
    for (int code = -5; code <= 200; ++code) {
        SCOPED_TRACE(code);
        CallResult upper = session->call_number(Function::fips_name_upper, code);
        CallResult name = session->call_number(Function::fips_name, code);
        CallResult state = session->call_number(Function::fips_state, code);
        if (code < 1 || code > 95) {
            for (const CallResult* r : {&upper, &name, &state}) {
                EXPECT_EQ(r->status, INVALID);
                // A failed call reports length 0 and writes nothing to the output buffer.
                EXPECT_EQ(r->length, 0);
                EXPECT_TRUE(r->untouched);
            }
            continue;
        }
        // The table entry is read as a C string, so the name ends at its first NUL.
        const std::string stored = zov::StateNameTable[code - 1];
        EXPECT_EQ(name.status, 0);
        EXPECT_EQ(name.text, padded(stored, 20));
        EXPECT_EQ(upper.text, ascii_upper(padded(stored, 20)));
        EXPECT_EQ(state.status, 0);
        // The postal code is the first two bytes of the 4-byte entry.
        EXPECT_EQ(state.text, std::string(zov::PostalByFips[code - 1], 2));
        for (const CallResult* r : {&upper, &name, &state}) EXPECT_TRUE(r->guards_intact);
    }
}

TEST_F(Functions, NonIntegralInfiniteAndMissingArguments) {
    const double inf = std::numeric_limits<double>::infinity();
    double host_missing;
    // The high bits are all ones, so this is a NaN bit pattern. It must give MISSING, like
    // std::nan.
    const uint64_t bits = 0xFFFFD10000000000u;
    std::memcpy(&host_missing, &bits, 8);
    struct Case { double value; int32_t status; const char* state; };
    // Values are truncated toward zero: 6.9 gives 6 ("CA"), and 95.99 gives 95, whose postal entry
    // is "--". Both 0.99 and -0.5 give 0, which is invalid. 4294967302.0 is 2^32 + 6 and must be
    // rejected, not wrapped to 6.
    const Case cases[] = {
        {6.0, 0, "CA"}, {6.9, 0, "CA"}, {95.99, 0, "--"}, {-0.5, INVALID, ""}, {0.99, INVALID, ""},
        {-1.0, INVALID, ""}, {96.0, INVALID, ""}, {1e12, INVALID, ""}, {-1e12, INVALID, ""},
        {2147483648.0, INVALID, ""}, {-2147483649.0, INVALID, ""}, {4294967302.0, INVALID, ""},
        {inf, MISSING, ""}, {-inf, MISSING, ""}, {std::nan(""), MISSING, ""}, {host_missing, MISSING, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Every function taking a number must give the same status for the same value.
        for (Function f : zov::FUNCTIONS_TAKING<zov::ArgumentKind::number>) {
            CallResult r = session->call_number(f, c.value);
            EXPECT_EQ(r.status, c.status);
            if (c.status != 0) {
                EXPECT_EQ(r.length, 0);
                EXPECT_TRUE(r.untouched);
            }
        }
        EXPECT_EQ(session->call_number(Function::fips_state, c.value).text, c.state);
    }
}

TEST_F(Functions, AllTwoBytePostalPairs) {
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const char pair[2] = {static_cast<char>(first), static_cast<char>(second)};
            // The expected key folds only ASCII a..z. Any other byte, including one of 128 or
            // above, is left unchanged and so must match exactly.
            auto to_upper = [](int b) { return static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b); };
            int32_t fips = index_fips(to_upper(first), to_upper(second));
            // Each pair is tried bare and with three trailing blanks, because blanks after the
            // code are accepted.
            for (const std::string& text : {std::string(pair, 2), std::string(pair, 2) + "   "}) {
                CallResult number = session->call_text(Function::state_fips, text);
                CallResult name = session->call_text(Function::state_name, text);
                CallResult upper = session->call_text(Function::state_name_upper, text);
                if (fips == 0) {
                    // ASSERT stops the 131072-case loop at its first failure. The pair is printed
                    // as integers, since its bytes may not be printable.
                    ASSERT_EQ(number.status, INVALID) << first << "," << second;
                    ASSERT_EQ(number.number_bits, zov::MISSING_VALUE_BITS);
                    ASSERT_EQ(name.status, INVALID);
                    ASSERT_EQ(upper.status, INVALID);
                    ASSERT_TRUE(name.untouched && upper.untouched);
                    continue;
                }
                const std::string stored = zov::StateNameTable[fips - 1];
                ASSERT_EQ(number.status, 0) << first << "," << second;
                ASSERT_EQ(number.number, fips);
                ASSERT_EQ(name.text, padded(stored, 20));
                ASSERT_EQ(upper.text, ascii_upper(padded(stored, 20)));
            }
        }
    }
}

TEST_F(Functions, PostalArgumentShapes) {
    struct Case { const char* what; std::string text; int32_t fips; };
    // Only blanks may follow the two bytes, so a letter, hyphen or NUL after them, or a leading
    // blank, is rejected. The placeholder "--" is not in the index. Extra codes such as AQ and VQ
    // map to their own FIPS codes.
    const Case cases[] = {
        {"upper case", "TX", 48}, {"lower case", "tx", 48}, {"mixed", "tX", 48}, {"trailing blanks", "Tx    ", 48},
        {"third byte a letter", "TXA", 0}, {"third byte a hyphen", "TX-", 0}, {"blank then letter", "TX A", 0},
        {"NUL after the code", std::string("TX\0", 3), 0}, {"one byte", "T", 0}, {"empty", "", 0},
        {"leading blank", " TX", 0}, {"placeholder", "--", 0}, {"second territory code", "AQ", 60},
        {"Trust Territories", "TT", 75}, {"Virgin Islands second code", "vq", 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallResult r = session->call_text(Function::state_fips, c.text);
        EXPECT_EQ(r.status, c.fips == 0 ? INVALID : 0);
        if (c.fips != 0) EXPECT_EQ(r.number, c.fips);
        else EXPECT_EQ(r.number_bits, zov::MISSING_VALUE_BITS);
        // The guard bytes must be intact on rejection too.
        EXPECT_TRUE(r.guards_intact);
    }
}

TEST_F(Functions, WidthRulesWithGuardBytes) {
    // Negative capacities give width 0. The values around 20 and 2 test the name and postal limits
    // at their edges.
    const int64_t capacities[] = {0, 1, 2, 5, 19, 20, 21, 200, -1, -21};
    for (int64_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        CallOptions options;
        options.capacity = capacity;
        // The width is min(capacity, 20), so capacity 5 gives "Calif" and capacity 200 gives all
        // 20 bytes.
        const size_t name_width = capacity < 0 ? 0 : static_cast<size_t>(std::min<int64_t>(capacity, 20));
        const size_t postal_width = capacity < 0 ? 0 : static_cast<size_t>(std::min<int64_t>(capacity, 2));
        struct Case { CallResult r; std::string full; size_t width; };
        const Case cases[] = {
            {session->call_number(Function::fips_name, 6, options), padded("California", 20), name_width},
            {session->call_number(Function::fips_name_upper, 11, options), "DISTRICT OF COLUMBIA", name_width},
            {session->call_number(Function::fips_state, 6, options), "CA", postal_width},
            {session->call_text(Function::state_name, "dc", options), "District of Columbia", name_width},
            {session->call_text(Function::state_name_upper, "GQ ", options), padded("GUAM", 20), name_width},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(c.r.status, 0);
            EXPECT_EQ(c.r.length, static_cast<int64_t>(c.width));
            EXPECT_EQ(c.r.text, c.full.substr(0, c.width));
            EXPECT_TRUE(c.r.guards_intact);
            // Nothing beyond the width, and no NUL.
            EXPECT_EQ(c.r.buffer.substr(c.width), std::string(c.r.buffer.size() - c.width, '\xEE'));
            EXPECT_EQ(c.r.text.find('\0'), std::string::npos);
        }
    }
}

TEST_F(Functions, UpperCasingGoesThroughTheHostsTable) {
    // A table that is not plain ASCII: its answers show it is used, and that
    // the blank fill passes through it as well.
    for (int b = 'a'; b <= 'z'; ++b) session->upcase_table[b] = static_cast<uint8_t>(b - 32);
    // Mapping 'i' to '!' shows that the host's table does the upper-casing. Mapping ' ' to '.'
    // shows the fill is upper-cased after padding: "California" plus 10 blanks gives 10 dots.
    session->upcase_table['i'] = '!';
    session->upcase_table[' '] = '.';
    EXPECT_EQ(session->call_number(Function::fips_name_upper, 6).text, "CAL!FORN!A..........");
    EXPECT_EQ(session->call_text(Function::state_name_upper, "ca").text, "CAL!FORN!A..........");
    // The lookup key is built through the same table: 'i' no longer maps to 'I'.
    EXPECT_EQ(session->call_text(Function::state_fips, "il").status, INVALID);
    // The names as stored are not touched.
    EXPECT_EQ(session->call_number(Function::fips_name, 6).text, "California          ");
}

TEST_F(Functions, CharacterSetSendsUpperCasingToTextUpcase) {
    // This test expects text_upcase calls, so TearDown must not fail on the trace.
    allow_upcase_ = true;
    session->upcase_table[' '] = '.';
    session->set_charset(false);  // present, but its member is zero: the table
    // The table still applies here, so the blank fill turns into dots and no service is called.
    EXPECT_EQ(session->call_number(Function::fips_name_upper, 15).text, "HAWAII..............");
    EXPECT_TRUE(session->trace.empty());

    session->set_charset(true);
    CallOptions options;
    options.capacity = 5;
    CallResult r = session->call_number(Function::fips_name_upper, 15, options);
    // With the service in use and capacity 5, only "HAWAI" is written.
    EXPECT_EQ(r.text, "HAWAI");
    ASSERT_EQ(session->trace.size(), 1u);
    EXPECT_EQ(session->trace[0].service, "text_upcase");
    // Vector 0, slot 331 is where the service call is expected to be recorded.
    EXPECT_EQ(session->trace[0].vector, 0);
    EXPECT_EQ(session->trace[0].slot, 331);
    // The second argument is 5, the capacity-limited length, so only the written bytes are
    // upper-cased.
    EXPECT_EQ(session->trace[0].args[1], 5u);

    session->clear_trace();
    // Through text_upcase the fill stays blank, unlike the table's '.' mapping. The postal route
    // makes exactly one call.
    EXPECT_EQ(session->call_text(Function::state_name_upper, "hi").text, "HAWAII              ");
    EXPECT_EQ(session->count_calls("text_upcase"), 1u);
    // The other functions never upper-case.
    session->clear_trace();
    session->call_number(Function::fips_name, 15);
    session->call_text(Function::state_name, "hi");
    session->call_number(Function::fips_state, 15);
    EXPECT_TRUE(session->trace.empty());
}

}  // namespace
