#include "functions/results.h"

#include <cstring>

#include "host/host_context.h"
#include "host/services.h"
#include "reference/text_utils.h"

namespace zov {

namespace {

// The host's character set asks for its own upper-casing service.
bool host_upcases(const HostContext* context) {
    return context->charset != nullptr && context->charset->host_upcase != 0;
}

}  // namespace

void upcase_result(uint8_t* buffer, int32_t width) {
    const HostContext* context = host_context();
    if (host_upcases(context)) {
        text_upcase(buffer, width);  // trusted: its status is not examined
        return;
    }
    const uint8_t* upcase = context->upcase_table;
    for (int32_t i = 0; i < width; ++i) buffer[i] = upcase[buffer[i]];
}

int32_t put_text_result(CharResult* result, const char* text, int32_t length, int32_t limit, bool upper_case) {
    const int32_t width = result_width(result, limit);
    result->length = width;
    copy_blank_fill(reinterpret_cast<const uint8_t*>(text), length, result->buffer, width);
    if (upper_case) upcase_result(result->buffer, width);
    return 0;
}

namespace {

// The blank-filled name copied, then upper-cased by the host's text_upcase.
[[gnu::noinline]] int32_t put_name_host_upcased(uint8_t* buffer, const char* blank_filled) {
    std::memcpy(buffer, blank_filled, NAME_RESULT_WIDTH);
    text_upcase(buffer, NAME_RESULT_WIDTH);  // trusted: its status is not examined
    return 0;
}

}  // namespace

int32_t put_upper_name(uint8_t* buffer, const char* blank_filled) {
    const HostContext* context = host_context();
    if (host_upcases(context)) return put_name_host_upcased(buffer, blank_filled);
    // The same bytes as upper-casing the stored name in place, without
    // reading back what was just stored.
    const uint8_t* upcase = context->upcase_table;
#pragma GCC unroll 20
    for (int32_t i = 0; i < NAME_RESULT_WIDTH; ++i) buffer[i] = upcase[static_cast<uint8_t>(blank_filled[i])];
    return 0;
}

// Out of line: a narrow result is rare, and its strlen call would otherwise
// cost every caller a stack frame.
[[gnu::noinline]] int32_t put_narrow_name(CharResult* result, int32_t fips, bool upper_case) {
    const char* name = StateNameTable[fips - 1];
    return put_text_result(result, name, static_cast<int32_t>(std::strlen(name)), NAME_RESULT_WIDTH, upper_case);
}

}  // namespace zov
