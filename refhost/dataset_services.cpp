// The data-set services: open a member of a data library, list and select its
// indexes, describe its variables, bind a record buffer, read observations by
// number or by key and move them into the bound targets.
//
// Every pointer the module hands back is looked up among the session's own
// data sets before it is used, so a stray pointer gets HOST_BAD_ARGUMENT and
// is never dereferenced. Everything a data set owns lives until the session
// ends.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "refhost/datafile.h"
#include "refhost/dataset_services.h"
#include "refhost/service_routes.h"

namespace refhost {
namespace {

using Key = std::array<uint8_t, 8>;

struct IndexEntry {
    Key key;              // the value in key_encode's form
    int64_t observation;  // 1-based
};

struct HostIndex {
    zov::IndexDescription node{};     // the node handed out in the index list
    zov::IndexDescription twin{};     // its second node, with index_listed_twice
    size_t variable = 0;              // 0-based
    std::vector<IndexEntry> entries;  // sorted by key, then by observation
};

// A record buffer binding: one variable moved into one target.
struct Binding {
    size_t variable;
    uint8_t* target;
    int32_t length;
};

struct HostDataSet {
    zov::DatasetHandle handle{};  // what the module holds: the data set's handle
    std::string name;             // LIBRARY.MEMBER, for the log
    DataFile data;
    std::vector<zov::VariableInfo> infos;  // one per variable, by number - 1
    std::vector<std::unique_ptr<HostIndex>> indexes;
    zov::RecordBuffer buffer{};
    zov::RecordSource source{};
    zov::ConversionObject conversion{};
    std::vector<Binding> bindings;
    int64_t current = 0;  // current observation, 0 before the first read
    const HostIndex* selected = nullptr;
    // The keyed reader: entries [next, end) of `positioned` are still to come.
    const HostIndex* positioned = nullptr;
    size_t next = 0;
    size_t end = 0;
};

void refresh_direct(HostDataSet& ds, const DataSetOptions& options);
int32_t read_routine(zov::ReadRequest* request);
int32_t unserved_routine(zov::ReadRequest*) { return HOST_NOT_AVAILABLE; }
int32_t convert_routine(zov::ConversionObject* self);

constexpr zov::DatasetRoutines ROUTINES = {&unserved_routine, &read_routine};

}  // namespace

class DataSets {
public:
    std::vector<std::unique_ptr<HostDataSet>> open;
    DataSetOptions options;
    std::vector<uint8_t> last_open_request;

