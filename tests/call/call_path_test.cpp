// The runner's call path (refhost::CallSite: the frame filled once, the
// argument passed in place) gives what the plain path (Session::call, every
// call in a fresh frame with its argument copied) gives: for every function,
// over arguments of every shape, numbers and texts, and several capacities.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/refhost.h"
#include "support/module_fixture.h"

namespace {

using refhost::Function;

class CallSite : public zovtest::ModuleTest {};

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

TEST_F(CallSite, GivesWhatThePlainCallGives) {
    const std::vector<std::string> texts = text_arguments();
    const std::vector<double> numbers = number_arguments();
    for (size_t f = 0; f < refhost::FUNCTION_NAMES.size(); ++f) {
        const auto function = static_cast<Function>(f);
        for (int64_t capacity : {0, 1, 2, 20, 200}) {
            SCOPED_TRACE(std::string(refhost::FUNCTION_NAMES[f]) + " capacity " + std::to_string(capacity));
            refhost::CallSite site(*session, function, capacity);
            refhost::CallOptions plain;
            plain.capacity = capacity;
            auto compare = [&](const refhost::CallSite::Result& fast, const refhost::CallResult& slow,
                               const std::string& argument) {
                EXPECT_EQ(fast.status, slow.status) << argument;
                EXPECT_TRUE(fast.guards_intact) << argument;
                EXPECT_EQ(fast.guards_intact, slow.guards_intact) << argument;
                if (refhost::returns_number(function)) {
                    EXPECT_EQ(bits_of(fast.number), slow.number_bits) << argument;
                } else {
                    EXPECT_EQ(fast.length, slow.length) << argument;
                    EXPECT_EQ(std::string(fast.text), slow.text) << argument;
                }
            };
            // As the host passes them: FIPS codes as numbers, postal codes
            // as text, ZIP codes as either.
            const std::string_view name = refhost::FUNCTION_NAMES[f];
            if (name.substr(0, 4) != "fips") {
                for (const std::string& text : texts) {
                    compare(site.call_text(text), session->call_text(function, text, plain), "text \"" + text + "\"");
                }
            }
            if (name.substr(0, 5) != "state") {
                for (double number : numbers) {
                    compare(site.call_number(number), session->call_number(function, number, plain),
                            "number " + std::to_string(number));
                }
            }
            EXPECT_FALSE(session->aborted);
        }
    }
}

}  // namespace
