/*
 * Renders a 32-bit status as ten characters, 0x and eight upper-case hexadecimal digits, returned
 * as a string, appended raw, or appended through a FieldQuoter.
 */
#include "runner/fields.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zovrun {
namespace {

constexpr size_t STATUS_SIZE = 10;  // 0x and eight digits

void status_text(int32_t status, char (&text)[STATUS_SIZE]) {
    text[0] = '0';
    text[1] = 'x';
    auto bits = static_cast<uint32_t>(status);
    // Fills from the last digit back, four bits a step: -1 gives 0xFFFFFFFF. No terminator is
    // written; callers append exactly STATUS_SIZE bytes.
    for (size_t i = STATUS_SIZE - 1; i >= 2; --i, bits >>= 4) text[i] = "0123456789ABCDEF"[bits & 0xF];
}

}  // namespace

std::string format_status(int32_t status) {
    std::string text;
    append_status(text, status);
    return text;
}

void append_status(std::string& out, int32_t status) {
    char text[STATUS_SIZE];
    status_text(status, text);
    out.append(text, sizeof text);
}

void append_status(std::string& out, int32_t status, const FieldQuoter& quoter) {
    char text[STATUS_SIZE];
    status_text(status, text);
    quoter.append(out, std::string_view(text, sizeof text));
}

}  // namespace zovrun
