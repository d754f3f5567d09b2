// The answer cache gives what uncached calls give: for every argument it
// keeps (every ZIP 0..99999 as a number and as five-digit text, every pair of
// bytes for the postal-code functions, every whole FIPS code 0..99), filled
// and then read, under the usual host tables and under hosts whose character
// tables are odd.
//
// ZOV_EQUIVALENCE_STRIDE=N in the environment takes every Nth ZIP and pair
// only, for runs under valgrind; the other runs take them all.
#include <cstdlib>
#include <string>

#include "tests/call/call_support.h"

namespace {

using zov::Function;

struct Host {
    const char* name;
    void (*apply)(refhost::Session& session);
};

const Host HOSTS[] = {
    {"usual tables", [](refhost::Session&) {}},
    // Upper-case by a table that turns a into z and b into y, blanks into
    // dots; nine and the letter O count as digits, five does not.
    {"odd tables",
     [](refhost::Session& session) {
         for (int c = 'a'; c <= 'z'; ++c) session.upcase_table[c] = static_cast<uint8_t>('Z' - (c - 'a'));
         session.upcase_table[' '] = '.';
         session.char_class['5'] = 0;
         session.char_class['O'] = zov::CLASS_DIGIT;
     }},
    // Upper-case through the host's service rather than its table.
    {"host upper-casing", [](refhost::Session& session) { session.set_charset(true); }},
};

// Both connections' sessions started and given the host's tables.
void prepare(zovcall::Connection& connection, const Host& host) {
    std::string error;
    refhost::Session* session = connection.session(&error);
    ASSERT_NE(session, nullptr) << error;
    host.apply(*session);
}

int stride() {
    const char* text = std::getenv("ZOV_EQUIVALENCE_STRIDE");
    const int value = text != nullptr ? std::atoi(text) : 1;
    return value > 1 ? value : 1;
}

std::string five_digits(int zip) {
    char text[8];
    std::snprintf(text, sizeof text, "%05d", zip);
    return text;
}

TEST(CallCache, GivesWhatUncachedCallsGive) {
    for (const Host& host : HOSTS) {
        SCOPED_TRACE(host.name);
        auto cached = calltest::connect(true);
        auto plain = calltest::connect(false);
        ASSERT_TRUE(cached && plain);
        prepare(*cached, host);
        prepare(*plain, host);
        size_t differences = 0;
        auto check = [&](Function f, const zovcall::Value& value, const std::string& argument) {
            const std::string expected = calltest::shown(plain->call(f, value));
            const std::string filled = calltest::shown(cached->call(f, value));
            const std::string read = calltest::shown(cached->call(f, value));
            if (filled == expected && read == expected) return;
            if (++differences <= 20) {
                ADD_FAILURE() << zov::function_info(f).name << "(" << argument << "): uncached " << expected
                              << ", filled " << filled << ", read " << read;
            }
        };
        for (const zov::FunctionInfo& info : zov::FUNCTION_LIST) {
            switch (info.argument) {
            case zov::ArgumentKind::zip:
                for (int zip = 0; zip <= 99999; zip += stride()) {
                    check(info.function, zovcall::Value::of_number(zip), std::to_string(zip));
                    const std::string text = five_digits(zip);
                    check(info.function, zovcall::Value::of_text(text), "'" + text + "'");
                }
                break;
            case zov::ArgumentKind::text:
                for (int pair = 0; pair < 65536; pair += stride()) {
                    const char bytes[2] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
                    check(info.function, zovcall::Value::of_text(bytes, 2), "pair " + std::to_string(pair));
                }
                break;
            case zov::ArgumentKind::number:
                for (int code = 0; code <= 99; ++code) {
                    check(info.function, zovcall::Value::of_number(code), std::to_string(code));
                }
                break;
            }
        }
        EXPECT_EQ(differences, 0u);
    }
}

// A number that is not whole, -0 and numbers past the kept range go to the
// module every time and answer as it does.
TEST(CallCache, ArgumentsItDoesNotKeepStillAnswer) {
    auto connection = calltest::connect(true);
    const std::pair<double, const char*> zips[] = {
        {501.9, "0x00000000 NY"}, {-0.0, "0x0001D804"}, {100000, "0x0001D804"}, {99999.5, "0x0001D804"},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& [number, expected] : zips) {
            EXPECT_EQ(calltest::shown(connection->call(Function::zip_state, zovcall::Value::of_number(number))),
                      expected)
                << number;
        }
    }
}

}  // namespace
