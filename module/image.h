// The identity records the host reads: ImageInformation (returned by mcn_main),
// the VersionControlRecord behind it (copied out by hxvercn1) and the
// ModuleDescriptor that names the function-table factory. They are one
// constant, constant-initialised object, so nothing runs to build them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zov {

struct FunctionTable;
using TableFactory = FunctionTable* (*)();

struct ModuleDescriptor {
    uint8_t marker[4];         // +0x00 00 00 FF FF
    uint32_t size_a;           // +0x04 1024
    uint32_t size_b;           // +0x08 1024
    char name[12];             // +0x0c "zovwufzs", NUL-padded
    TableFactory factory;      // +0x18 create_function_table
    uint32_t kind;             // +0x20 1
    uint32_t number;           // +0x24 9683
    uint32_t magic;            // +0x28 0x2243C4F1
    uint32_t count;            // +0x2c 15
};
static_assert(std::is_standard_layout_v<ModuleDescriptor>);
static_assert(offsetof(ModuleDescriptor, size_a) == 0x04);
static_assert(offsetof(ModuleDescriptor, size_b) == 0x08);
static_assert(offsetof(ModuleDescriptor, name) == 0x0c);
static_assert(offsetof(ModuleDescriptor, factory) == 0x18);
static_assert(offsetof(ModuleDescriptor, kind) == 0x20);
static_assert(offsetof(ModuleDescriptor, number) == 0x24);
static_assert(offsetof(ModuleDescriptor, magic) == 0x28);
static_assert(offsetof(ModuleDescriptor, count) == 0x2c);
static_assert(sizeof(ModuleDescriptor) == 48);

struct ImageInformation {
    char eye_catcher[24];                 // +0x00 "ZOV_Image_Information="
    uint8_t signature[8];                 // +0x18 ED EB BD B0 08 00 00 00
    char release[6];                      // +0x20 "1.00"
    char maintenance_level[20];           // +0x26 16 characters
    char build_date[30];                  // +0x3a "Mmm dd yyyy"
    const ModuleDescriptor* const* module_list_address;  // +0x58 points at module_list
    const char* legal_notice;             // +0x60 a blank, then the notice
    char level[8];                        // +0x68 "001"
    const ModuleDescriptor* module_list[2];  // +0x70 the descriptor, then null
};
static_assert(std::is_standard_layout_v<ImageInformation>);
static_assert(offsetof(ImageInformation, signature) == 0x18);
static_assert(offsetof(ImageInformation, release) == 0x20);
static_assert(offsetof(ImageInformation, maintenance_level) == 0x26);
static_assert(offsetof(ImageInformation, build_date) == 0x3a);
static_assert(offsetof(ImageInformation, module_list_address) == 0x58);
static_assert(offsetof(ImageInformation, legal_notice) == 0x60);
static_assert(offsetof(ImageInformation, level) == 0x68);
static_assert(offsetof(ImageInformation, module_list) == 0x70);
static_assert(sizeof(ImageInformation) == 0x80);

// 26 eight-byte entries: text pointers, the build time at entry 3, zeros from 17.
struct VersionControlRecord {
    const char* release_maintenance;  // 0  18 characters ending in yyyymmdd
    const char* build_track;          // 1  30 characters
    const char* empty_2;              // 2  ""
    uint64_t build_time;              // 3  seconds since 1970-01-01 UTC
    const char* base;                 // 4  "base"
    const char* identifier_8;         // 5
    const char* fnc;                  // 6  "fnc"
    const char* identifier_20;        // 7
    const char* empty_8;              // 8  ""
    const char* version;              // 9  "version"
    const char* separator;            // 10 "::"
    const char* empty_11;             // 11 ""
    const char* hotfix;               // 12 65 characters
    const char* identifier_27;        // 13
    const char* image_description;    // 14 65 characters
    const char* platform_tag;         // 15 5 characters
    const char* build_datetime;       // 16 28 characters, local time
    uint64_t zero[9];                 // 17-25
};
static_assert(std::is_standard_layout_v<VersionControlRecord>);
static_assert(offsetof(VersionControlRecord, build_time) == 3 * 8);
static_assert(offsetof(VersionControlRecord, hotfix) == 12 * 8);
static_assert(offsetof(VersionControlRecord, build_datetime) == 16 * 8);
static_assert(offsetof(VersionControlRecord, zero) == 17 * 8);
static_assert(sizeof(VersionControlRecord) == 208);

struct ModuleImage {
    ImageInformation image;           // +0x000
    VersionControlRecord version;     // +0x080
    uint8_t gap[16];                  // +0x150 zero
    ModuleDescriptor descriptor;      // +0x160
};
static_assert(std::is_standard_layout_v<ModuleImage>);
static_assert(offsetof(ModuleImage, version) == 0x80);
static_assert(offsetof(ModuleImage, gap) == 0x150);
static_assert(offsetof(ModuleImage, descriptor) == 0x160);
static_assert(sizeof(ModuleImage) == 0x190);

extern const ModuleImage module_image;

}  // namespace zov
