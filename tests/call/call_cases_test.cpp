// The argument rule and the outcomes, from the table of cases that every
// front end shares (argument_cases.txt), with the cache on and off; and the
// rule's two conversions on their own.
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "tests/call/call_support.h"

namespace {

// One row of the cases table, with line holding its line number in the file so that a failure can
// point to it.
struct Case {
    int line;
    std::string function, kind, value, outcome, result;
};

// Trims outer blanks and then strips one pair of double quotes, so `" 36 "` keeps its inner blanks
// as ` 36 `.
std::string field(std::string text) {
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    text = begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

std::vector<Case> read_cases() {
    std::ifstream file(ZOV_CALL_CASES);
    std::vector<Case> cases;
    std::string line;
    // Comment lines and blank lines are still counted, so number matches the file's own line
    // numbers.
    for (int number = 1; std::getline(file, line); ++number) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream stream(line);
        // Fields are split on '|' in the order function, kind, value, outcome, result.
        for (std::string part; std::getline(stream, part, '|');) fields.push_back(field(part));
        while (fields.size() < 5) fields.emplace_back();
        cases.push_back({number, fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
    return cases;
}

zovcall::Value value_of(const Case& c) {
    // Any kind other than "null" or "number" is passed as text.
    if (c.kind == "null") return zovcall::Value::null_value();
    if (c.kind == "number") return zovcall::Value::of_number(std::strtod(c.value.c_str(), nullptr));
    return zovcall::Value::of_text(c.value);
}

TEST(CallCases, EveryCaseGivesItsOutcome) {
    const std::vector<Case> cases = read_cases();
    // An unreadable or missing file yields no cases, and this assertion fails instead of the test
    // passing vacuously.
    ASSERT_FALSE(cases.empty());
    for (bool cache : {false, true}) {
        auto connection = calltest::connect(cache);
        ASSERT_NE(connection, nullptr);
        // Each case runs twice on one connection, so with the cache on the second pass reads
        // stored answers.
        for (int round = 0; round < 2; ++round) {  // the second round from the cache
            for (const Case& c : cases) {
                zov::Function f;
                ASSERT_TRUE(zovcall::function_from_name(c.function, &f)) << c.function;
                // The expected text is "null" alone for a null outcome; otherwise it is the
                // outcome, followed by a blank and the result when one is given.
                const std::string expected = c.outcome == "null" ? "null"
                                             : c.result.empty()  ? c.outcome
                                                                 : c.outcome + " " + c.result;
                EXPECT_EQ(calltest::shown(connection->call(f, value_of(c))), expected)
                    << "argument_cases.txt:" << c.line << " cache " << cache << " round " << round;
            }
        }
    }
}

TEST(CallCases, AnsweredTextsAreKeptAtOneAddress) {
    auto a = calltest::connect(true);
    auto b = calltest::connect(false);
    // One connection is cached and the other is not, and they call different functions. Both must
    // hand back the same text pointer, and it must be marked lasting.
    const zovcall::Outcome first = a->call(zov::Function::zip_name, zovcall::Value::of_text("12345"));
    const zovcall::Outcome second = b->call(zov::Function::state_name, zovcall::Value::of_text("ny"));
    ASSERT_EQ(first.result, zovcall::Result::answered);
    EXPECT_TRUE(first.lasting);
    EXPECT_EQ(first.text, second.text);
    EXPECT_STREQ(first.text, "New York");
}

TEST(CallRule, TextsReadAsNumbers) {
    const std::pair<const char*, double> numbers[] = {
        {"36", 36}, {" 36 ", 36}, {"\t6\t", 6}, {"+6", 6}, {"-1", -1}, {"6.5e1", 65}, {"501.7", 501.7}, {"-0", -0.0},
    };
    // Leading and trailing blanks and tabs are allowed, and exponents and a sign are accepted.
    for (const auto& [text, value] : numbers) EXPECT_EQ(zovcall::number_from_text(text), value) << text;
    for (const char* text : {"", "  ", "abc", "6a", "1,0", "0x10", "nan", "+", "+-1", "--1"}) {
        double value = zovcall::number_from_text(text);
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        // Each rejected text must give one exact bit pattern, so the value is compared by its bits
        // rather than with ==.
        EXPECT_EQ(bits, 0xFFFFD10000000000u) << text;
    }
}

TEST(CallRule, NumbersAsTheirShortestText) {
    const std::pair<double, const char*> numbers[] = {
        {36, "36"},   {-2, "-2"},   {-0.0, "0"},   {2.5, "2.5"},
        {0.1, "0.1"}, {1e20, "1e+20"}, {123456789012, "123456789012"},
        {std::numeric_limits<double>::quiet_NaN(), ""}, {std::numeric_limits<double>::infinity(), ""},
    };
    // NaN and infinity give an empty text, and -0 gives "0".
    for (const auto& [value, text] : numbers) EXPECT_EQ(zovcall::text_from_number(value), text) << value;
}

TEST(CallRule, FunctionNamesIgnoreCase) {
    const std::pair<const char*, bool> names[] = {
        {"zip_state", true}, {"ZIP_State", true}, {"fips_name_upper", true}, {"zip_state ", false},
        {"zip", false},      {"", false},         {"zov_status", false},
    };
    // A trailing blank, a prefix and the extension's own zov_status are all rejected; only case is
    // ignored.
    for (const auto& [name, known] : names) {
        zov::Function f;
        EXPECT_EQ(zovcall::function_from_name(name, &f), known) << name;
    }
}

}  // namespace
