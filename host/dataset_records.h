// Host-defined records of the data-set services: the members the module fills
// or reads, at the host's offsets. Everything else is the host's and is kept
// as named reserved bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zov {

struct ReadRequest;

// The routines of a data set handle; the second reads the observation that a
// ReadRequest designates.
struct DatasetRoutines {
    int32_t (*reserved_routine)(ReadRequest* request);  // +0x00
    int32_t (*read)(ReadRequest* request);              // +0x08
};
static_assert(std::is_standard_layout_v<DatasetRoutines>);
static_assert(offsetof(DatasetRoutines, reserved_routine) == 0x00);
static_assert(offsetof(DatasetRoutines, read) == 0x08);
static_assert(sizeof(DatasetRoutines) == 0x10);

struct DatasetHandle {
    uint8_t reserved_00[0x18];
    const DatasetRoutines* routines;  // +0x18
    int64_t position;                 // +0x20 receives the request's position after a read
    int32_t status;                   // +0x28 status of the last read
    uint8_t reserved_2c[0x18];
    uint8_t marks;                    // +0x44 DATASET_MARK_FAILED: the last read failed
    uint8_t reserved_45[3];
    int64_t read_count;               // +0x48
};
inline constexpr uint8_t DATASET_MARK_FAILED = 0x02;
static_assert(std::is_standard_layout_v<DatasetHandle>);
static_assert(offsetof(DatasetHandle, routines) == 0x18);
static_assert(offsetof(DatasetHandle, position) == 0x20);
static_assert(offsetof(DatasetHandle, status) == 0x28);
static_assert(offsetof(DatasetHandle, marks) == 0x44);
static_assert(offsetof(DatasetHandle, read_count) == 0x48);
static_assert(sizeof(DatasetHandle) == 0x50);

// The block the read services take: 80 bytes.
struct ReadRequest {
    DatasetHandle* dataset;   // +0x00
    uint8_t reserved_08[0x10];
    int64_t position;         // +0x18 left by a successful read
    int64_t observation;      // +0x20 observation number to read (from 1)
    uint32_t reserved_28;
    uint32_t flags;           // +0x2c READ_FLAG_COUNTED and the host's own bits
    uint32_t mode;            // +0x30 READ_BY_OBSERVATION or READ_BY_KEY
    uint8_t reserved_34[0x50 - 0x34];
};
inline constexpr uint32_t READ_FLAG_COUNTED = 0x40;
inline constexpr uint32_t READ_BY_OBSERVATION = 4;
inline constexpr uint32_t READ_BY_KEY = 9;
static_assert(std::is_standard_layout_v<ReadRequest>);
static_assert(offsetof(ReadRequest, dataset) == 0x00);
static_assert(offsetof(ReadRequest, position) == 0x18);
static_assert(offsetof(ReadRequest, observation) == 0x20);
static_assert(offsetof(ReadRequest, flags) == 0x2c);
static_assert(offsetof(ReadRequest, mode) == 0x30);
static_assert(sizeof(ReadRequest) == 80);

// The request for one dataset_open call: 896 bytes, zero except these members.
struct OpenRequest {
    char library[8];           // +0x00 blank-padded, no terminator
    uint8_t reserved_08[0x28];
    int16_t member_length;     // +0x30
    char member[8];            // +0x32
    uint8_t reserved_3a[0x18];
    char member_type[8];       // +0x52 blank-padded, no terminator
    uint8_t reserved_5a[0x1e];
    uint32_t open_flags;       // +0x78
    uint32_t reserved_7c;
    int64_t first_observation; // +0x80
    int64_t last_observation;  // +0x88
    uint32_t open_mode;        // +0x90
    uint8_t reserved_94[896 - 0x94];
};
static_assert(std::is_standard_layout_v<OpenRequest>);
static_assert(offsetof(OpenRequest, library) == 0x00);
static_assert(offsetof(OpenRequest, member_length) == 0x30);
static_assert(offsetof(OpenRequest, member) == 0x32);
static_assert(offsetof(OpenRequest, member_type) == 0x52);
static_assert(offsetof(OpenRequest, open_flags) == 0x78);
static_assert(offsetof(OpenRequest, first_observation) == 0x80);
static_assert(offsetof(OpenRequest, last_observation) == 0x88);
static_assert(offsetof(OpenRequest, open_mode) == 0x90);
static_assert(sizeof(OpenRequest) == 896);
// The values of the module's open request; what they select is the host's.
inline constexpr uint32_t OPEN_FLAGS = 0x04000001;
inline constexpr int64_t OPEN_FIRST_OBSERVATION = 1;
inline constexpr int64_t OPEN_LAST_OBSERVATION = -1;
inline constexpr uint32_t OPEN_MODE = 1;

