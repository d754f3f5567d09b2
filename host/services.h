// The module's entries into the host's services. Each marks its vector as used
// in the host's use-flag bytes and passes its arguments unchanged to its slot;
// there is no other route into the host.
#pragma once

#include <cstdint>

#include "host/dataset_records.h"
#include "host/statuses.h"

namespace zov {

#define ZOV_SERVICE(name, vector, slot, params, args) int32_t name params;
#include "host/services.def"
#undef ZOV_SERVICE

}  // namespace zov
