// Connections to the module built beside the test program, and answers
// printed the way the cases table writes them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "adapters/call/call.h"
#include "refhost/refhost.h"

namespace calltest {

// Opens a connection with the given cache setting, result capacity, data library and module. If
// opening fails, it records a non-fatal test failure showing the error text and returns null, so
// callers still have to check the pointer.
inline std::unique_ptr<zovcall::Connection> connect(bool cache = true, int64_t capacity = 200,
                                                    std::string library = refhost::default_library_root(),
                                                    std::string module = refhost::default_module_path()) {
    zovcall::ConnectionOptions options;
    options.module_path = std::move(module);
    options.library = std::move(library);
    options.capacity = capacity;
    options.cache = cache;
    std::string error;
    std::unique_ptr<zovcall::Connection> connection = zovcall::Connection::open(options, &error);
    EXPECT_NE(connection, nullptr) << error;
    return connection;
}

// "null", or the status in hexadecimal and the answer: "0x00000000 NY".
inline std::string shown(const zovcall::Outcome& outcome) {
    if (outcome.result == zovcall::Result::null) return "null";
    if (outcome.result == zovcall::Result::failed) return std::string("failed: ") + outcome.message;
    char status[16];
    // The status is cast to unsigned so that a negative status prints as eight hex digits, such as
    // 0x8001D802.
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(outcome.status));
    std::string text = status;
    // An outcome that is neither null, failed nor answered shows its status alone, such as
    // "0x0001D804".
    if (outcome.result != zovcall::Result::answered) return text;
    if (!outcome.is_number) return text + " " + std::string(outcome.text, outcome.length);
    char number[32];
    // Whole numbers below 1e15 in magnitude print as integers, so 99 gives "99". Fractions, larger
    // values, infinities and NaN go to %.17g instead.
    if (outcome.number == std::trunc(outcome.number) && std::fabs(outcome.number) < 1e15) {
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(outcome.number));
    } else {
        std::snprintf(number, sizeof number, "%.17g", outcome.number);
    }
    return text + " " + number;
}

}  // namespace calltest
