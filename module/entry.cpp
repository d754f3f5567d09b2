#include "module/entry.h"

#include <cstring>

namespace zov {
namespace {

// The module's only mutable state: the last context mcn_main received.
const HostContext* kept_context = nullptr;

}  // namespace

const HostContext* host_context() { return kept_context; }

}  // namespace zov

extern "C" const zov::ImageInformation* mcn_main(zov::HostContext* context, uint64_t) {
    zov::kept_context = context;
    return &zov::module_image.image;
}

extern "C" int64_t hxvercn1(void* buffer) {
    std::memcpy(buffer, &zov::module_image.version, sizeof(zov::VersionControlRecord));
    return 0;
}

#if defined(_WIN32)
// The library's entry routine: success for every notification, nothing else.
extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
#endif
