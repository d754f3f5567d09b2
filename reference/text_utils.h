// Small routines on fixed-length, blank-padded byte texts and on integers,
// shared by the conversion functions and the military ZIP set-up. A text is a
// pointer and a length, not NUL-terminated unless stated; the blank is 0x20
// and nothing else; bytes compare as unsigned. All are pure: they touch only
// the memory they are handed, keep no state, allocate nothing and never call
// the host. Every length must describe readable (for a destination, writable)
// memory.
#pragma once

#include <cstdint>
#include <cstring>

namespace zov {

// The smallest e with 2^e >= n: 0 for n of 0 or 1, 1 to 31 for n up to 2^31,
// and 63 for any n above 2^31.
int32_t ceil_log2(uint32_t n);

// Width 0 or more: writes exactly width bytes, min(source_length, width) of
// the source and blanks after them (all blanks for a null source).
// Negative width: the usable width is ~width (-1 gives 0); copies
// min(source_length, ~width) bytes and a NUL after them, no blanks (a null
// source gives just the NUL). Returns the number of source bytes copied.
// Source and destination may overlap.
int32_t copy_blank_fill(const uint8_t* source, int32_t source_length, uint8_t* destination, int32_t width);

// The length without trailing blanks; 0 for a null, empty or all-blank text.
uint64_t trimmed_length(const uint8_t* text, uint64_t length);

// The first and the last sizeof(Word) bytes of a text of at least that many
// are blanks: two loads, which overlap when the text is shorter than two words.
template <typename Word>
bool first_and_last_blank(const uint8_t* text, uint64_t length) {
    constexpr auto BLANKS = static_cast<Word>(0x2020202020202020u);
    Word head;
    Word tail;
    std::memcpy(&head, text, sizeof head);
    std::memcpy(&tail, text + length - sizeof tail, sizeof tail);
    return head == BLANKS && tail == BLANKS;
}

// True when each of the length bytes is a blank, as trimmed_length(text,
// length) == 0 for a text that is not null: for the few bytes that may follow
// a code. Up to 16 bytes are examined by two loads that overlap when they
// must, with no loop; a longer text goes through trimmed_length.
inline bool all_blanks(const uint8_t* text, uint64_t length) {
    if (length < 4) {
        // 0 to 3 bytes: the first, the middle one and the last.
        return length == 0 || (text[0] == ' ' && text[length / 2] == ' ' && text[length - 1] == ' ');
    }
    if (length <= 8) return first_and_last_blank<uint32_t>(text, length);
    if (length <= 16) return first_and_last_blank<uint64_t>(text, length);
    return trimmed_length(text, length) == 0;
}

// Compares two texts as if the shorter were blank-padded to the longer: 0
// when equal, else the 1-based position of the first difference, negative
// when a is the smaller there. A null text counts as empty.
int64_t compare_blank_padded(const uint8_t* a, int64_t length_a, const uint8_t* b, int64_t length_b);

}  // namespace zov
