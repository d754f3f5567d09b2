#include "runner/fields.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zovrun {

double missing_value() {
    double value;
    std::memcpy(&value, &MISSING_BITS, sizeof value);
    return value;
}

double parse_number(std::string_view field) {
    size_t begin = field.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return missing_value();
    size_t end = field.find_last_not_of(" \t") + 1;
    std::string_view text = field.substr(begin, end - begin);
    // from_chars takes a minus sign but no plus sign.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size() || std::isnan(value)) {
        return missing_value();
    }
    return value;
}

std::string format_number(double value) {
    if (std::isnan(value)) return {};
    char text[32];
    auto [end, error] = value == std::trunc(value) && std::fabs(value) < 1e15
                            ? std::to_chars(text, text + sizeof text, static_cast<long long>(value))
                            : std::to_chars(text, text + sizeof text, value);
    return std::string(text, error == std::errc() ? end : text);
}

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

std::string_view trim_trailing_blanks(std::string_view text) {
    // Results are blank-filled to their width: eight blanks at a time first.
    constexpr uint64_t BLANKS = 0x2020202020202020u;
    size_t end = text.size();
    for (uint64_t word; end >= 8 && (std::memcpy(&word, text.data() + end - 8, 8), word == BLANKS);) end -= 8;
    while (end > 0 && text[end - 1] == ' ') --end;
    return text.substr(0, end);
}

}  // namespace zovrun
