// The host runtime's context record and the host objects it points to, as the
// module reads them. The host lays these out; the module only reads them, so
// every offset is fixed and checked below. The reference host builds its
// context from these same declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zov {

// An allocator object: its first member is the routine that serves it.
// Returns the memory, or null when the host refuses the request.
struct Allocator {
    void* (*allocate)(Allocator* self, uint64_t size, uint32_t flags);
};
static_assert(sizeof(Allocator) == 8);

// Session object; only the pointer to its named-object registry is read.
struct SessionObject {
    uint8_t reserved_000[0x110];
    void* registry;  // +0x110 the session's named-object registry
};
static_assert(offsetof(SessionObject, registry) == 0x110);

// Named-object registry: from +0x30 an array of block pointers, each block an
// array of object pointers. A handle names block (handle >> 16), slot
// (handle & 0xFFFF).
struct RegistryBlocks {
    uint8_t reserved_00[0x30];
    void** blocks[1];  // +0x30, as many as the host keeps
};
static_assert(offsetof(RegistryBlocks, blocks) == 0x30);

// Character-set object: a non-zero member at +0x18 sends upper-casing of
// results to the host's text_upcase service instead of the upper-case table.
struct CharsetObject {
    uint8_t reserved_00[0x18];
    uint64_t host_upcase;  // +0x18
};
static_assert(offsetof(CharsetObject, host_upcase) == 0x18);

// Bit of the character-class table that marks a decimal digit.
inline constexpr uint8_t CLASS_DIGIT = 0x04;

using ServiceRoutine = void (*)();

struct HostContext {
    ServiceRoutine* const* vectors;  // +0x000 service vectors by number, routines by slot
    uint8_t* use_flags;              // +0x008 one byte per vector number
    uint8_t reserved_010[0x10];
    SessionObject* session;          // +0x020
    Allocator* work_allocator;       // +0x028
    const uint8_t* upcase_table;     // +0x030 256 bytes
    uint8_t reserved_038[0x08];
    const uint8_t* char_class;       // +0x040 256 bytes, CLASS_DIGIT marks digits
    uint8_t reserved_048[0x08];
    Allocator* table_allocator;      // +0x050
    uint8_t reserved_058[0x10];
    CharsetObject* charset;          // +0x068 may be null
    uint8_t reserved_070[0x2f8 - 0x70];
    uint64_t mode;                   // +0x2f8 zero in every case the module handles
};
static_assert(std::is_standard_layout_v<HostContext>);
static_assert(offsetof(HostContext, vectors) == 0x000);
static_assert(offsetof(HostContext, use_flags) == 0x008);
static_assert(offsetof(HostContext, session) == 0x020);
static_assert(offsetof(HostContext, work_allocator) == 0x028);
static_assert(offsetof(HostContext, upcase_table) == 0x030);
static_assert(offsetof(HostContext, char_class) == 0x040);
static_assert(offsetof(HostContext, table_allocator) == 0x050);
static_assert(offsetof(HostContext, charset) == 0x068);
static_assert(offsetof(HostContext, mode) == 0x2f8);
static_assert(sizeof(HostContext) == 0x300);

// The context kept by mcn_main; null until the host calls it. The module's
// only mutable state.
const HostContext* host_context();

}  // namespace zov
