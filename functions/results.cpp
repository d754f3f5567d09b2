#include "functions/results.h"

#include "host/host_context.h"
#include "host/services.h"
#include "reference/text_utils.h"

namespace zov {

void upcase_result(uint8_t* buffer, int32_t width) {
    const HostContext* context = host_context();
    if (context->charset != nullptr && context->charset->host_upcase != 0) {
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

}  // namespace zov
