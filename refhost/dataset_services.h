// The data-set services' state of one session: open data sets, their record
// buffers and indexes. Created with the session, destroyed with it; every
// handle the services hand out lives until then.
//
// A data set is member MEMBER of library LIB, read from the file
// <library root>/LIB/MEMBER.csv (with its index sidecar MEMBER.index); see
// refhost/datafile.h for the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset_records.h"
#include "refhost/datafile.h"

namespace refhost {

class Session;
class DataSets;

// A data set held in memory, which dataset_open serves in place of the file
// of the same name: what reading the file gave, kept so that many sessions
// open it without reading or parsing it again (fuzzing, long runs).
struct MemoryDataSet {
    DataFileStatus status = DataFileStatus::ok;
    std::shared_ptr<const DataFile> data;  // when status is ok
    std::string error;                     // otherwise "file:line: what"
};
// A data file read as dataset_open reads it (read_data_file).
MemoryDataSet read_memory_data_set(const std::filesystem::path& csv);
// A data set from its CSV text and, when index is not null, its index sidecar;
// the error texts name the files stem.csv and stem.index.
MemoryDataSet parse_memory_data_set(std::string_view csv, const std::string_view* index, std::string_view stem);

DataSets* create_data_sets(Session& session);
void destroy_data_sets(DataSets* data_sets);

// How the session's data sets behave; tests change these to reach the
// module's less common paths. They apply to data sets already open as well.
struct DataSetOptions {
    // Record buffers offer the direct conversion: BUFFER_DIRECT_MOVE is set
    // and the source's current pointer names the current observation's
    // record. Change it with set_direct_move.
    bool direct_move = false;
    // The marks every index node carries (1 and 1: usable for keyed reads).
    int16_t index_simple = zov::INDEX_SIMPLE;
    uint32_t index_usable = zov::INDEX_USABLE;
    // index_select refuses every index.
    bool refuse_index_select = false;
    // Every index node is followed in the index list by a second node for the
    // same index (as a host may list one index under two owners), so that a
    // list can hold two usable nodes named ZIP.
    bool index_listed_twice = false;
    // When set, dataset_attribute reports this observation count instead of
    // the real one (reads past the real count still fail).
    std::optional<int64_t> reported_observations;
    // Data sets served from memory, by "LIBRARY.MEMBER" in upper case: a name
    // found here is opened from its MemoryDataSet, never from the library
    // folder.
    std::map<std::string, MemoryDataSet, std::less<>> in_memory;
};
DataSetOptions& data_set_options(Session& session);
// Sets direct_move and updates every open data set's record buffer at once.
void set_direct_move(Session& session, bool on);

// Data sets opened so far in the session (the host has no close).
size_t open_data_sets(Session& session);

// The bytes of the last OpenRequest that dataset_open received (all 896 of
// them, also when the open failed); empty before the first open.
const std::vector<uint8_t>& last_open_request(Session& session);

// The current observation (1-based) of a data set handle, 0 when none is
// current or the handle is not one of the session's.
int64_t current_observation(Session& session, const void* dataset);

}  // namespace refhost
