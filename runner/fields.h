// How zovrun writes a status as a field. (Fields become arguments, and
// results fields, by the call layer's rule: adapters/call/call.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runner/csv.h"

namespace zovrun {

// A status as 0x followed by eight hexadecimal digits: 0x0001D804.
std::string format_status(int32_t status);
void append_status(std::string& out, int32_t status);
// The same as a field, quoted by quoter's rule: a delimiter x, a digit or
// one of A to F appears in a status.
void append_status(std::string& out, int32_t status, const FieldQuoter& quoter);

}  // namespace zovrun
