// The routines the host calls by address: the two exports and the factory.
#pragma once

#include <cstdint>

#include "host/host_context.h"
#include "module/image.h"

#if defined(_WIN32)
#define ZOV_EXPORT __declspec(dllexport)
#else
#define ZOV_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Keeps the host's context for the life of the module; returns the image
// information. The second argument is the host's and is not used.
ZOV_EXPORT const zov::ImageInformation* mcn_main(zov::HostContext* context, uint64_t unused);

// Copies the 208-byte version-control record into buffer; returns 0. Usable
// before mcn_main.
ZOV_EXPORT int64_t hxvercn1(void* buffer);

}

namespace zov {

// Builds the function table in memory from the host's table allocator; null
// when the allocator refuses. Whatever arguments the host passes are ignored.
FunctionTable* create_function_table();

}  // namespace zov