// Selectors of dataset_attribute and dataset_attribute_pointer.
inline constexpr int32_t ATTRIBUTE_OBSERVATION_COUNT = 2;  // int64_t
inline constexpr int32_t ATTRIBUTE_RECORD_BUFFER = 5;      // RecordBuffer*

// Code of index_position's bounds: the key is 8 bytes in key_encode's form
// and the bound is inclusive.
inline constexpr int32_t KEY_ENCODED_INCLUSIVE = 69;

// One node of a data set's index list. The module copies the first 96 bytes
// and hands the host the copy, so the host identifies an index by its copy.
struct IndexDescription {
    IndexDescription* next;    // +0x00 null at the end of the list
    uint8_t reserved_08[4];
    char name[32];             // +0x0c
    int16_t name_length;       // +0x2c
    int16_t simple;            // +0x2e 1 for a simple index
    uint8_t reserved_30[8];
    uint32_t usable;           // +0x38 1 when the index may serve keyed reads
    uint32_t reserved_3c;
    uint64_t host_key;         // +0x40 the host's own identification of the index
    uint8_t reserved_48[0x60 - 0x48];
};
static_assert(std::is_standard_layout_v<IndexDescription>);
static_assert(offsetof(IndexDescription, next) == 0x00);
static_assert(offsetof(IndexDescription, name) == 0x0c);
static_assert(offsetof(IndexDescription, name_length) == 0x2c);
static_assert(offsetof(IndexDescription, simple) == 0x2e);
static_assert(offsetof(IndexDescription, usable) == 0x38);
static_assert(offsetof(IndexDescription, host_key) == 0x40);
static_assert(sizeof(IndexDescription) == 96);
// The marks of an index that serves keyed reads by one variable.
inline constexpr int16_t INDEX_SIMPLE = 1;
inline constexpr uint32_t INDEX_USABLE = 1;

struct VariableInfo {
    uint8_t reserved_00[0x24];
    int32_t length;            // +0x24 defined length in bytes
};
static_assert(std::is_standard_layout_v<VariableInfo>);
static_assert(offsetof(VariableInfo, length) == 0x24);

// Source of a record buffer: its member at +0x20 is the current source pointer.
struct RecordSource {
    uint8_t reserved_00[0x20];
    const void* current;       // +0x20
};
static_assert(std::is_standard_layout_v<RecordSource>);
static_assert(offsetof(RecordSource, current) == 0x20);

// Conversion object of a record buffer: its first member is its routine.
struct ConversionObject {
    int32_t (*convert)(ConversionObject* self);  // +0x00
};
static_assert(std::is_standard_layout_v<ConversionObject>);
static_assert(offsetof(ConversionObject, convert) == 0x00);

inline constexpr uint8_t BUFFER_DIRECT_MOVE = 0x01;

struct RecordBuffer {
    uint8_t reserved_00[0x10];
    RecordSource* source;          // +0x10
    uint8_t reserved_18[8];
    ConversionObject* conversion;  // +0x20
    const void* direct_source;     // +0x28 set before a direct conversion
    uint64_t direct_state;         // +0x30 set to 0 before a direct conversion
    uint8_t reserved_38[8];
    uint8_t flags;                 // +0x40 BUFFER_DIRECT_MOVE
    uint8_t reserved_41[7];
};
static_assert(std::is_standard_layout_v<RecordBuffer>);
static_assert(offsetof(RecordBuffer, source) == 0x10);
static_assert(offsetof(RecordBuffer, conversion) == 0x20);
static_assert(offsetof(RecordBuffer, direct_source) == 0x28);
static_assert(offsetof(RecordBuffer, direct_state) == 0x30);
static_assert(offsetof(RecordBuffer, flags) == 0x40);
static_assert(sizeof(RecordBuffer) == 0x48);

// Variable types of buffer_bind.
inline constexpr int32_t BIND_NUMERIC = 1;
inline constexpr int32_t BIND_CHARACTER = 2;

}  // namespace zov
