// The text and number utilities: known answers, and the word-at-a-time
// routines against plain byte-by-byte versions over every alignment.
#include "reference/text_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace zov {
namespace {

const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }
const uint8_t* bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

std::string as_string(const std::vector<uint8_t>& buffer) { return {buffer.begin(), buffer.end()}; }

// ---- ceil_log2

int32_t plain_ceil_log2(uint32_t n) {
    int32_t e = 0;
    uint32_t p = 1;
    while (p < n) {
        ++e;
        p *= 2;  // wraps to 0 after 2^31
        if (e == 63) break;
    }
    return e;
}

TEST(CeilLog2, KnownValues) {
    struct Case {
        uint32_t n;
        int32_t expected;
    };
    const Case cases[] = {{0, 0},           {1, 0},           {2, 1},           {3, 2},
                          {1024, 10},       {1025, 11},       {0x80000000u, 31}, {0x80000001u, 63},
                          {0xFFFFFFFFu, 63}};
    for (const Case& c : cases) EXPECT_EQ(c.expected, ceil_log2(c.n)) << c.n;
}

TEST(CeilLog2, MatchesTheDoublingLoop) {
    std::vector<uint32_t> values;
    for (int k = 0; k < 32; ++k) {
        const uint32_t power = 1u << k;
        values.insert(values.end(), {power - 1, power, power + 1});
    }
    std::mt19937 random(7);
    for (int i = 0; i < 100000; ++i) values.push_back(static_cast<uint32_t>(random()));
    for (const uint32_t n : values) ASSERT_EQ(plain_ceil_log2(n), ceil_log2(n)) << n;
}

// ---- copy_blank_fill

