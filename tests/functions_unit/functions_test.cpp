// The FIPS-code and postal-code functions called directly with the host's
// call records. Result buffers sit between guard bytes, so a write past the
// returned length, or any write on failure, shows. The host context has no
// service vectors unless a test routes upper-casing to the host, so any other
// host call would fail the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "functions/functions.h"
#include "host/host_context.h"
#include "module/entry.h"
#include "module/records.h"

namespace zov {
namespace {

constexpr uint64_t MISSING_BITS = 0xFFFFD10000000000u;
constexpr uint8_t UNTOUCHED = 0xEE;
// Width of the guard zone on each side of the result room. A write of up to 8 bytes before the
// buffer or past the room shows up as a changed guard byte.
constexpr size_t GUARD = 8;
// The capacities are 0 and 1, a small width, one below, at and one above the 20-byte name width,
// and a wide buffer. The negative ones check that call() gives them no room and that nothing is
// written.
constexpr int64_t CAPACITIES[] = {0, 1, 2, 5, 19, 20, 21, 200, -1, -200};

// bit_cast lets the tests build exact NaN payloads and compare results bit for bit. Plain == is
// always false for NaNs.
double from_bits(uint64_t bits) { return std::bit_cast<double>(bits); }
uint64_t bits_of(double value) { return std::bit_cast<uint64_t>(value); }

std::string upper(std::string text) {
    // The byte goes through unsigned char because passing a negative char value to toupper is
    // undefined.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The expected result: the text blank-filled to limit, then cut to the
// capacity (a negative capacity counts as 0).
std::string expected_result(const std::string& text, int64_t limit, int64_t capacity) {
    // The text must not be longer than limit. For example, "Texas" with limit 20 gets 15 blanks,
    // and "CA" with limit 2 gets none.
    const std::string full = text + std::string(limit - static_cast<int64_t>(text.size()), ' ');
    // Example: "District of Columbia" with capacity 5 gives "Distr". Capacity -200 gives "", and
    // capacity 200 stops at the 20-byte limit.
    return full.substr(0, static_cast<size_t>(std::clamp<int64_t>(capacity, 0, limit)));
}

// Holds what call() observed: the returned status, the returned length, and the bytes found at the
// front of the room.
struct TextOutcome {
    int32_t status;
    int64_t length;
    std::string written;  // the first length bytes of the buffer
};

// What the host's text_upcase received; it upper-cases ASCII letters only, so
// blanks stay blanks whatever the upper-case table says.
struct UpcaseCall {
    // The pointer is kept so a test can check that the caller's own result buffer was handed over.
    uint8_t* buffer;
    int32_t length;
};
// This is global because recording_upcase is passed as a plain function pointer and cannot
// capture. SetUp clears it so calls do not carry over between tests.
std::vector<UpcaseCall> upcase_calls;

// The call is recorded before any byte changes, so the length kept is the width the module passed
// in.
int32_t recording_upcase(uint8_t* buffer, int32_t length) {
    upcase_calls.push_back({buffer, length});
    for (int32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(std::toupper(buffer[i]));
    return 0;
}

class Functions : public ::testing::Test {
protected:
    // These tables are indexed by byte value and handed to the module through the context. Tests
    // edit them after SetUp and expect the functions to see the change.
    std::array<uint8_t, 256> upcase_table{};
    std::array<uint8_t, 256> char_class{};
    // Entry v of use_flags is nonzero once the module has called through host vector v. TearDown
    // checks that all of them stay 0.
    std::array<uint8_t, 256> use_flags{};
    CharsetObject charset{};
    // There are 332 slots, so slot 331, the one text_upcase uses, is the last valid one.
    std::array<ServiceRoutine, 332> vector_0{};
    std::array<ServiceRoutine*, 1> vectors{};
    HostContext context{};
    bool upcase_routed_to_host = false;

    void SetUp() override {
        // The table starts as plain ASCII upper-casing over all 256 bytes.
        for (int c = 0; c < 256; ++c) upcase_table[c] = static_cast<uint8_t>(std::toupper(c));
        // Only the digits get a class; every other byte stays at class 0.
        for (int c = '0'; c <= '9'; ++c) char_class[c] = CLASS_DIGIT;
        context.use_flags = use_flags.data();
        context.upcase_table = upcase_table.data();
        context.char_class = char_class.data();
        upcase_calls.clear();
        // mcn_main runs last, after the context's tables are set. The tests later change context
        // members and still expect the functions to pick up the change.
        mcn_main(&context, 0);
    }

    void TearDown() override {
        // When upper-casing is routed to the host, vector 0 is used on purpose. The routing test
        // then checks use_flags[0] itself.
        if (!upcase_routed_to_host) {
            for (int v = 0; v < 256; ++v) EXPECT_EQ(0, use_flags[v]) << "host vector " << v << " was called";
        }
    }

    // Sends result upper-casing to the host's text_upcase (vector 0, slot 331).
    void route_upcase_to_host() {
        upcase_routed_to_host = true;
        // The cast is needed because recording_upcase's signature differs from ServiceRoutine's.
        vector_0[331] = reinterpret_cast<ServiceRoutine>(&recording_upcase);
        vectors[0] = vector_0.data();
        context.vectors = vectors.data();
        // A nonzero host_upcase selects the host routine over the table.
        // CharacterSetWithoutHostUpcaseKeepsTheTable checks the zero case.
        charset.host_upcase = 1;
        context.charset = &charset;
    }

    // An upper-case table that is not ASCII's: it also turns blanks into dots.
    void use_dotting_upcase_table() { upcase_table[' '] = '.'; }

    static TextOutcome call(TextFunction function, ArgumentList* arguments, int64_t capacity) {
        // A zero or negative capacity gets an empty room, so any write at all lands in a guard.
        const size_t room = capacity > 0 ? static_cast<size_t>(capacity) : 0;
        std::vector<uint8_t> storage(GUARD + room + GUARD, UNTOUCHED);
        // The length starts at 99, so a function that does not set the length on failure is caught
        // by the checks that expect 0.
        CharResult result{capacity, 99, storage.data() + GUARD};  // 99: left from an earlier row
        const int32_t status = function(arguments, &result);
        // The returned length must fit in the room that was actually given.
        EXPECT_GE(result.length, 0);
        EXPECT_LE(result.length, static_cast<int64_t>(room));
        // The clamp keeps a bad length, already reported above, from reading outside storage.
        const size_t length = static_cast<size_t>(std::clamp<int64_t>(result.length, 0, static_cast<int64_t>(room)));
        for (size_t i = 0; i < storage.size(); ++i) {
            // Room bytes past the returned length count as unwritten too. A function that writes
            // more than it reports fails here.
            if (i < GUARD || i >= GUARD + length) {
                EXPECT_EQ(UNTOUCHED, storage[i]) << "byte written at " << i - GUARD;
            }
        }
        return {status, result.length, std::string(storage.begin() + GUARD, storage.begin() + GUARD + length)};
    }

    static TextOutcome call_number(TextFunction function, double value, int64_t capacity) {
        NumericArg argument{value};
        ArgumentList arguments{};
        arguments.value = &argument;  // flags stay 0: these functions never read them
        return call(function, &arguments, capacity);
    }

    // The argument bytes live in a buffer of exactly length bytes.
    static TextOutcome call_text(TextFunction function, const std::string& text, int64_t capacity) {
        const std::vector<uint8_t> data(text.begin(), text.end());
        CharArg argument{};
        argument.length = static_cast<int64_t>(data.size());
        argument.data = data.data();
        ArgumentList arguments{};
        arguments.flags = ARG_NUMERIC;  // never read by the postal functions
        arguments.value = &argument;
        return call(function, &arguments, capacity);
    }

    // The claimed length is passed apart from the text, so a test can make it disagree with the
    // bytes. The result starts at 12345.0, so a failure must overwrite it with MISSING_BITS.
    static std::pair<int32_t, uint64_t> call_state_fips(const std::string& text, int64_t length) {
        const std::vector<uint8_t> data(text.begin(), text.end());
        CharArg argument{};
        argument.length = length;
        argument.data = data.data();
        ArgumentList arguments{};
        arguments.value = &argument;
        double result = 12345.0;
        const int32_t status = state_fips(&arguments, &result);
        return {status, bits_of(result)};
    }
};

// ---- FIPS-code functions

TEST_F(Functions, FipsCodeDecisionTable) {
    struct Case {
        double value;
        const char* name;    // null: no result
        const char* postal;
        int32_t status;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Codes from 1 up to just below 96 are truncated to a whole code. Anything below 1, including
    // -0.0 and the smallest subnormal, is invalid, and so is anything from 96 up. NaNs, the host's
    // missing patterns and infinities count as missing rather than invalid. The cases outside the
    // int32 range show that the range check comes before any narrowing.
    const Case cases[] = {
        {6.0, "California", "CA", 0},
        {6.9, "California", "CA", 0},  // truncated
        {1.0, "Alabama", "AL", 0},
        {95.999, "Palmyra Atoll", "--", 0},
        {11.0, "District of Columbia", "DC", 0},
        {3.0, "Invalid Code", "--", 0},
        {81.0, "Baker Island", "--", 0},
        {0.99, nullptr, nullptr, STATUS_INVALID_ARG},
        {-0.5, nullptr, nullptr, STATUS_INVALID_ARG},
        {-0.0, nullptr, nullptr, STATUS_INVALID_ARG},
        {5e-324, nullptr, nullptr, STATUS_INVALID_ARG},
        {-1.0, nullptr, nullptr, STATUS_INVALID_ARG},
        {96.0, nullptr, nullptr, STATUS_INVALID_ARG},
        {1e12, nullptr, nullptr, STATUS_INVALID_ARG},
        {-1e12, nullptr, nullptr, STATUS_INVALID_ARG},
        {4294967302.0, nullptr, nullptr, STATUS_INVALID_ARG},  // 2^32 + 6 must not wrap to 6
        {2147483648.0, nullptr, nullptr, STATUS_INVALID_ARG},
        {-2147483648.0, nullptr, nullptr, STATUS_INVALID_ARG},
        {-2147483649.0, nullptr, nullptr, STATUS_INVALID_ARG},
        {std::nan(""), nullptr, nullptr, STATUS_MISSING_ARG},
        {from_bits(MISSING_BITS), nullptr, nullptr, STATUS_MISSING_ARG},
        {from_bits(0xFFFFFFFFFFFFFF00u), nullptr, nullptr, STATUS_MISSING_ARG},  // another host missing value
        {from_bits(0x7FF0000000000001u), nullptr, nullptr, STATUS_MISSING_ARG},  // signalling NaN
        {inf, nullptr, nullptr, STATUS_MISSING_ARG},
        {-inf, nullptr, nullptr, STATUS_MISSING_ARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Capacity 200 is wider than any result, so no case here is cut.
        const TextOutcome name = call_number(fips_name, c.value, 200);
        const TextOutcome name_upper = call_number(fips_name_upper, c.value, 200);
        const TextOutcome state = call_number(fips_state, c.value, 200);
        EXPECT_EQ(c.status, name.status);
        EXPECT_EQ(c.status, name_upper.status);
        EXPECT_EQ(c.status, state.status);
        if (c.name == nullptr) {
            // call() has already checked that no byte was written. A missing or invalid code must
            // also report length 0.
            EXPECT_EQ(0, name.length);
            EXPECT_EQ(0, name_upper.length);
            EXPECT_EQ(0, state.length);
            continue;
        }
        EXPECT_EQ(expected_result(c.name, 20, 200), name.written);
        EXPECT_EQ(expected_result(upper(c.name), 20, 200), name_upper.written);
        // Postal codes are always exactly 2 bytes, so they are compared without blank fill.
        EXPECT_EQ(c.postal, state.written);
    }
}

TEST_F(Functions, FipsResultsAreCutToTheCapacity) {
    // Example: with capacity 5 the three results are "Distr", "CALIF" and "CA". With capacity 1
    // they are "D", "C" and "C".
    for (const int64_t capacity : CAPACITIES) {
        SCOPED_TRACE(capacity);
        const TextOutcome long_name = call_number(fips_name, 11.0, capacity);
        EXPECT_EQ(0, long_name.status);
        EXPECT_EQ(expected_result("District of Columbia", 20, capacity), long_name.written);
        const TextOutcome short_name = call_number(fips_name_upper, 6.0, capacity);
        EXPECT_EQ(0, short_name.status);
        EXPECT_EQ(expected_result("CALIFORNIA", 20, capacity), short_name.written);
        const TextOutcome state = call_number(fips_state, 6.0, capacity);
        EXPECT_EQ(0, state.status);
        EXPECT_EQ(expected_result("CA", 2, capacity), state.written);
    }
}

// ---- postal-code functions

TEST_F(Functions, PostalCodeDecisionTable) {
    struct Case {
        std::string text;
        double fips;  // 0: rejected or not found
        const char* name;
    };
    // Matching ignores letter case and any number of trailing blanks, but exactly two leading
    // characters must form a code. A third non-blank, a NUL, a tab or a leading blank rejects the
    // text. Names longer than 20 are stored cut to 20, as "US Minor Outlying Is" shows.
    const Case cases[] = {
        {"TX", 48, "Texas"},
        {"tx", 48, "Texas"},
        {"Tx", 48, "Texas"},
        {"tX", 48, "Texas"},
        {"TX   ", 48, "Texas"},
        {"tx" + std::string(1000, ' '), 48, "Texas"},
        {"DC", 11, "District of Columbia"},
        {"AK", 2, "Alaska"},
        {"wy", 56, "Wyoming"},
        {"AQ", 60, "American Samoa"},  // second codes that fips_state never gives
        {"RQ", 72, "Puerto Rico"},
        {"GQ", 66, "Guam"},
        {"SQ", 74, "US Minor Outlying Is"},
        {"TT", 75, "Trust Territories Pa"},
        {"vq", 78, "Virgin Islands"},
        {"", 0, nullptr},
        {"T", 0, nullptr},
        {"TXA", 0, nullptr},
        {"TX-", 0, nullptr},
        {"TX  A", 0, nullptr},
        {std::string("TX\0", 3), 0, nullptr},  // a NUL is not a blank
        {"TX\t", 0, nullptr},
        {" TX", 0, nullptr},  // leading blanks are not skipped
        {"--", 0, nullptr},
        {"XX", 0, nullptr},
        {"zz", 0, nullptr},
    };
    for (const Case& c : cases) {
        // Only the first 8 characters are traced, so the 1002-byte case stays readable.
        SCOPED_TRACE("\"" + c.text.substr(0, 8) + "\" length " + std::to_string(c.text.size()));
        const auto [fips_status, fips_bits] = call_state_fips(c.text, static_cast<int64_t>(c.text.size()));
        const TextOutcome name = call_text(state_name, c.text, 200);
        const TextOutcome name_upper = call_text(state_name_upper, c.text, 200);
        if (c.name == nullptr) {
            // On rejection, state_fips leaves the exact MISSING_BITS pattern, and both name
            // functions report length 0.
            EXPECT_EQ(STATUS_INVALID_ARG, fips_status);
            EXPECT_EQ(MISSING_BITS, fips_bits);
            EXPECT_EQ(STATUS_INVALID_ARG, name.status);
            EXPECT_EQ(STATUS_INVALID_ARG, name_upper.status);
            EXPECT_EQ(0, name.length);
            EXPECT_EQ(0, name_upper.length);
            continue;
        }
        EXPECT_EQ(0, fips_status);
        // The FIPS result is compared bit for bit, so -0.0 or a nearby value would not pass.
        EXPECT_EQ(bits_of(c.fips), fips_bits);
        EXPECT_EQ(0, name.status);
        EXPECT_EQ(0, name_upper.status);
        EXPECT_EQ(expected_result(c.name, 20, 200), name.written);
        EXPECT_EQ(expected_result(upper(c.name), 20, 200), name_upper.written);
    }
}

TEST_F(Functions, PostalLengthsBelowTwoAreRejected) {
    // The buffer always holds "TX"; only the claimed length varies, down to the most negative
    // int64.
    for (const int64_t length : {int64_t{1}, int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(length);
        const auto [status, bits] = call_state_fips("TX", length);
        EXPECT_EQ(STATUS_INVALID_ARG, status);
        EXPECT_EQ(MISSING_BITS, bits);
    }
}

TEST_F(Functions, PostalResultsAreCutToTheCapacity) {
    for (const int64_t capacity : CAPACITIES) {
        SCOPED_TRACE(capacity);
        const TextOutcome long_name = call_text(state_name, "dc", capacity);
        EXPECT_EQ(0, long_name.status);
        EXPECT_EQ(expected_result("District of Columbia", 20, capacity), long_name.written);
        // The two trailing blanks in "ga  " are accepted, as in the decision table.
        const TextOutcome short_name = call_text(state_name_upper, "ga  ", capacity);
        EXPECT_EQ(0, short_name.status);
        EXPECT_EQ(expected_result("GEORGIA", 20, capacity), short_name.written);
    }
    // With capacity 8 the cut falls mid-name and keeps "District" exactly.
    EXPECT_EQ("District", call_text(state_name, "DC", 8).written);
}

// ---- upper-casing of results

// The upper-case table is applied to the whole width, fill blanks included,
// and only by the upper-case functions.
TEST_F(Functions, UpperCaseTableCoversTheBlankFill) {
    // Traced: CALIFORNIA plus 10 fill blanks becomes 10 dots. "TX" with capacity 9 is cut to
    // "TEXAS" plus 4 fill blanks, which become dots. The mixed-case functions keep their blanks.
    use_dotting_upcase_table();
    EXPECT_EQ("CALIFORNIA..........", call_number(fips_name_upper, 6.0, 200).written);
    EXPECT_EQ("TEXAS....", call_text(state_name_upper, "TX", 9).written);
    EXPECT_EQ("California          ", call_number(fips_name, 6.0, 200).written);
    EXPECT_EQ("Texas               ", call_text(state_name, "tx", 200).written);
}

TEST_F(Functions, CharacterSetWithoutHostUpcaseKeepsTheTable) {
    use_dotting_upcase_table();
    // A character set that is present does not by itself route to the host. host_upcase decides
    // that.
    context.charset = &charset;  // present, but its member is 0
    EXPECT_EQ("GUAM................", call_number(fips_name_upper, 66.0, 200).written);
}

TEST_F(Functions, HostUpcaseGetsTheBufferAndTheWidth) {
    use_dotting_upcase_table();
    route_upcase_to_host();
    // Even capacities 0, -1 and -200 get exactly one host call, with a length equal to the written
    // length, which is 0 for them.
    for (const int64_t capacity : CAPACITIES) {
        SCOPED_TRACE(capacity);
        upcase_calls.clear();
        const TextOutcome outcome = call_number(fips_name_upper, 6.0, capacity);
        EXPECT_EQ(0, outcome.status);
        EXPECT_EQ(expected_result("CALIFORNIA", 20, capacity), outcome.written);  // no dots: the table is not used
        ASSERT_EQ(1u, upcase_calls.size());
        EXPECT_EQ(outcome.length, upcase_calls[0].length);
    }
    // Many calls through vector 0 still leave the entry at 1, so it marks use rather than counting
    // calls.
    EXPECT_EQ(1, use_flags[0]);

    upcase_calls.clear();
    // This is a direct call outside call(), so the pointer given to the host can be compared with
    // the caller's buffer.
    CharResult result{200, 0, nullptr};
    std::vector<uint8_t> buffer(200);
    result.buffer = buffer.data();
    CharArg argument{};
    argument.length = 2;
    // Only the first 2 bytes of the literal are claimed as the argument.
    argument.data = reinterpret_cast<const uint8_t*>("nm");
    ArgumentList arguments{};
    arguments.value = &argument;
    EXPECT_EQ(0, state_name_upper(&arguments, &result));
    ASSERT_EQ(1u, upcase_calls.size());
    EXPECT_EQ(buffer.data(), upcase_calls[0].buffer);
    EXPECT_EQ(20, upcase_calls[0].length);
    EXPECT_EQ("NEW MEXICO          ", std::string(buffer.begin(), buffer.begin() + 20));

    upcase_calls.clear();
    // Mixed-case results are never upper-cased. The calls with 0.0 and "N" fail, so they write
    // nothing for the host to upper-case.
    call_number(fips_name, 6.0, 200);
    call_text(state_name, "NM", 200);
    call_number(fips_name_upper, 0.0, 200);
    call_text(state_name_upper, "N", 200);
    EXPECT_TRUE(upcase_calls.empty()) << "only a written upper-case result is upper-cased";
}

// The postal key is built through the host's table even when results are
// upper-cased by the host: a table that maps 1 to T and 2 to X finds Texas.
TEST_F(Functions, PostalKeyUsesTheUpperCaseTable) {
    // Only the digits 1 and 2 are remapped, so a lookup that skipped the table would not find a
    // code.
    upcase_table['1'] = 'T';
    upcase_table['2'] = 'X';
    route_upcase_to_host();
    const auto [status, bits] = call_state_fips("12", 2);
    EXPECT_EQ(0, status);
    EXPECT_EQ(bits_of(48.0), bits);
    EXPECT_EQ("TEXAS               ", call_text(state_name_upper, "12 ", 200).written);
    // The mixed-case name still comes from the table lookup; capacity 5 cuts it to exactly
    // "Texas".
    EXPECT_EQ("Texas", call_text(state_name, "12", 5).written);
}

}  // namespace
}  // namespace zov
