#include "runner/fields.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zovrun {

std::string format_status(int32_t status) {
    std::string text;
    append_status(text, status);
    return text;
}

void append_status(std::string& out, int32_t status) {
    char text[10] = {'0', 'x'};
    auto bits = static_cast<uint32_t>(status);
    for (int i = 9; i >= 2; --i, bits >>= 4) text[i] = "0123456789ABCDEF"[bits & 0xF];
    out.append(text, sizeof text);
}

}  // namespace zovrun