    // Linear search over the open data sets by the address of each one's handle; a null handle, or
    // one from another session or already gone, finds nothing and the caller answers
    // HOST_BAD_ARGUMENT without dereferencing it.
    HostDataSet* by_handle(const void* handle) const {
        for (const auto& ds : open) {
            if (handle != nullptr && handle == &ds->handle) return ds.get();
        }
        return nullptr;
    }
    // Same lookup, but matching the address of the record buffer embedded in each data set.
    HostDataSet* by_buffer(const zov::RecordBuffer* buffer) const {
        for (const auto& ds : open) {
            if (buffer != nullptr && buffer == &ds->buffer) return ds.get();
        }
        return nullptr;
    }
    // Same lookup, matching the embedded conversion object that convert_routine receives as self.
    HostDataSet* by_conversion(const zov::ConversionObject* conversion) const {
        for (const auto& ds : open) {
            if (conversion != nullptr && conversion == &ds->conversion) return ds.get();
        }
        return nullptr;
    }
    // The request is dereferenced only after the null check, to reach the handle it carries.
    HostDataSet* by_request(const zov::ReadRequest* request) const {
        return request == nullptr ? nullptr : by_handle(request->dataset);
    }
};

// The caller owns the returned object and must release it through destroy_data_sets.
DataSets* create_data_sets(Session&) { return new DataSets; }
void destroy_data_sets(DataSets* data_sets) { delete data_sets; }

// Reads the CSV and its sidecar from disk once; data is set only when the status is ok, and
// otherwise error explains why.
MemoryDataSet read_memory_data_set(const std::filesystem::path& csv) {
    MemoryDataSet held;
    auto data = std::make_shared<DataFile>();
    held.status = read_data_file(csv, data.get(), &held.error);
    if (held.status == DataFileStatus::ok) held.data = std::move(data);
    return held;
}

// The preset status is malformed, so a failed CSV or index parse returns malformed with the
// parser's text. The stem only names the two inputs in error texts: stem "CARS" labels them
// "CARS.csv" and "CARS.index". A null index skips the sidecar and leaves no indexes.
MemoryDataSet parse_memory_data_set(std::string_view csv, const std::string_view* index, std::string_view stem) {
    MemoryDataSet held;
    auto data = std::make_shared<DataFile>();
    held.status = DataFileStatus::malformed;
    if (!parse_data(csv, std::string(stem) + ".csv", data.get(), &held.error)) return held;
    if (index != nullptr && !parse_index(*index, std::string(stem) + ".index", data.get(), &held.error)) {
        return held;
    }
    held.status = DataFileStatus::ok;
    held.data = std::move(data);
    return held;
}

DataSetOptions& data_set_options(Session& session) { return session.data_sets().options; }
size_t open_data_sets(Session& session) { return session.data_sets().open.size(); }

const std::vector<uint8_t>& last_open_request(Session& session) { return session.data_sets().last_open_request; }

// Each open data set is refreshed so its buffer flag and direct source pointer follow the new
// switch at once, not only at its next read.
void set_direct_move(Session& session, bool on) {
    DataSets& sets = session.data_sets();
    sets.options.direct_move = on;
    for (const auto& ds : sets.open) refresh_direct(*ds, sets.options);
}

// Gives 0 both for an unknown handle and for a data set that has not been read yet.
int64_t current_observation(Session& session, const void* dataset) {
    HostDataSet* ds = session.data_sets().by_handle(dataset);
    return ds == nullptr ? 0 : ds->current;
}

namespace {

// ASCII only: 'a'..'z' shift by 32 and every other byte is kept, so names with other letters are
// compared as written.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

std::string upper(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

// Library and member names: letters, digits and underscores, so that a name
// can never leave the library root.
bool valid_member_name(const std::string& name) {
    // One to eight characters and no leading digit, so "2024" and "ABCDEFGHI" are refused while
    // "_X1" passes.
    if (name.empty() || name.size() > 8 || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The entry name in folder: exactly, else the one entry whose name matches
// ignoring ASCII case. Empty when there is none.
std::filesystem::path find_entry(const std::filesystem::path& folder, const std::string& name) {
    std::error_code error;
    std::filesystem::path exact = folder / name;
    // The exact name is tried first so the directory is scanned only when the case on disk
    // differs.
    if (std::filesystem::exists(exact, error)) return exact;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return {};
    for (const auto& entry : entries) {
        // Returns the first entry in directory order whose name matches ignoring case.
        if (upper(entry.path().filename().string()) == upper(name)) return entry.path();
    }
    return {};
}

void note_text(Session& session, const std::string& text) {
    // Overwrites the text of the most recent trace entry, so it labels whatever call was recorded
    // last.
    if (session.tracing && !session.trace.empty()) session.trace.back().text = text;
}

std::string hex(int32_t status) {
    char text[16];
    // The status is shown as its unsigned 32-bit pattern: -1 becomes "0xFFFFFFFF".
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
    return text;
}

void fail_open(Session& session, int32_t status, const std::string& text) {
    session.set_status_text(status, "ERROR: " + text);
}

// Builds one entry per observation, in observation order, with the numeric value encoded by
// encode_key.
void build_index(const DataFile& data, size_t variable, HostIndex* index) {
    index->variable = variable;
    index->entries.reserve(static_cast<size_t>(data.observations));
    for (int64_t obs = 1; obs <= data.observations; ++obs) {
        IndexEntry entry{};
        encode_key(data.number(obs, variable), entry.key.data());
        entry.observation = obs;
        index->entries.push_back(entry);
    }
    // A data set is mostly sorted by its indexed variable already.
    const auto by_key = [](const IndexEntry& a, const IndexEntry& b) { return a.key < b.key; };
    // stable_sort keeps equal keys in observation order, which gives the entries'
    // key-then-observation ordering; the check skips the sort when the file is already in order.
    if (!std::is_sorted(index->entries.begin(), index->entries.end(), by_key)) {
        std::stable_sort(index->entries.begin(), index->entries.end(), by_key);
    }

    const std::string& name = data.variables[variable].name;
    // The name is blank-padded across the node's fixed field, and name_length gives the used part.
    std::memset(index->node.name, ' ', sizeof index->node.name);
    std::memcpy(index->node.name, name.data(), name.size());
    index->node.name_length = static_cast<int16_t>(name.size());
    // The host key is this index's own address; index_of_copy compares it, with the name, to
    // recognise a copy the module passes back.
    index->node.host_key = reinterpret_cast<uint64_t>(index);
}

// The data set is heap-held and stays there, so the addresses given out (handle, buffer, infos,
// index nodes) stay valid while the open list grows.
std::unique_ptr<HostDataSet> make_data_set(std::string name, DataFile data) {
    auto ds = std::make_unique<HostDataSet>();
    ds->handle.routines = &ROUTINES;
    ds->name = std::move(name);
    ds->data = std::move(data);
    for (const DataVariable& variable : ds->data.variables) {
        // Only the length of each variable description is filled in; the other fields keep their
        // zero values.
        zov::VariableInfo info{};
        info.length = variable.length;
        ds->infos.push_back(info);
    }
    for (size_t variable : ds->data.indexes) {
        auto index = std::make_unique<HostIndex>();
        build_index(ds->data, variable, index.get());
        ds->indexes.push_back(std::move(index));
    }
    // The buffer's source and conversion point into the same data set, which lets convert_routine
    // find it again by address.
    ds->buffer.source = &ds->source;
    ds->buffer.conversion = &ds->conversion;
    ds->conversion.convert = &convert_routine;
    return ds;
}

// The record buffer follows the session's direct-move switch.
void refresh_direct(HostDataSet& ds, const DataSetOptions& options) {
    if (options.direct_move) {
        // With direct move on, source.current points at the current observation's record, or is
        // null before the first read.
        ds.buffer.flags = static_cast<uint8_t>(ds.buffer.flags | zov::BUFFER_DIRECT_MOVE);
        ds.source.current = ds.current > 0 ? ds.data.record(ds.current) : nullptr;
    } else {
        ds.buffer.flags = static_cast<uint8_t>(ds.buffer.flags & ~zov::BUFFER_DIRECT_MOVE);
        ds.source.current = nullptr;
    }
}

void make_current(HostDataSet& ds, const DataSetOptions& options, int64_t observation) {
    // Setting current then refreshing keeps source.current pointing at the same observation that
    // was just read.
    ds.current = observation;
    refresh_direct(ds, options);
}

void mark_read(HostDataSet& ds, bool failed) {
    // The failed mark is set on an unsuccessful read and cleared on a successful one; other mark
    // bits are kept.
    ds.handle.marks = static_cast<uint8_t>(failed ? ds.handle.marks | zov::DATASET_MARK_FAILED
                                                  : ds.handle.marks & ~zov::DATASET_MARK_FAILED);
}

// Reads the observation the request names. The caller keeps the handle's
// status, count and position.
int32_t read_by_number(HostDataSet& ds, const DataSetOptions& options, zov::ReadRequest* request) {
    int64_t observation = request->observation;
    // Both out-of-range cases mark the read failed; observation 0 or below is a bad argument,
    // while one past the last, say 11 of 10, is end of data.
    if (observation < 1 || observation > ds.data.observations) {
        mark_read(ds, true);
        return observation < 1 ? HOST_BAD_ARGUMENT : HOST_END_OF_DATA;
    }
    make_current(ds, options, observation);
    request->position = observation;
    mark_read(ds, false);
    return 0;
}

// Copies observation into every bound target: a numeric's 8 bytes; a
// character value cut to the target's length or blank-filled up to it.
void move_observation(const HostDataSet& ds, int64_t observation) {
    // Precondition: observation lies in 1..observations; the callers guarantee it through current
    // or the checks in convert_routine.
    const uint8_t* record = ds.data.record(observation);
    for (const Binding& binding : ds.bindings) {
        const DataVariable& variable = ds.data.variables[binding.variable];
        if (variable.numeric) {
            std::memcpy(binding.target, record + variable.offset, 8);
            continue;
        }
        // For a character target longer than the value, say 10 bytes for a length-6 variable, 6
        // bytes are copied and 4 blanks follow; a shorter target gets only its own length.
        size_t n = static_cast<size_t>(std::min(binding.length, variable.length));
        std::memcpy(binding.target, record + variable.offset, n);
        std::memset(binding.target + n, ' ', static_cast<size_t>(binding.length) - n);
    }
}

// The index that a copy of one of ds's index nodes stands for, or null.
const HostIndex* index_of_copy(const HostDataSet& ds, const zov::IndexDescription* copy) {
    // A copy matches only when host key, name length and the whole padded name all agree, so a
    // node with the right address but altered name is not accepted.
    if (copy == nullptr) return nullptr;
    for (const auto& index : ds.indexes) {
        if (copy->host_key == index->node.host_key && copy->name_length == index->node.name_length &&
            std::memcmp(copy->name, index->node.name, sizeof copy->name) == 0) {
            return index.get();
        }
    }
    return nullptr;
}

// Keys order as their bytes do, unsigned, first byte first: as big-endian
// integers.
uint64_t key_order(const Key& key) {
    uint64_t order;
    std::memcpy(&order, key.data(), sizeof order);
    // Swapping on little-endian machines turns the first byte into the most significant, so
    // comparing integers matches comparing bytes: 01 00.. orders after 00 FF...
    if constexpr (std::endian::native == std::endian::little) order = __builtin_bswap64(order);
    return order;
}
// Comparator for lower_bound: entry key strictly below the searched key.
bool key_less(const IndexEntry& entry, const Key& key) { return key_order(entry.key) < key_order(key); }
// Comparator for upper_bound: searched key strictly below the entry key.
bool key_greater(const Key& key, const IndexEntry& entry) { return key_order(key) < key_order(entry.key); }

int32_t read_routine(zov::ReadRequest* request) {
    // Entered from the module through the ROUTINES table, so it finds the session itself and
    // serialises on its service mutex.
    Session& session = Session::current();
    std::lock_guard<std::mutex> lock(session.service_mutex);
    // Traced with the observation asked for, so a test can follow a search.
    session.record("dataset_read", -1, -1, request, request != nullptr ? request->observation : 0);
    DataSets& sets = session.data_sets();
    HostDataSet* ds = sets.by_request(request);
    int32_t injected = 0;
    // An injected result is returned before the handle is checked; if the data set is known its
    // read is marked failed as a real failure would be.
    if (session.check_injected("dataset_read", &injected)) {
        if (ds != nullptr) mark_read(*ds, true);
        return injected;
    }
    if (ds == nullptr) return HOST_BAD_ARGUMENT;
    return read_by_number(*ds, sets.options, request);
}

// The direct conversion: moves the observation whose record the module
// handed over in the buffer's direct_source.
int32_t convert_routine(zov::ConversionObject* self) {
    Session& session = Session::current();
    std::lock_guard<std::mutex> lock(session.service_mutex);
    session.record("buffer_convert", -1, -1, self);
    int32_t injected = 0;
    if (session.check_injected("buffer_convert", &injected)) return injected;
    HostDataSet* ds = session.data_sets().by_conversion(self);
    // An empty data set has no records for a source to point into, so it is refused before any
    // address arithmetic.
    if (ds == nullptr || ds->data.observations == 0) return HOST_BAD_ARGUMENT;
    auto first = reinterpret_cast<uintptr_t>(ds->data.record(1));
    auto source = reinterpret_cast<uintptr_t>(ds->buffer.direct_source);
    auto length = static_cast<uintptr_t>(ds->data.record_length);
    // The source must be the exact start of a record inside the data: with records of 24 bytes,
    // first + 48 selects observation 3, while first + 50 or a pointer past the last record is
    // refused.
    if (source < first || (source - first) % length != 0 ||
        (source - first) / length >= static_cast<uintptr_t>(ds->data.observations)) {
        return HOST_BAD_ARGUMENT;
    }
    move_observation(*ds, static_cast<int64_t>((source - first) / length) + 1);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- open

int32_t serve_dataset_open(Session& session, void** handle_out, zov::OpenRequest* request) {
    // The raw request bytes are kept before any checking, even when handle_out is null, so a test
    // can inspect exactly what the module sent.
    if (request != nullptr) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(request);
        session.data_sets().last_open_request.assign(bytes, bytes + sizeof *request);
    }
    if (handle_out == nullptr || request == nullptr) return HOST_BAD_ARGUMENT;
    std::string library(request->library, sizeof request->library);
    // Trailing blanks are trimmed; an all-blank library leaves find_last_not_of at npos, npos + 1
    // is 0, and the name becomes empty and is rejected below.
    library.erase(library.find_last_not_of(' ') + 1);
    std::string member;
    // A member length outside 1..the field size leaves the member empty, which the name check then
    // refuses.
    if (request->member_length > 0 && request->member_length <= static_cast<int16_t>(sizeof request->member)) {
        member.assign(request->member, static_cast<size_t>(request->member_length));
    }
    note_text(session, library + "." + member);
    if (!valid_member_name(library) || !valid_member_name(member)) {
        fail_open(session, HOST_BAD_ARGUMENT, "\"" + library + "." + member + "\" is not a valid data set name.");
        return HOST_BAD_ARGUMENT;
    }
    // The type must be DATA blank-padded to all 8 bytes; "data    " or "DATAX   " is refused.
    if (std::memcmp(request->member_type, "DATA    ", 8) != 0) {
        fail_open(session, HOST_BAD_ARGUMENT,
                  "Member type \"" + std::string(request->member_type, 8) + "\" is not DATA.");
        return HOST_BAD_ARGUMENT;
    }
    // The upper-cased LIBRARY.MEMBER is both the key for in-memory data sets and the name used in
    // messages and the log.
    std::string name = upper(library) + "." + upper(member);

    DataSets& sets = session.data_sets();
    DataFile data;
    std::string why;
    DataFileStatus status = DataFileStatus::ok;
    // A data set registered in memory takes precedence over the library folder; its DataFile is
    // copied, so the held one is never changed by this session's data set.
    if (auto held = sets.options.in_memory.find(name); held != sets.options.in_memory.end()) {
        status = held->second.status;
        if (status == DataFileStatus::ok) {
            data = *held->second.data;
        } else {
            why = held->second.error;
        }
    } else {
        std::filesystem::path root = session.options().library_root;
        // Folder and file are found ignoring case, and valid_member_name has already limited both
        // names to letters, digits and underscores.
        std::filesystem::path folder = find_entry(root, upper(library));
        std::error_code error;
        if (folder.empty() || !std::filesystem::is_directory(folder, error)) {
            fail_open(session, HOST_LIBRARY_NOT_FOUND,
                      "Library " + upper(library) + " does not exist: no folder " + (root / upper(library)).string() +
                          ".");
            return HOST_LIBRARY_NOT_FOUND;
        }
        std::filesystem::path file = find_entry(folder, upper(member) + ".csv");
        if (file.empty()) {
            fail_open(session, HOST_DATASET_NOT_FOUND,
                      "Data set " + name + " does not exist: no file " + (folder / (upper(member) + ".csv")).string() +
                          ".");
            return HOST_DATASET_NOT_FOUND;
        }
        status = read_data_file(file, &data, &why);
    }
    // Each non-ok status becomes its own host status with the reader's explanation appended.
    switch (status) {
    case DataFileStatus::ok: break;
    case DataFileStatus::not_found:
        fail_open(session, HOST_DATASET_NOT_FOUND, "Data set " + name + " does not exist: " + why);
        return HOST_DATASET_NOT_FOUND;
    case DataFileStatus::unreadable:
        fail_open(session, HOST_DATASET_UNREADABLE, "Data set " + name + " cannot be read: " + why);
        return HOST_DATASET_UNREADABLE;
    case DataFileStatus::malformed:
        fail_open(session, HOST_DATASET_MALFORMED, "Data set " + name + " is malformed: " + why);
        return HOST_DATASET_MALFORMED;
    }

    // refresh_direct runs once the data set is in the list, so its buffer reflects the current
    // direct-move switch from the start.
    sets.open.push_back(make_data_set(name, std::move(data)));
    refresh_direct(*sets.open.back(), sets.options);
    *handle_out = &sets.open.back()->handle;
    return 0;
}

// ---------------------------------------------------------------- indexes

int32_t serve_dataset_index_list(Session& session, void* dataset, zov::IndexDescription** first) {
    DataSets& sets = session.data_sets();
    HostDataSet* ds = sets.by_handle(dataset);
    if (ds == nullptr || first == nullptr) return HOST_BAD_ARGUMENT;
    zov::IndexDescription* next = nullptr;
    // Walking the indexes backwards and linking each node to the one built before gives a list in
    // file order, headed by the first index.
    for (auto index = ds->indexes.rbegin(); index != ds->indexes.rend(); ++index) {
        (*index)->node.next = next;
        (*index)->node.simple = sets.options.index_simple;
        (*index)->node.usable = sets.options.index_usable;
        // With index_listed_twice each node is followed by a copy of itself, so every index
        // appears twice in a row; the copy carries the same host key and name and is accepted
        // wherever the original is.
        if (sets.options.index_listed_twice) {
            (*index)->twin = (*index)->node;
            (*index)->node.next = &(*index)->twin;
        }
        next = &(*index)->node;
    }
    *first = next;
    return 0;
}

int32_t serve_index_select(Session& session, void* dataset, zov::IndexDescription* index) {
    DataSets& sets = session.data_sets();
    HostDataSet* ds = sets.by_handle(dataset);
    if (ds == nullptr) return HOST_BAD_ARGUMENT;
    // The index is validated before the refusal option applies, so an unknown index still gets
    // HOST_BAD_ARGUMENT.
    const HostIndex* chosen = index_of_copy(*ds, index);
    if (chosen == nullptr) return HOST_BAD_ARGUMENT;
    if (sets.options.refuse_index_select) return HOST_NOT_AVAILABLE;
    ds->selected = chosen;
    // Choosing an index drops any keyed range, so keyed reads need a fresh position on it.
    ds->positioned = nullptr;
    return 0;
}

int32_t serve_index_position(Session& session, void* dataset, zov::IndexDescription* index, void* low_key,
                             int32_t low_code, void* high_key, int32_t high_code) {
    HostDataSet* ds = session.data_sets().by_handle(dataset);
    if (ds == nullptr) return HOST_BAD_ARGUMENT;
    const HostIndex* chosen = index_of_copy(*ds, index);
    // Only the selected index with both bounds given as encoded, inclusive 8-byte keys is
    // accepted.
    if (chosen == nullptr || chosen != ds->selected || low_key == nullptr || high_key == nullptr ||
        low_code != zov::KEY_ENCODED_INCLUSIVE || high_code != zov::KEY_ENCODED_INCLUSIVE) {
        return HOST_BAD_ARGUMENT;
    }
    Key low;
    Key high;
    std::memcpy(low.data(), low_key, 8);
    std::memcpy(high.data(), high_key, 8);
    const auto& entries = chosen->entries;
    // from is the first entry with key >= low and to the first with key > high, so [from, to)
    // holds every entry between the bounds inclusive.
    auto from = std::lower_bound(entries.begin(), entries.end(), low, key_less);
    auto to = std::upper_bound(entries.begin(), entries.end(), high, key_greater);
    ds->positioned = chosen;
    ds->next = static_cast<size_t>(from - entries.begin());
    // When low exceeds high, to can precede from; taking the larger makes the range empty instead
    // of inverted.
    ds->end = std::max(ds->next, static_cast<size_t>(to - entries.begin()));
    return 0;
}

// ---------------------------------------------------------------- attributes and variables

int32_t serve_dataset_attribute(Session& session, void* dataset, int32_t selector, int64_t* value) {
    DataSets& sets = session.data_sets();
    HostDataSet* ds = sets.by_handle(dataset);
    if (ds == nullptr || value == nullptr || selector != zov::ATTRIBUTE_OBSERVATION_COUNT) return HOST_BAD_ARGUMENT;
    *value = sets.options.reported_observations.value_or(ds->data.observations);
    return 0;
}

int32_t serve_dataset_attribute_pointer(Session& session, void* dataset, int32_t selector,
                                        zov::RecordBuffer** value) {
    DataSets& sets = session.data_sets();
    HostDataSet* ds = sets.by_handle(dataset);
    if (ds == nullptr || value == nullptr || selector != zov::ATTRIBUTE_RECORD_BUFFER) return HOST_BAD_ARGUMENT;
    // Refreshed before the buffer is handed out so its flags and source match the current switch.
    refresh_direct(*ds, sets.options);
    *value = &ds->buffer;
    return 0;
}

int32_t serve_dataset_find_variable(Session& session, void* dataset, const char* name, int32_t length,
                                    int32_t* number, int64_t) {
    HostDataSet* ds = session.data_sets().by_handle(dataset);
    if (ds == nullptr || name == nullptr || length <= 0 || number == nullptr) return HOST_BAD_ARGUMENT;
    std::string wanted(name, static_cast<size_t>(length));
    note_text(session, wanted);
    // The lookup ignores ASCII case; the number returned is 1-based, one more than the position
    // found.
    int variable = ds->data.find(wanted);
    if (variable < 0) {
        session.set_status_text(HOST_VARIABLE_NOT_FOUND,
                                "ERROR: Variable " + wanted + " is not on data set " + ds->name + ".");
        return HOST_VARIABLE_NOT_FOUND;
    }
    *number = variable + 1;
    return 0;
}

int32_t serve_dataset_describe_variable(Session& session, void* dataset, int32_t number,
                                        zov::VariableInfo** info) {
    HostDataSet* ds = session.data_sets().by_handle(dataset);
    // number is 1-based, from 1 to the variable count; the returned pointer stays valid while the
    // data set lives.
    if (ds == nullptr || info == nullptr || number < 1 || static_cast<size_t>(number) > ds->infos.size()) {
        return HOST_BAD_ARGUMENT;
    }
    *info = &ds->infos[static_cast<size_t>(number - 1)];
    return 0;
}

// ---------------------------------------------------------------- record buffer

int32_t serve_buffer_bind(Session& session, zov::RecordBuffer* buffer, int32_t number, int32_t, void* target,
                          int32_t length, int32_t type, int64_t, int64_t) {
    HostDataSet* ds = session.data_sets().by_buffer(buffer);
    if (ds == nullptr || target == nullptr || number < 1 ||
        static_cast<size_t>(number) > ds->data.variables.size()) {
        return HOST_BAD_ARGUMENT;
    }
    const DataVariable& variable = ds->data.variables[static_cast<size_t>(number - 1)];
    // A numeric variable takes only a numeric binding of exactly 8 bytes; a character variable
    // takes a character binding of any positive length, shortened or padded on each move.
    bool fits = variable.numeric ? type == zov::BIND_NUMERIC && length == 8
                                 : type == zov::BIND_CHARACTER && length >= 1;
    if (!fits) return HOST_BAD_ARGUMENT;
    // Bindings accumulate; binding the same variable again adds a second target, and each move
    // fills them all in order.
    ds->bindings.push_back(Binding{static_cast<size_t>(number - 1), static_cast<uint8_t*>(target), length});
    return 0;
}

int32_t serve_dataset_finish(Session& session, void* dataset) {
    return session.data_sets().by_handle(dataset) == nullptr ? HOST_BAD_ARGUMENT : 0;
}

int32_t serve_buffer_finish(Session& session, zov::RecordBuffer* buffer) {
    return session.data_sets().by_buffer(buffer) == nullptr ? HOST_BAD_ARGUMENT : 0;
}

int32_t serve_buffer_move(Session& session, zov::RecordBuffer* buffer, int32_t) {
    HostDataSet* ds = session.data_sets().by_buffer(buffer);
    if (ds == nullptr) return HOST_BAD_ARGUMENT;
    // Before the first successful read there is no current observation to move.
    if (ds->current == 0) return HOST_END_OF_DATA;
    move_observation(*ds, ds->current);
    return 0;
}

// ---------------------------------------------------------------- reads

int32_t serve_dataset_read_next(Session& session, zov::ReadRequest* request) {
    DataSets& sets = session.data_sets();
    HostDataSet* ds = sets.by_request(request);
    if (ds == nullptr) return HOST_BAD_ARGUMENT;
    if (request->mode == zov::READ_BY_OBSERVATION) return read_by_number(*ds, sets.options, request);
    // A keyed read needs a range positioned on the index that is still selected.
    if (request->mode != zov::READ_BY_KEY || ds->positioned == nullptr || ds->positioned != ds->selected) {
        return HOST_BAD_ARGUMENT;
    }
    // An exhausted range marks the read failed and reports end of data; it stays exhausted until
    // positioned again.
    if (ds->next >= ds->end) {
        mark_read(*ds, true);
        return HOST_END_OF_DATA;
    }
    // Entries within the range come out in key order, and equal keys come out in observation
    // order.
    int64_t observation = ds->positioned->entries[ds->next++].observation;
    make_current(*ds, sets.options, observation);
    request->position = observation;
    mark_read(*ds, false);
    return 0;
}

int32_t serve_read_error_report(Session& session, zov::ReadRequest* request, int32_t status, int32_t) {
    HostDataSet* ds = session.data_sets().by_request(request);
    if (ds == nullptr) return HOST_BAD_ARGUMENT;
    // The line names the observation the request asked for, the status in hex and the session's
    // text for that status.
    std::string line = "ERROR: Read of observation " + std::to_string(request->observation) + " of data set " +
                       ds->name + " failed with status " + hex(status) + ": " + session.text_for_status(status);
    note_text(session, line);
    session.log.push_back(line);
    // Besides the session log and the trace, the line goes to standard error when echo_log is set.
    if (session.options().echo_log) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}

}  // namespace refhost
