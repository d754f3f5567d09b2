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
#include <optional>
#include <vector>

namespace refhost {

class Session;
class DataSets;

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
    int16_t index_simple = 1;
    uint32_t index_usable = 1;
    // index_select refuses every index.
    bool refuse_index_select = false;
    // When set, dataset_attribute reports this observation count instead of
    // the real one (reads past the real count still fail).
    std::optional<int64_t> reported_observations;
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

// Code of index_position's bounds: the key is 8 bytes in key_encode's form
// and the bound is inclusive.
inline constexpr int32_t KEY_ENCODED_INCLUSIVE = 69;

}  // namespace refhost
