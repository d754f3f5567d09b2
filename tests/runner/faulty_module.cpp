// A module whose functions break their result contract, so that the runner's
// check of every call can be seen to work: fips_name writes one byte past its
// result's capacity, state_name reports a length beyond it. The other
// functions fail as a correct module would.
#include <cstring>

#include "module/entry.h"
#include "module/records.h"

namespace {

int32_t write_past_capacity(zov::ArgumentList*, zov::CharResult* result) {
    std::memset(result->buffer, 'X', static_cast<size_t>(result->capacity) + 1);
    result->length = result->capacity;
    return 0;
}

int32_t length_beyond_capacity(zov::ArgumentList*, zov::CharResult* result) {
    result->length = result->capacity + 5;
    return 0;
}

int32_t fail_text(zov::ArgumentList*, zov::CharResult* result) {
    result->length = 0;
    return 0x1D804;
}

int32_t fail_number(zov::ArgumentList*, double* result) {
    const uint64_t missing = 0xFFFFD10000000000u;
    std::memcpy(result, &missing, sizeof missing);
    return 0x1D804;
}

zov::FunctionTable table = {{}, fail_text, write_past_capacity, fail_text, fail_number, fail_text,
                            length_beyond_capacity, fail_number, fail_text, fail_text, fail_text};

zov::FunctionTable* factory() { return &table; }

const zov::ModuleDescriptor descriptor = {{0, 0, 0xFF, 0xFF}, 1024, 1024, "faulty", factory, 1, 0, 0, 15};

zov::ImageInformation image = {};

}  // namespace

extern "C" const zov::ImageInformation* mcn_main(zov::HostContext*, uint64_t) {
    std::memcpy(image.eye_catcher, "ZOV_Image_Information=", 22);
    std::memcpy(image.release, "0.00", 4);
    image.module_list[0] = &descriptor;
    image.module_list_address = image.module_list;
    return &image;
}

extern "C" int64_t hxvercn1(void* buffer) {
    std::memset(buffer, 0, sizeof(zov::VersionControlRecord));
    return 0;
}
