// The call layer's path (the frame filled once, the argument passed in place,
// the blank fill cut off, answers kept) gives what the plain path
// (Session::call, every call in a fresh frame with its argument copied)
// gives: for every function, over arguments of every shape, numbers and
// texts, and several capacities, with the cache on and off.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/module_fixture.h"
#include "tests/call/call_support.h"

namespace {

using refhost::Function;

class CallPath : public zovtest::ModuleTest {};

std::vector<std::string> text_arguments() {
    std::vector<std::string> texts = {
        "",      " ",          "12345",      "12345-6789", "123456789", "96577",  "96598-0012", "09001",
        "00501", "00400",      "99999",      "ABCDE",      "1234",      "1234x",  "99999-12",   "12345 6789",
        "tx",    "TX",         "gq",         "GQ ",        " tx",       "txx",    "zz",         "D",
        "36",    "6",          "New York",   "\xC3\xA9t",  "\t1",       "12345 ",
    };
    for (int code = -2; code <= 100; code += 7) texts.push_back(std::to_string(code));
    return texts;
}

std::vector<double> number_arguments() {
    std::vector<double> numbers = {-1,    0,     0.5,   6.9,   95,    96,     401,
                                   501,   501.7, 12345, 96577, 96598, 99999,  100000,
                                   -0.0,  1e300, std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN()};
    for (int code = 1; code <= 100; code += 3) numbers.push_back(code);
    double missing;
    const uint64_t bits = 0xFFFFD10000000000u;
    std::memcpy(&missing, &bits, sizeof missing);
    numbers.push_back(missing);
    return numbers;
}

uint64_t bits_of(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string without_blank_fill(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

TEST_F(CallPath, GivesWhatThePlainCallGives) {
    const std::vector<std::string> texts = text_arguments();
    const std::vector<double> numbers = number_arguments();
    for (const zov::FunctionInfo& info : zov::FUNCTION_LIST) {
        const Function function = info.function;
        for (int64_t capacity : {0, 1, 2, 20, 200}) {
            for (bool cache : {false, true}) {
                SCOPED_TRACE(std::string(info.name) + " capacity " + std::to_string(capacity) + " cache " +
                             std::to_string(cache));
                auto connection = calltest::connect(cache, capacity);
                ASSERT_NE(connection, nullptr);
                refhost::CallOptions plain;
                plain.capacity = capacity;
                // The plain path calls with the fixture's session bound; the
                // layer binds its own again.
                auto plain_text = [&](const std::string& text) {
                    session->bind();
                    return session->call_text(function, text, plain);
                };
                auto plain_number = [&](double number) {
                    session->bind();
                    return session->call_number(function, number, plain);
                };
                auto compare = [&](const zovcall::Outcome& layer, const refhost::CallResult& slow,
                                   const std::string& argument) {
                    ASSERT_TRUE(slow.guards_intact) << argument;
                    ASSERT_NE(layer.result, zovcall::Result::failed) << argument << ": " << layer.message;
                    EXPECT_EQ(layer.status, slow.status) << argument;
                    EXPECT_EQ(layer.result == zovcall::Result::answered, slow.status == 0) << argument;
                    if (slow.status != 0) return;
                    if (info.result == zov::ResultKind::number) {
                        EXPECT_EQ(bits_of(layer.number), slow.number_bits) << argument;
                    } else {
                        EXPECT_EQ(std::string(layer.text, layer.length), without_blank_fill(slow.text)) << argument;
                    }
                };
                // As the host passes them: FIPS codes as numbers, postal codes
                // as text, ZIP codes as either; twice, for the cache.
                for (int round = 0; round < 2; ++round) {
                    if (info.argument != zov::ArgumentKind::number) {
                        for (const std::string& text : texts) {
                            compare(connection->call(function, zovcall::Value::of_text(text)),
                                    plain_text(text), "text \"" + text + "\"");
                        }
                    }
                    if (info.argument != zov::ArgumentKind::text) {
                        for (double number : numbers) {
                            compare(connection->call(function, zovcall::Value::of_number(number)),
                                    plain_number(number), "number " + std::to_string(number));
                        }
                    }
                }
                EXPECT_FALSE(session->aborted);
            }
        }
    }
}

}  // namespace
