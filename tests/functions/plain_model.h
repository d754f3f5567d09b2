// The ten functions written plainly, step by step as their rules read, as the
// model the module's per-row paths are compared with: byte-by-byte utilities,
// the halving searches over the tables, the numeric ZIP written out with
// format_int_right and replace_byte, upper-casing after the fill. Nothing here
// is fast and nothing is shared with the module but the constant tables.
//
// The host is described by its two tables and whether its character set
// sends upper-casing to text_upcase (the reference host's service, which
// upper-cases the ASCII letters a to z and nothing else). The military ZIP
// data set is a map from ZIP to its observation.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "reference/tables.h"

namespace plain {

inline constexpr int32_t MISSING_ARG = 0x1D801;
inline constexpr int32_t INVALID_ARG = 0x1D804;
inline constexpr uint64_t MISSING_BITS = 0xFFFFD10000000000u;
inline constexpr uint8_t DIGIT_CLASS = 0x04;

struct Host {
    std::array<uint8_t, 256> upcase{};
    std::array<uint8_t, 256> char_class{};
    bool host_upcase = false;  // results upper-cased by text_upcase
};

struct Observation {
    uint64_t state_bits;   // STATE
    std::string name;      // STATENAME, without trailing blanks
    std::string code;      // STATECODE, two bytes
};
using MilitaryZips = std::map<int32_t, Observation>;

struct Text {
    int32_t status;
    std::string bytes;  // the result's length bytes
    bool operator==(const Text&) const = default;
};

struct Number {
    int32_t status;
    uint64_t bits;
    bool operator==(const Number&) const = default;
};

// ---- utilities

inline bool missing(double value) {
    return (std::bit_cast<uint64_t>(value) & 0x7FF0000000000000u) == 0x7FF0000000000000u;
}

inline int64_t width_for(int64_t capacity, int64_t limit) {
    if (capacity < 0) return 0;
    return capacity < limit ? capacity : limit;
}

inline std::string copy_blank_fill(std::string_view source, int64_t width) {
    std::string out;
    for (int64_t i = 0; i < width; ++i) out += i < static_cast<int64_t>(source.size()) ? source[i] : ' ';
    return out;
}

inline std::string upcase(std::string text, const Host& host) {
    for (char& c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (host.host_upcase) {
            if (b >= 'a' && b <= 'z') c = static_cast<char>(b - 32);
        } else {
            c = static_cast<char>(host.upcase[b]);
        }
    }
    return text;
}

inline uint64_t trimmed_length(std::string_view text) {
    uint64_t n = text.size();
    while (n > 0 && text[n - 1] == ' ') --n;
    return n;
}

inline int64_t find_not_in_set(std::string_view text, std::string_view set) {
    if (text.empty()) return -1;
    if (set.empty()) return 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (set.find(text[i]) == std::string_view::npos) return static_cast<int64_t>(i);
    }
    return -1;
}

inline bool all_bytes_equal(uint8_t value, std::string_view text) {
    for (const char c : text) {
        if (static_cast<uint8_t>(c) != value) return false;
    }
    return true;
}

inline std::string format_int_right(int32_t value, int32_t width) {
    std::string digits;
    int64_t v = value;
    const bool negative = v < 0;
    if (negative) v = -v;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
        v /= 10;
    } while (v != 0);
    if (negative) digits.insert(digits.begin(), '-');
    if (static_cast<int32_t>(digits.size()) > width) return std::string(width, '*');
    return std::string(width - digits.size(), ' ') + digits;
}

inline void replace_byte(std::string& text, char new_byte, char old_byte) {
    for (char& c : text) {
        if (c == old_byte) c = new_byte;
    }
}

inline Text text_result(std::string_view text, int64_t limit, int64_t capacity, bool upper, const Host& host) {
    std::string bytes = copy_blank_fill(text, width_for(capacity, limit));
    if (upper) bytes = upcase(bytes, host);
    return {0, bytes};
}

inline std::string name_of(int32_t fips) { return zov::StateNameTable[fips - 1]; }
inline std::string postal_of(int32_t fips) { return std::string(zov::PostalByFips[fips - 1], 2); }

