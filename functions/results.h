// How the conversion functions fill a text result: one place for the width
// rule, the blank fill and the upper-casing of names.
#pragma once

#include <cstdint>
#include <cstring>

#include "module/records.h"

namespace zov {

// The most bytes a name result and a postal-code result may have.
inline constexpr int32_t NAME_RESULT_WIDTH = 20;
inline constexpr int32_t POSTAL_RESULT_WIDTH = 2;

// The result's width: the smaller of its capacity and limit. The host never
// passes a negative capacity; one is taken as 0.
inline int32_t result_width(const CharResult* result, int32_t limit) {
    if (result->capacity < 0) return 0;
    return result->capacity < limit ? static_cast<int32_t>(result->capacity) : limit;
}

// Upper-cases the first width bytes of buffer in place: through the host's
// text_upcase service when its character set asks for that, else through the
// host's upper-case table.
void upcase_result(uint8_t* buffer, int32_t width);

// Writes text (length bytes) as the result: cut to, or blank-filled up to,
// result_width(result, limit), which becomes the result length; upper-cased
// when upper_case. Returns 0, the status of a written result.
int32_t put_text_result(CharResult* result, const char* text, int32_t length, int32_t limit, bool upper_case);

// As put_text_result, for a name table entry (its text NUL-padded to at
// least NAME_RESULT_WIDTH bytes): the same bytes, without scanning or filling.
int32_t put_name_entry(CharResult* result, const char* entry, bool upper_case);
// As put_text_result, for a two-byte postal code.
inline int32_t put_postal_entry(CharResult* result, const char* entry) {
    const int32_t width = result_width(result, POSTAL_RESULT_WIDTH);
    result->length = width;
    if (width == 2) {
        std::memcpy(result->buffer, entry, 2);
    } else if (width == 1) {
        result->buffer[0] = static_cast<uint8_t>(entry[0]);
    }
    return 0;
}

// A failed text result: length 0, buffer untouched; returns status.
inline int32_t fail_text_result(CharResult* result, int32_t status) {
    result->length = 0;
    return status;
}

}  // namespace zov