TEST(CopyBlankFill, KnownCases) {
    struct Case {
        const char* source;  // null: no source
        int32_t source_length;
        int32_t width;
        int32_t copied;
        std::string written;  // then the guard bytes must be intact
    };
    const Case cases[] = {
        {"Guam", 4, 20, 4, "Guam" + std::string(16, ' ')},
        {"District of Columbia", 20, 5, 5, "Distr"},
        {"District of Columbia", 20, 20, 20, "District of Columbia"},
        {nullptr, 0, 3, 0, "   "},
        {"Guam", 4, 0, 0, ""},
        {"Guam", 0, 2, 0, "  "},
        {"Guam", -5, 2, 0, "  "},  // a negative length copies nothing
        {"Guam", 4, -1, 0, std::string(1, '\0')},
        {"Guam", 4, -4, 3, std::string("Gua\0", 4)},
        {"Guam", 4, -3, 2, std::string("Gu\0", 3)},
        {"Guam", 4, -9, 4, std::string("Guam\0", 5)},  // NUL mode never blank-fills
        {nullptr, 0, -6, 0, std::string(1, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " " + (c.source ? c.source : "(null)"));
        std::vector<uint8_t> buffer(32, 0xEE);
        EXPECT_EQ(c.copied, copy_blank_fill(c.source ? bytes(c.source) : nullptr, c.source_length, buffer.data(), c.width));
        EXPECT_EQ(c.written + std::string(32 - c.written.size(), '\xEE'), as_string(buffer));
    }
}

// Overlapping source and destination give the bytes of a copy through a
// separate buffer, in both directions, in both modes.
TEST(CopyBlankFill, OverlapActsAsASeparateCopy) {
    std::vector<uint8_t> initial(48);
    for (size_t i = 0; i < initial.size(); ++i) initial[i] = static_cast<uint8_t>('a' + i % 26);
    for (int32_t from = 0; from <= 16; ++from) {
        for (int32_t to = 0; to <= 16; ++to) {
            for (int32_t length = 0; length <= 12; ++length) {
                for (int32_t width = -14; width <= 14; ++width) {
                    const std::vector<uint8_t> source(initial.begin() + from, initial.begin() + from + length);
                    std::vector<uint8_t> expected = initial;
                    const int32_t usable = width < 0 ? -width - 1 : width;
                    const int32_t n = std::min(length, usable);
                    std::copy(source.begin(), source.begin() + n, expected.begin() + to);
                    if (width < 0) {
                        expected[to + n] = 0;
                    } else {
                        std::fill(expected.begin() + to + n, expected.begin() + to + width, ' ');
                    }
                    std::vector<uint8_t> actual = initial;
                    ASSERT_EQ(n, copy_blank_fill(actual.data() + from, length, actual.data() + to, width));
                    ASSERT_EQ(expected, actual) << from << " " << to << " " << length << " " << width;
                }
            }
        }
    }
}

// ---- trimmed_length

uint64_t plain_trimmed_length(const uint8_t* text, uint64_t length) {
    if (text == nullptr) return 0;
    while (length > 0 && text[length - 1] == ' ') --length;
    return length;
}

TEST(TrimmedLength, KnownCases) {
    struct Case {
        std::string text;
        uint64_t length;
        uint64_t expected;
    };
    const Case cases[] = {
        {"    ", 4, 0},
        {std::string("AB\0 ", 4), 4, 3},  // a NUL is not a blank
        {"ABC", 0, 0},
        {"AB  ", 2, 2},
        {"\tAB\t ", 5, 4},
        {" A" + std::string(20, ' '), 22, 2},
        {"12345-6789  ", 12, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, trimmed_length(bytes(c.text), c.length)) << c.text;
    EXPECT_EQ(0u, trimmed_length(nullptr, 10));
}

// Every length to 40 at every alignment, with the last non-blank anywhere.
// Each text ends where its allocation ends, so a sanitizer build sees any
// read past it.
TEST(TrimmedLength, MatchesByteByByteAtEveryAlignment) {
    std::mt19937 random(5);
    for (uint64_t offset = 0; offset < 8; ++offset) {
        for (uint64_t length = 0; length <= 40; ++length) {
            for (int64_t last = -1; last < static_cast<int64_t>(length); ++last) {
                std::vector<uint8_t> storage(offset + length, 'x');  // before the text: never blanks
                uint8_t* text = storage.data() + offset;
                for (uint64_t i = 0; i < length; ++i) {
                    const bool trailing = static_cast<int64_t>(i) > last;
                    text[i] = trailing ? ' ' : (random() % 3 == 0 ? 'A' : ' ');
                }
                if (last >= 0) text[last] = random() % 2 ? '\0' : 'Z';
                ASSERT_EQ(plain_trimmed_length(text, length), trimmed_length(text, length))
                    << offset << " " << length << " " << last;
            }
        }
    }
}

// ---- all_blanks

// Every length to 40 at every alignment, all blanks or with one byte that is
// not a blank (a NUL, a tab, a letter, 0xA0) at each place: the same answer
// as a byte-by-byte look. Each text ends where its allocation ends, so a
// sanitizer build sees any read past it; the bytes before it are never blanks.
TEST(AllBlanks, MatchesByteByByteAtEveryAlignment) {
    for (uint64_t offset = 0; offset < 8; ++offset) {
        for (uint64_t length = 0; length <= 40; ++length) {
            for (int64_t other = -1; other < static_cast<int64_t>(length); ++other) {
                for (const uint8_t b : {uint8_t{0}, uint8_t{'\t'}, uint8_t{'A'}, uint8_t{0xA0}}) {
                    std::vector<uint8_t> storage(offset + length, 'x');
                    uint8_t* text = storage.data() + offset;
                    std::fill(text, text + length, ' ');
                    if (other >= 0) text[other] = b;
                    ASSERT_EQ(other < 0, all_blanks(text, length)) << offset << " " << length << " " << other;
                    if (other < 0) break;
                }
            }
        }
    }
}

// ---- compare_blank_padded

int64_t plain_compare(const uint8_t* a, int64_t length_a, const uint8_t* b, int64_t length_b) {
    if (a == nullptr) length_a = 0;
    if (b == nullptr) length_b = 0;
    const int64_t m = std::min(length_a, length_b);
    for (int64_t k = 0; k < m; ++k) {
        if (a[k] != b[k]) return a[k] < b[k] ? -(k + 1) : k + 1;
    }
    for (int64_t k = m; k < length_a; ++k) {
        if (a[k] != ' ') return a[k] < ' ' ? -(k + 1) : k + 1;
    }
    for (int64_t k = m; k < length_b; ++k) {
        if (b[k] != ' ') return b[k] > ' ' ? -(k + 1) : k + 1;
    }
    return 0;
}

TEST(CompareBlankPadded, KnownCases) {
    struct Case {
        std::string a;
        std::string b;
        int64_t expected;
    };
    const Case cases[] = {
        {"ZIP", "ZIP     ", 0},
        {"ZIP     ", "ZIP", 0},
        {"STATE", "STATENAME", -6},
        {"STATENAME", "STATE", 6},
        {"STATENAME", "STATECODE", 6},
        {"STATECODE", "STATENAME", -6},
        {"", "   ", 0},
        {std::string("ZIP\0", 4), "ZIP", -4},
        {"ZIP", std::string("ZIP\0", 4), 4},
        {"\xff", "A", 1},  // unsigned bytes
        {"A", "\xff", -1},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, compare_blank_padded(bytes(c.a), static_cast<int64_t>(c.a.size()), bytes(c.b),
                                                   static_cast<int64_t>(c.b.size())))
            << c.a << " / " << c.b;
    }
    EXPECT_EQ(0, compare_blank_padded(nullptr, 7, bytes("   "), 3));  // null is empty, whatever its length
    EXPECT_EQ(-1, compare_blank_padded(bytes("   "), 3, bytes("A"), 1));
    EXPECT_EQ(-1, compare_blank_padded(nullptr, 5, bytes("A"), 1));
    EXPECT_EQ(1, compare_blank_padded(bytes("A"), 1, nullptr, 9));
    // A negative length (outside what callers may pass) reads nothing: the
    // text counts as empty, whatever its bytes.
    EXPECT_EQ(0, compare_blank_padded(bytes("ZIP"), -1, bytes("   "), 3));
    EXPECT_EQ(-1, compare_blank_padded(bytes("ZIP"), INT64_MIN, bytes("A"), 1));
    EXPECT_EQ(1, compare_blank_padded(bytes("ZIP"), 3, bytes("ZIP"), -4));
    EXPECT_EQ(0, compare_blank_padded(bytes("A"), -1, bytes("B"), -1));
}

// Random texts over a few bytes around the blank, mostly sharing long
// prefixes so that differences fall in every byte of a word, at every
// alignment of either text. Each text ends where its allocation ends.
TEST(CompareBlankPadded, MatchesByteByByteAtEveryAlignment) {
    const uint8_t alphabet[] = {' ', ' ', ' ', 'A', 0x00, 0x1F, '!', 0xFF};
    std::mt19937 random(11);
    for (int i = 0; i < 200000; ++i) {
        const int64_t length_a = random() % 41;
        const int64_t length_b = random() % 41;
        std::vector<uint8_t> storage_a(random() % 8 + length_a);
        std::vector<uint8_t> storage_b(random() % 8 + length_b);
        uint8_t* a = storage_a.data() + (storage_a.size() - length_a);
        uint8_t* b = storage_b.data() + (storage_b.size() - length_b);
        for (int64_t k = 0; k < length_a; ++k) a[k] = alphabet[random() % sizeof alphabet];
        for (int64_t k = 0; k < length_b; ++k) {
            b[k] = k < length_a && random() % 16 != 0 ? a[k] : alphabet[random() % sizeof alphabet];
        }
        if (random() % 2 == 0) {  // the longer text ends in blanks, perhaps with one stray byte
            const int64_t shorter = std::min(length_a, length_b);
            const int64_t longer = std::max(length_a, length_b);
            uint8_t* tail = length_a > length_b ? a : b;
            std::fill(tail + shorter, tail + longer, ' ');
            if (longer > shorter && random() % 2 == 0) {
                tail[shorter + random() % (longer - shorter)] = alphabet[3 + random() % 5];
            }
        }
        ASSERT_EQ(plain_compare(a, length_a, b, length_b), compare_blank_padded(a, length_a, b, length_b))
            << std::string(a, a + length_a) << " / " << std::string(b, b + length_b);
    }
}

}  // namespace
}  // namespace zov
