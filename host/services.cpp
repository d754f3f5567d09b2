/*
 * Defines every service entry listed in host/services.def with one shared body.
 */
#include "host/services.h"

#include "host/host_context.h"

namespace zov {

// Each entry reads host_context(), so it works only after mcn_main has kept the context. The cast
// gives the slot's routine the entry's own parameter list and int32_t result.
#define ZOV_SERVICE(name, vector, slot, params, args)                             \
    int32_t name params {                                                         \
        const HostContext* context = host_context();                              \
        context->use_flags[vector] = 1;                                           \
        using Routine = int32_t(*) params;                                        \
        return reinterpret_cast<Routine>(context->vectors[vector][slot]) args;    \
    }
#include "host/services.def"
#undef ZOV_SERVICE

}  // namespace zov