// ---- FIPS-code functions

// The truncated code; a value beyond the 32-bit range has none (0).
inline int32_t fips_code(double value) {
    if (value >= 2147483648.0 || value <= -2147483649.0) return 0;
    return static_cast<int32_t>(value);
}

inline Text fips_name(double value, int64_t capacity, bool upper, const Host& host) {
    if (missing(value)) return {MISSING_ARG, ""};
    const int32_t code = fips_code(value);
    if (code < 1 || code > zov::FIPS_CODE_COUNT) return {INVALID_ARG, ""};
    return text_result(name_of(code), 20, capacity, upper, host);
}

inline Text fips_state(double value, int64_t capacity) {
    if (missing(value)) return {MISSING_ARG, ""};
    const int32_t code = fips_code(value);
    if (code < 1 || code > zov::FIPS_CODE_COUNT) return {INVALID_ARG, ""};
    return {0, postal_of(code).substr(0, width_for(capacity, 2))};
}

// ---- postal-code functions

// The halving search over PostalIndex, final probe included: the FIPS code,
// or 0.
inline int32_t postal_search(uint8_t first, uint8_t second) {
    auto compare = [&](int32_t mid) {
        const auto a = static_cast<uint8_t>(zov::PostalIndex.codes[mid][0]);
        const auto b = static_cast<uint8_t>(zov::PostalIndex.codes[mid][1]);
        if (first != a) return first < a ? -1 : 1;
        if (second != b) return second < b ? -1 : 1;
        return 0;
    };
    int32_t lo = 0;
    int32_t hi = 73;
    do {
        const int32_t mid = (lo + hi) / 2;
        const int c = compare(mid);
        if (c == 0) return zov::PostalIndex.fips[mid];
        if (c > 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    } while (lo < hi);
    const int32_t mid = (lo + hi) / 2;
    return compare(mid) == 0 ? zov::PostalIndex.fips[mid] : 0;
}

// The argument check and the key search: the FIPS code, or 0.
inline int32_t postal_fips(std::string_view data, int64_t length, const Host& host) {
    if (length < 2) return 0;
    if (length > 2 && !all_bytes_equal(' ', data.substr(2, static_cast<size_t>(length - 2)))) return 0;
    return postal_search(host.upcase[static_cast<uint8_t>(data[0])], host.upcase[static_cast<uint8_t>(data[1])]);
}

inline Number state_fips(std::string_view data, int64_t length, const Host& host) {
    const int32_t fips = postal_fips(data, length, host);
    if (fips == 0) return {INVALID_ARG, MISSING_BITS};
    return {0, std::bit_cast<uint64_t>(static_cast<double>(fips))};
}

inline Text state_name(std::string_view data, int64_t length, int64_t capacity, bool upper, const Host& host) {
    const int32_t fips = postal_fips(data, length, host);
    if (fips == 0) return {INVALID_ARG, ""};
    return text_result(name_of(fips), 20, capacity, upper, host);
}

// ---- ZIP-code functions

// What the four functions do with one argument: rejected, placed by the
// range table (fips), or asked of the data set with five ZIP characters.
struct ZipOutcome {
    bool rejected = false;
    int32_t fips = 0;               // placed when not 0
    const Observation* found = nullptr;  // the data set's answer when not placed
};

// The range search: the five bytes through the class table (right to left,
// stopping at a byte that is not a digit), the floor, then halving over the
// rows. The row, or -1 (a byte not a digit, or a value of 400 or less) or -2
// (a value in no row).
inline int32_t zip_row(const uint8_t* zip, const uint8_t* char_class) {
    int32_t value = 0;
    const int32_t weights[5] = {10000, 1000, 100, 10, 1};
    for (int i = 4; i >= 0; --i) {
        if ((char_class[zip[i]] & DIGIT_CLASS) == 0) return -1;
        value += (zip[i] - 48) * weights[i];
    }
    if (value <= 400) return -1;
    int32_t lo = 0;
    int32_t hi = 97;
    while (hi >= lo) {
        const int32_t mid = (lo + hi) / 2;
        if (value > zov::ZipRangeTable.upper[mid]) {
            lo = mid + 1;
        } else if (value >= zov::ZipRangeTable.lower[mid]) {
            return mid;
        } else {
            hi = mid - 1;
        }
    }
    return -2;
}

// The range search's FIPS code, or 0.
inline int32_t zip_search(std::string_view zip, const Host& host) {
    const int32_t row = zip_row(reinterpret_cast<const uint8_t*>(zip.data()), host.char_class.data());
    return row >= 0 ? zov::ZipRangeTable.fips[row] : 0;
}

// The military ZIP search's answer: the five bytes must be digits by the
// class table; their value is looked up exactly.
inline const Observation* military_search(std::string_view zip, const Host& host, const MilitaryZips& zips) {
    int32_t value = 0;
    int32_t weight = 1;
    for (int i = 4; i >= 0; --i) {
        const auto b = static_cast<uint8_t>(zip[i]);
        if ((host.char_class[b] & DIGIT_CLASS) == 0) return nullptr;
        value += (b - 48) * weight;
        weight *= 10;
    }
    const auto found = zips.find(value);
    return found == zips.end() ? nullptr : &found->second;
}

inline ZipOutcome zip_outcome(std::string_view zip, const Host& host, const MilitaryZips& zips) {
    ZipOutcome outcome;
    outcome.fips = zip_search(zip, host);
    if (outcome.fips == 0) outcome.found = military_search(zip, host, zips);
    return outcome;
}

inline ZipOutcome zip_number_outcome(double value, const Host& host, const MilitaryZips& zips) {
    if (missing(value) || value < 0.0 || value > 99999.0) return {true};
    std::string zip = format_int_right(static_cast<int32_t>(value), 5);
    replace_byte(zip, '0', ' ');
    return zip_outcome(zip, host, zips);
}

// data: the argument's bytes; length: CharArg.length, of which the low 32
// bits count, signed.
inline ZipOutcome zip_text_outcome(std::string_view data, int64_t length, const Host& host, const MilitaryZips& zips) {
    const auto n32 = static_cast<int32_t>(static_cast<uint32_t>(length));
    if (n32 < 0) return {true};
    const std::string_view text = data.substr(0, static_cast<size_t>(n32));
    const uint64_t n = trimmed_length(text);
    constexpr std::string_view DIGITS = "0123456789";
    bool accepted = false;
    if (n == 5) {
        accepted = true;
    } else if (n == 9) {
        accepted = find_not_in_set(text.substr(5, 4), DIGITS) == -1;
    } else if (n == 10) {
        accepted = text[5] == '-' ? find_not_in_set(text.substr(6, 4), DIGITS) == -1
                                  : find_not_in_set(text.substr(5, 4), DIGITS) == -1;
    }
    if (!accepted) return {true};
    return zip_outcome(text.substr(0, 5), host, zips);
}

inline Number zip_fips(const ZipOutcome& outcome) {
    if (outcome.rejected) return {INVALID_ARG, MISSING_BITS};
    if (outcome.fips != 0) return {0, std::bit_cast<uint64_t>(static_cast<double>(outcome.fips))};
    if (outcome.found == nullptr) return {INVALID_ARG, MISSING_BITS};
    return {0, outcome.found->state_bits};
}

inline Text zip_name(const ZipOutcome& outcome, int64_t capacity, bool upper, const Host& host) {
    if (outcome.rejected) return {INVALID_ARG, ""};
    if (outcome.fips != 0) return text_result(name_of(outcome.fips), 20, capacity, upper, host);
    if (outcome.found == nullptr) return {INVALID_ARG, ""};
    const std::string& name = outcome.found->name;
    return text_result(std::string_view(name).substr(0, trimmed_length(name)), 20, capacity, upper, host);
}

inline Text zip_state(const ZipOutcome& outcome, int64_t capacity) {
    if (outcome.rejected) return {INVALID_ARG, ""};
    if (outcome.fips != 0) return {0, postal_of(outcome.fips).substr(0, width_for(capacity, 2))};
    if (outcome.found == nullptr) return {INVALID_ARG, ""};
    return {0, copy_blank_fill(outcome.found->code, width_for(capacity, 2))};
}

}  // namespace plain
