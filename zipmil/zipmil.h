// The military ZIP fallback: a ZIP that the compiled-in range table does not
// place is looked up in the host's military ZIP data set, ZIPMIL in library
// ZOVHELP. The opened data set lives in a MilitaryZipCache record, created and
// set up once per host session, kept in the session's named-object registry
// under "__FNC_ZIPMIL" and in each ArgumentList's site_cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/dataset_records.h"
#include "host/statuses.h"
#include "module/records.h"

namespace zov {

// Allocated from the host's work allocator (256 bytes, flags 0x3006), never
// freed or moved. Ready exactly when read_request.dataset is non-null; that
// mark is written last by a successful set-up, so a record whose set-up
// failed stays registered and never ready.
struct MilitaryZipCache {
    void* dataset;                  // handle written by dataset_open
    int32_t search_depth;           // probe bound of the binary search
    uint32_t reserved_0c;
    RecordBuffer* record_buffer;    // data set attribute 5
    double zip_value;               // bound to ZIP
    double state_value;             // bound to STATE
    uint8_t* statename_buffer;      // bound to STATENAME, statename_length bytes
    int32_t statename_length;
    uint8_t statecode[4];           // bound to STATECODE, at most 4 bytes
    int32_t statecode_length;       // bound length of STATECODE (at most 4)
    uint32_t reserved_3c;
    int64_t obs_count;              // data set attribute 2
    ReadRequest read_request;       // its first member is the ready mark
    IndexDescription zip_index;     // copy of the selected ZIP index
    int32_t indexed;                // 1: keyed reads through zip_index
    uint32_t reserved_fc;
};
static_assert(std::is_standard_layout_v<MilitaryZipCache>);
static_assert(offsetof(MilitaryZipCache, dataset) == 0x00);
static_assert(offsetof(MilitaryZipCache, search_depth) == 0x08);
static_assert(offsetof(MilitaryZipCache, record_buffer) == 0x10);
static_assert(offsetof(MilitaryZipCache, zip_value) == 0x18);
static_assert(offsetof(MilitaryZipCache, state_value) == 0x20);
static_assert(offsetof(MilitaryZipCache, statename_buffer) == 0x28);
static_assert(offsetof(MilitaryZipCache, statename_length) == 0x30);
static_assert(offsetof(MilitaryZipCache, statecode) == 0x34);
static_assert(offsetof(MilitaryZipCache, statecode_length) == 0x38);
static_assert(offsetof(MilitaryZipCache, obs_count) == 0x40);
static_assert(offsetof(MilitaryZipCache, read_request) == 0x48);
static_assert(offsetof(MilitaryZipCache, zip_index) == 0x98);
static_assert(offsetof(MilitaryZipCache, indexed) == 0xF8);
static_assert(sizeof(MilitaryZipCache) == 256);

inline constexpr uint64_t CACHE_RECORD_SIZE = 256;
inline constexpr uint32_t CACHE_RECORD_FLAGS = 0x3006;
inline constexpr uint32_t STATENAME_BUFFER_FLAGS = 0x2004;
inline constexpr int32_t ZIPMIL_ABORT_CODE = 1012;
inline constexpr char ZIPMIL_REGISTRY_NAME[] = "__FNC_ZIPMIL";
inline constexpr char ZIPMIL_INIT_MESSAGE[] =
    "The RAVOVOR function could not initialize due to the following problem:";
inline constexpr char ZIPMIL_SETUP_MESSAGE[] = "%3zThe RAVOVOR function had the following problem:";

// Finds the observation of the military ZIP data set whose ZIP equals the
// five ZIP characters at zip, leaving its STATE, STATENAME and STATECODE in the
// cache record. Returns 0 when found, STATUS_ZIP_NOT_FOUND otherwise; *record
// receives the cache record (null when there is none for the call). Without a
// host session (a non-zero mode word, no session object or no work allocator)
// it answers STATUS_ZIP_NOT_FOUND with no host call.
int32_t zipmil_lookup(ArgumentList* arguments, const uint8_t* zip, MilitaryZipCache** record);

}  // namespace zov
