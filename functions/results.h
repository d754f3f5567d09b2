// How the conversion functions fill a result: one place for the width rule,
// the blank fill and the upper-casing of names.
#pragma once

#include <cstdint>
#include <cstring>

#include "module/records.h"
#include "reference/derived_tables.h"
#include "reference/tables.h"

namespace zov {

// The most bytes a name result and a postal-code result may have.
inline constexpr int32_t NAME_RESULT_WIDTH = 20;
inline constexpr int32_t POSTAL_RESULT_WIDTH = 2;
static_assert(NAME_RESULT_WIDTH == NAME_MAX_LENGTH, "a full-width name result is a blank-filled name entry");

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

// Stores the 20 bytes of a blank-filled name, each through the host's
// upper-case table, or copies them and has text_upcase upper-case them when
// the host's character set asks for that. Tables are read at the call.
// Returns 0.
int32_t put_upper_name(uint8_t* buffer, const char* blank_filled);

// put_text_result for a name of FIPS code fips (1 to 95): its StateNameTable
// entry, cut to a narrow width.
int32_t put_narrow_name(CharResult* result, int32_t fips, bool upper_case);

// Writes the name of FIPS code fips (1 to 95) as the result, as
// put_text_result does with its StateNameTable entry. At full width the
// blank-filled entry is stored as it is, or each byte through the host's
// upper-casing; a narrower result takes the general way.
inline int32_t put_name_of_fips(CharResult* result, int32_t fips, bool upper_case) {
    if (result->capacity < NAME_RESULT_WIDTH) return put_narrow_name(result, fips, upper_case);
    result->length = NAME_RESULT_WIDTH;
    const char* blank_filled = BlankFilledNames.names[static_cast<size_t>(fips) - 1];
    if (upper_case) return put_upper_name(result->buffer, blank_filled);
    std::memcpy(result->buffer, blank_filled, NAME_RESULT_WIDTH);
    return 0;
}

// Writes a two-byte postal code as the result, cut to the capacity.
inline int32_t put_postal_entry(CharResult* result, const char* entry) {
    if (result->capacity >= POSTAL_RESULT_WIDTH) {
        result->length = POSTAL_RESULT_WIDTH;
        std::memcpy(result->buffer, entry, POSTAL_RESULT_WIDTH);
        return 0;
    }
    const int32_t width = result_width(result, POSTAL_RESULT_WIDTH);
    result->length = width;
    if (width == 1) result->buffer[0] = static_cast<uint8_t>(entry[0]);
    return 0;
}

// A failed text result: length 0, buffer untouched; returns status.
inline int32_t fail_text_result(CharResult* result, int32_t status) {
    result->length = 0;
    return status;
}

}  // namespace zov
