#include "functions/results.h"

#include <cstring>

#include "host/host_context.h"
#include "host/services.h"
#include "reference/text_utils.h"

namespace zov {

namespace {

// Turns every NUL byte of word into a blank, other bytes unchanged.
template <typename Word>
Word nuls_to_blanks(Word word) {
    constexpr Word LOW7 = static_cast<Word>(0x7F7F7F7F7F7F7F7Full);
    const Word zero_high_bits = ~(((word & LOW7) + LOW7) | word | LOW7);  // 0x80 in each NUL byte
    return word | ((zero_high_bits >> 7) * 0x20);
}

// The host's character set asks for its own upper-casing service.
bool host_upcases(const HostContext* context) {
    return context->charset != nullptr && context->charset->host_upcase != 0;
}

void upcase_through_table(const HostContext* context, uint8_t* bytes, int32_t width) {
    const uint8_t* upcase = context->upcase_table;
    for (int32_t i = 0; i < width; ++i) bytes[i] = upcase[bytes[i]];
}

}  // namespace

void upcase_result(uint8_t* buffer, int32_t width) {
    const HostContext* context = host_context();
    if (host_upcases(context)) {
        text_upcase(buffer, width);  // trusted: its status is not examined
        return;
    }
    upcase_through_table(context, buffer, width);
}

int32_t put_text_result(CharResult* result, const char* text, int32_t length, int32_t limit, bool upper_case) {
    const int32_t width = result_width(result, limit);
    result->length = width;
    copy_blank_fill(reinterpret_cast<const uint8_t*>(text), length, result->buffer, width);
    if (upper_case) upcase_result(result->buffer, width);
    return 0;
}

int32_t put_name_entry(CharResult* result, const char* entry, bool upper_case) {
    const int32_t width = result_width(result, NAME_RESULT_WIDTH);
    if (width != NAME_RESULT_WIDTH) {
        return put_text_result(result, entry, static_cast<int32_t>(std::strlen(entry)), NAME_RESULT_WIDTH, upper_case);
    }
    // A name entry is NUL-padded beyond its text: its first 20 bytes with the
    // NULs turned into blanks are the blank-filled result, built and
    // upper-cased in a local window and stored once.
    result->length = width;
    uint8_t window[NAME_RESULT_WIDTH];
    uint64_t first, second;
    uint32_t last;
    std::memcpy(&first, entry, 8);
    std::memcpy(&second, entry + 8, 8);
    std::memcpy(&last, entry + 16, 4);
    first = nuls_to_blanks(first);
    second = nuls_to_blanks(second);
    last = nuls_to_blanks(last);
    std::memcpy(window, &first, 8);
    std::memcpy(window + 8, &second, 8);
    std::memcpy(window + 16, &last, 4);
    const HostContext* context = host_context();
    const bool by_table = upper_case && !host_upcases(context);
    if (by_table) upcase_through_table(context, window, NAME_RESULT_WIDTH);
    std::memcpy(result->buffer, window, NAME_RESULT_WIDTH);
    if (upper_case && !by_table) text_upcase(result->buffer, NAME_RESULT_WIDTH);
    return 0;
}

}  // namespace zov
