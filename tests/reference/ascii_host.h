// A minimal host for the lookups: a context with an ASCII character-class
// table (digits marked) and an ASCII upper-case table, handed to the module
// through mcn_main. Tests may swap the class table to see that it is read.
#pragma once

#include <array>
#include <cstdint>

#include "host/host_context.h"
#include "module/entry.h"

namespace zov::testing {

inline std::array<uint8_t, 256> ascii_char_class() {
    std::array<uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = CLASS_DIGIT;
    return table;
}

inline std::array<uint8_t, 256> ascii_upcase() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return table;
}

struct AsciiHost {
    std::array<uint8_t, 256> char_class = ascii_char_class();
    std::array<uint8_t, 256> upcase = ascii_upcase();
    std::array<uint8_t, 256> use_flags{};
    HostContext context{};

    AsciiHost() {
        context.use_flags = use_flags.data();
        context.upcase_table = upcase.data();
        context.char_class = char_class.data();
        mcn_main(&context, 0);
    }
    AsciiHost(const AsciiHost&) = delete;
    AsciiHost& operator=(const AsciiHost&) = delete;
};

}  // namespace zov::testing
