// What the fuzz targets share: the module loaded once, a check that stops the
// run with a readable account, and a plain model of the ZIP argument rules and
// of the compiled-in tables, read row by row (never through the module's own
// lookups), so that the targets can tell every answer in advance.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "reference/tables.h"
#include "refhost/refhost.h"

namespace zovfuzz {

// Stops the run: libFuzzer keeps the input that got here.
[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, condition, detail.c_str());
    std::abort();
}
#define ZOV_FUZZ_CHECK(condition, detail)                                         \
    do {                                                                          \
        if (!(condition)) ::zovfuzz::fail(__FILE__, __LINE__, #condition, detail); \
    } while (0)

inline refhost::Module& loaded_module() { return refhost::default_module(); }

// A folder of its own under the temporary folder, removed at exit.
class TempFolder {
public:
    explicit TempFolder(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes session the one the module and the service routes talk to: the module
// keeps the context of the last mcn_main, the routes serve Session::current(),
// which a call through the session sets (fips_state makes no host call).
inline void make_current(refhost::Session& session) {
    session.module().mcn_main(&session.context(), 0);
    session.call_number(refhost::Function::fips_state, 1.0);
}

inline std::string printable(const uint8_t* bytes, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        char hex[8];
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
            out += static_cast<char>(bytes[i]);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
            out += hex;
        }
    }
    return "\"" + out + "\"";
}
inline std::string printable(const std::string& text) {
    return printable(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline bool missing(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return ((bits >> 52) & 0x7FF) == 0x7FF;
}

inline std::string ascii_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

// text cut to width or blank-filled up to it.
inline std::string fitted(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// The width of a text result: capacity, at most limit; a negative capacity
// gives nothing.
inline size_t width_of(int64_t capacity, size_t limit) {
    if (capacity <= 0) return 0;
    return static_cast<uint64_t>(capacity) < limit ? static_cast<size_t>(capacity) : limit;
}

// ---------------------------------------------------------------- the tables, read plainly

inline std::string name_of_fips(int32_t fips) { return zov::StateNameTable[fips - 1]; }
inline std::string postal_of_fips(int32_t fips) { return std::string(zov::PostalByFips[fips - 1], 2); }

// The FIPS code of a postal pair in the postal index, 0 when it is not there.
inline int32_t fips_of_postal(uint8_t first, uint8_t second) {
    for (int i = 0; i < zov::POSTAL_INDEX_COUNT; ++i) {
        if (static_cast<uint8_t>(zov::PostalIndex.codes[i][0]) == first &&
            static_cast<uint8_t>(zov::PostalIndex.codes[i][1]) == second) {
            return zov::PostalIndex.fips[i];
        }
    }
    return 0;
}

// The FIPS code of the range row holding zip, 0 when it is 400 or less or in
// no row.
inline int32_t fips_of_zip(int32_t zip) {
    if (zip <= 400) return 0;
    for (int r = 0; r < zov::ZIP_RANGE_COUNT; ++r) {
        if (zov::ZipRangeTable.lower[r] <= zip && zip <= zov::ZipRangeTable.upper[r]) {
            return zov::ZipRangeTable.fips[r];
        }
    }
    return 0;
}

// ---------------------------------------------------------------- ZIP arguments

// The five ZIP characters an argument stands for; found false when the
// argument is rejected.
struct ZipText {
    bool accepted = false;
    uint8_t text[5] = {};
};

inline ZipText zip_of_number(double value) {
    ZipText zip;
    if (missing(value) || value < 0.0 || value > 99999.0) return zip;
    int z = static_cast<int>(value);
    for (int i = 4; i >= 0; --i, z /= 10) zip.text[i] = static_cast<uint8_t>('0' + z % 10);
    zip.accepted = true;
    return zip;
}

inline bool digits(const uint8_t* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// bytes: the length's low 32 bits as a signed count, which must be readable.
inline ZipText zip_of_text(const uint8_t* data, int32_t length) {
    ZipText zip;
    if (length < 0) return zip;
    size_t n = static_cast<size_t>(length);
    while (n > 0 && data[n - 1] == ' ') --n;
    bool ok = false;
    if (n == 5) ok = true;
    if (n == 9) ok = digits(data + 5, 4);
    if (n == 10) ok = data[5] == '-' ? digits(data + 6, 4) : digits(data + 5, 4);
    if (!ok) return zip;
    std::memcpy(zip.text, data, 5);
    zip.accepted = true;
    return zip;
}

// The ZIP number of five characters, -1 when one is not a digit.
inline int32_t zip_number(const uint8_t text[5]) {
    if (!digits(text, 5)) return -1;
    int32_t value = 0;
    for (int i = 0; i < 5; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

}  // namespace zovfuzz
