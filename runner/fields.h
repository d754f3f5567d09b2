// How zovrun turns CSV fields into function arguments and results into fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zovrun {

// The host's missing numeric value.
inline constexpr uint64_t MISSING_BITS = 0xFFFFD10000000000u;
double missing_value();

// A decimal number (blanks around it, an optional sign, a fraction and an
// exponent allowed); anything else, and a NaN, is the missing value.
double parse_number(std::string_view field);

// An integral value as an integer ("36", "-2"), any other as the shortest
// text that reads back to the same double; a NaN as "".
std::string format_number(double value);

// A status as 0x followed by eight hexadecimal digits: 0x0001D804.
std::string format_status(int32_t status);
void append_status(std::string& out, int32_t status);

// text without its trailing blanks.
std::string_view trim_trailing_blanks(std::string_view text);

}  // namespace zovrun
