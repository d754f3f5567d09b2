// The statuses that cross the seam between the host and the module, defined
// once for both sides: the module returns its own to the host (a function's
// status, the status it logs), and tests the host's that it names; the
// reference host serves the host's and renders both in its log.
#pragma once

#include <cstdint>

namespace zov {

// The host's: registry_find found no object of that name.
inline constexpr int32_t STATUS_NOT_FOUND_REGISTRY = static_cast<int32_t>(0x80008026u);

// The ten functions': a missing numeric argument, and any other argument that
// gives no answer.
inline constexpr int32_t STATUS_MISSING_ARG = 0x1D801;
inline constexpr int32_t STATUS_INVALID_ARG = 0x1D804;

// The military ZIP fallback's: the data set has no such ZIP; the host refused
// the memory the fallback's records need.
inline constexpr int32_t STATUS_ZIP_NOT_FOUND = static_cast<int32_t>(0x8001D802u);
inline constexpr int32_t STATUS_NO_MEMORY = static_cast<int32_t>(0x8001D811u);

}  // namespace zov
