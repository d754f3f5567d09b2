// The records that carry one function call between the host and the module,
// and the function table; the statuses the ten functions return are in
// host/statuses.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "host/statuses.h"

namespace zov {

// The host's record for one call. Members not named are the host's.
struct ArgumentList {
    void* session;             // +0x00 registry scope for registry_find; may be null
    uint8_t reserved_08[8];
    void* site_cache;          // +0x10 filled by the military ZIP fallback
    uint8_t reserved_18[0x10];
    uint8_t flags;             // +0x28 ARG_NUMERIC: value points to a NumericArg
    uint8_t reserved_29[7];
    void* value;               // +0x30 NumericArg or CharArg
};
inline constexpr uint8_t ARG_NUMERIC = 0x01;
static_assert(std::is_standard_layout_v<ArgumentList>);
static_assert(offsetof(ArgumentList, session) == 0x00);
static_assert(offsetof(ArgumentList, site_cache) == 0x10);
static_assert(offsetof(ArgumentList, flags) == 0x28);
static_assert(offsetof(ArgumentList, value) == 0x30);
static_assert(sizeof(ArgumentList) == 0x38);

struct NumericArg {
    double value;
};
static_assert(sizeof(NumericArg) == 8);

struct CharArg {
    uint8_t reserved_00[8];
    int64_t length;            // +0x08 signed byte count
    const uint8_t* data;       // +0x10 not NUL-terminated, may end in blanks
};
static_assert(std::is_standard_layout_v<CharArg>);
static_assert(offsetof(CharArg, length) == 0x08);
static_assert(offsetof(CharArg, data) == 0x10);
static_assert(sizeof(CharArg) == 0x18);

struct CharResult {
    int64_t capacity;          // +0x00 the most bytes the host accepts
    int64_t length;            // +0x08 written by the function
    uint8_t* buffer;           // +0x10 capacity bytes
};
static_assert(std::is_standard_layout_v<CharResult>);
static_assert(offsetof(CharResult, capacity) == 0x00);
static_assert(offsetof(CharResult, length) == 0x08);
static_assert(offsetof(CharResult, buffer) == 0x10);
static_assert(sizeof(CharResult) == 0x18);

// The two shapes of the ten functions: a text result or a numeric one (the
// host passes a pointer to a double in place of a CharResult).
using TextFunction = int32_t (*)(ArgumentList* arguments, CharResult* result);
using NumberFunction = int32_t (*)(ArgumentList* arguments, double* result);

// Built by create_function_table in memory from the host's table allocator.
struct FunctionTable {
    uint8_t host_header[8];    // +0x00 left as the allocator returned it
    TextFunction fips_name_upper;   // +0x08
    TextFunction fips_name;         // +0x10
    TextFunction fips_state;        // +0x18
    NumberFunction state_fips;       // +0x20
    TextFunction state_name_upper;  // +0x28
    TextFunction state_name;        // +0x30
    NumberFunction zip_fips;         // +0x38
    TextFunction zip_name_upper;    // +0x40
    TextFunction zip_name;          // +0x48
    TextFunction zip_state;         // +0x50
};
static_assert(std::is_standard_layout_v<FunctionTable>);
static_assert(offsetof(FunctionTable, fips_name_upper) == 0x08);
static_assert(offsetof(FunctionTable, fips_name) == 0x10);
static_assert(offsetof(FunctionTable, fips_state) == 0x18);
static_assert(offsetof(FunctionTable, state_fips) == 0x20);
static_assert(offsetof(FunctionTable, state_name_upper) == 0x28);
static_assert(offsetof(FunctionTable, state_name) == 0x30);
static_assert(offsetof(FunctionTable, zip_fips) == 0x38);
static_assert(offsetof(FunctionTable, zip_name_upper) == 0x40);
static_assert(offsetof(FunctionTable, zip_name) == 0x48);
static_assert(offsetof(FunctionTable, zip_state) == 0x50);
static_assert(sizeof(FunctionTable) == 88);

inline constexpr uint32_t TABLE_ALLOCATION_FLAGS = 0x2006;

// A number is missing when its eleven exponent bits are all ones: every NaN
// (the host's missing values among them) and both infinities.
inline bool is_missing(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7FF0000000000000u) == 0x7FF0000000000000u;
}

}  // namespace zov
