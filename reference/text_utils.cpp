#include "reference/text_utils.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zov {
namespace {

constexpr uint8_t BLANK = ' ';
constexpr uint64_t BLANK_WORD = 0x2020202020202020u;
constexpr int64_t WORD = 8;

// Eight bytes from any address; memcpy keeps unaligned reads defined.
uint64_t load_word(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The index of the first non-blank byte in [from, to), or -1. Runs of eight
// blanks are passed over with one comparison.
int64_t first_non_blank(const uint8_t* text, int64_t from, int64_t to) {
    int64_t k = from;
    while (k + WORD <= to && load_word(text + k) == BLANK_WORD) k += WORD;
    for (; k < to; ++k) {
        if (text[k] != BLANK) return k;
    }
    return -1;
}

}  // namespace

int32_t ceil_log2(uint32_t n) {
    // Above 2^31 the doubling of a 32-bit power wraps to 0 and never reaches
    // n, so the count runs to its limit of 63.
    if (n > 0x80000000u) return 63;
    if (n <= 1) return 0;
    return static_cast<int32_t>(std::bit_width(n - 1));
}

int32_t copy_blank_fill(const uint8_t* source, int32_t source_length, uint8_t* destination, int32_t width) {
    const bool nul_mode = width < 0;
    const int32_t usable = nul_mode ? ~width : width;
    int32_t copied = 0;
    if (source != nullptr) {
        copied = std::min(std::max(source_length, 0), usable);
        if (copied > 0) std::memmove(destination, source, static_cast<size_t>(copied));  // may overlap
    }
    if (nul_mode) {
        destination[copied] = '\0';
    } else if (usable > copied) {
        std::memset(destination + copied, BLANK, static_cast<size_t>(usable - copied));
    }
    return copied;
}

uint64_t trimmed_length(const uint8_t* text, uint64_t length) {
    if (text == nullptr) return 0;
    while (length >= WORD && load_word(text + length - WORD) == BLANK_WORD) length -= WORD;
    while (length > 0 && text[length - 1] == BLANK) --length;
    return length;
}

int64_t compare_blank_padded(const uint8_t* a, int64_t length_a, const uint8_t* b, int64_t length_b) {
    // A null text is an empty one; a negative length is taken as 0.
    if (a == nullptr || length_a < 0) length_a = 0;
    if (b == nullptr || length_b < 0) length_b = 0;
    const int64_t common = std::min(length_a, length_b);

    int64_t k = 0;
    while (k + WORD <= common && load_word(a + k) == load_word(b + k)) k += WORD;
    for (; k < common; ++k) {
        if (a[k] != b[k]) return a[k] < b[k] ? -(k + 1) : k + 1;
    }

    // The longer text's rest is compared with the blanks the shorter is
    // padded with.
    if (length_a > common) {
        const int64_t at = first_non_blank(a, common, length_a);
        if (at < 0) return 0;
        return a[at] < BLANK ? -(at + 1) : at + 1;
    }
    if (length_b > common) {
        const int64_t at = first_non_blank(b, common, length_b);
        if (at < 0) return 0;
        return b[at] > BLANK ? -(at + 1) : at + 1;
    }
    return 0;
}

}  // namespace zov
