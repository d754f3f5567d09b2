// The routines behind the reference host's service vectors: one serve_ routine
// per service, taking the current session and the service's own arguments.
#pragma once

#include <cstdint>

#include "host/dataset_records.h"
#include "refhost/refhost.h"

#define ZOV_UNPAREN(...) __VA_ARGS__

namespace refhost {

#define ZOV_SERVICE(name, vector, slot, params, args) \
    int32_t serve_##name(Session& session, ZOV_UNPAREN params);
#include "host/services.def"
#undef ZOV_SERVICE

// Fills the session's vectors with the routes of every service.
void install_service_routes(std::vector<zov::ServiceRoutine*>& vectors);

}  // namespace refhost
