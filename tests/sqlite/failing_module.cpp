// A module that fails in every way the extension must turn into an SQL error
// rather than a crash: zip_state logs a text and calls the host's abort
// service, zip_name logs a text as a failed set-up does, fips_name writes one
// byte past its result's capacity, state_name reports a length beyond it.
// The other functions fail as a correct module would.
#include <cstring>

#include "host/host_context.h"
#include "module/entry.h"
#include "module/records.h"

namespace {

const zov::HostContext* kept = nullptr;

int32_t message_text(const char* text) {
    using Routine = int32_t (*)(const char*);
    return reinterpret_cast<Routine>(kept->vectors[39][89])(text);
}

int32_t abort_with_message(zov::ArgumentList*, zov::CharResult* result) {
    message_text("The failing module gives up.");
    reinterpret_cast<int32_t (*)(int32_t, int32_t)>(kept->vectors[39][4])(1012, 0);
    result->length = 0;
    return 0x1D804;
}

int32_t log_and_fail(zov::ArgumentList*, zov::CharResult* result) {
    message_text("%3zThe failing module had a problem.");
    result->length = 0;
    return 0x1D804;
}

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

zov::FunctionTable table = {{},
                            fail_text,               // fips_name_upper
                            write_past_capacity,     // fips_name
                            fail_text,               // fips_state
                            fail_number,             // state_fips
                            fail_text,               // state_name_upper
                            length_beyond_capacity,  // state_name
                            fail_number,             // zip_fips
                            fail_text,               // zip_name_upper
                            log_and_fail,            // zip_name
                            abort_with_message};     // zip_state

zov::FunctionTable* factory() { return &table; }

const zov::ModuleDescriptor descriptor = {{0, 0, 0xFF, 0xFF}, 1024, 1024, "failing", factory, 1, 0, 0, 15};

zov::ImageInformation image = {};

}  // namespace

extern "C" const zov::ImageInformation* mcn_main(zov::HostContext* context, uint64_t) {
    kept = context;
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
