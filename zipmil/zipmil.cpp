#include "zipmil/zipmil.h"

#include <cstring>

#include "host/host_context.h"
#include "host/services.h"
#include "reference/text_utils.h"

namespace zov {
namespace {

constexpr int32_t NAME_LENGTH = sizeof ZIPMIL_REGISTRY_NAME - 1;
static_assert(NAME_LENGTH == 12);

// A handle no registry hands out: a lookup or a reservation that leaves it
// in place gave no handle.
constexpr uint32_t NO_HANDLE = 0xFFFFFFFF;

void* session_registry() { return host_context()->session->registry; }

// The object a registry handle names, or null for an empty slot.
MilitaryZipCache* registered_record(void* registry, uint32_t handle) {
    if (registry == nullptr) return nullptr;
    void** block = static_cast<RegistryBlocks*>(registry)->blocks[handle >> 16];
    if (block == nullptr) return nullptr;
    return static_cast<MilitaryZipCache*>(block[handle & 0xFFFF]);
}

// The record a lookup of the name gave. The host answers 0 when it finds the
// name, but any answer other than "not found" counts, provided the lookup set
// the handle and the handle's slot holds an object; otherwise null.
MilitaryZipCache* found_record(int32_t status, void* registry, uint32_t handle) {
    if (status == STATUS_NOT_FOUND_REGISTRY || handle == NO_HANDLE) return nullptr;
    return registered_record(registry, handle);
}

// The host ends the step after module_abort; should it return, the caller
// answers not found and nothing is set up.
void initialisation_failure(int32_t status) {
    message_text(ZIPMIL_INIT_MESSAGE);
    message_status(0, status);
    module_abort(ZIPMIL_ABORT_CODE, 0);
}

bool setup_failure(int32_t status) {
    message_text(ZIPMIL_SETUP_MESSAGE);
    message_status(0, status);
    return false;
}

void build_open_request(OpenRequest& request) {
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.library, "ZOVHELP ", 8);
    request.member_length = sizeof "ZIPMIL" - 1;
    std::memcpy(request.member, "ZIPMIL \0", 8);
    std::memcpy(request.member_type, "DATA    ", 8);
    request.open_flags = OPEN_FLAGS;
    request.first_observation = OPEN_FIRST_OBSERVATION;
    request.last_observation = OPEN_LAST_OBSERVATION;
    request.open_mode = OPEN_MODE;
}

// Chooses keyed reads when the data set has a simple, usable index named ZIP
// that the host accepts; otherwise the search goes by observation number.
void choose_index(MilitaryZipCache* record) {
    record->indexed = 0;
    IndexDescription* node = nullptr;
    if (dataset_index_list(record->dataset, &node) != 0) return;
    static constexpr uint8_t ZIP_NAME[] = {'Z', 'I', 'P'};
    for (; node != nullptr; node = node->next) {
        // A name length outside the name field is read as far as the field goes.
        int64_t name_length = node->name_length;
        if (name_length < 0) name_length = 0;
        if (name_length > static_cast<int64_t>(sizeof node->name)) name_length = sizeof node->name;
        if (compare_blank_padded(reinterpret_cast<const uint8_t*>(node->name), name_length, ZIP_NAME, 3) != 0 ||
            node->simple != INDEX_SIMPLE || node->usable != INDEX_USABLE) {
            continue;
        }
        std::memcpy(&record->zip_index, node, sizeof(IndexDescription));
        if (index_select(record->dataset, &record->zip_index) == 0) {
            record->indexed = 1;
            return;
        }
    }
}

bool find_and_bind(MilitaryZipCache* record, const char* name, int32_t name_length, void* target,
                   int32_t length, int32_t type) {
    int32_t number = 0;
    int32_t status = dataset_find_variable(record->dataset, name, name_length, &number, 0);
    if (status < 0) return setup_failure(status);
    status = buffer_bind(record->record_buffer, number, 0, target, length, type, 0, 0);
    if (status < 0) return setup_failure(status);
    return true;
}

// The defined length of a character variable, through its description.
bool describe_length(MilitaryZipCache* record, const char* name, int32_t name_length, int32_t* number,
                     int32_t* length) {
    int32_t status = dataset_find_variable(record->dataset, name, name_length, number, 0);
    if (status < 0) return setup_failure(status);
    VariableInfo* info = nullptr;
    status = dataset_describe_variable(record->dataset, *number, &info);
    if (status < 0) return setup_failure(status);
    *length = info != nullptr && info->length > 0 ? info->length : 0;
    return true;
}

// Opens the data set and prepares the record for reads; logs the first failing
// step's status and leaves the record not ready.
bool set_up(MilitaryZipCache* record) {
    OpenRequest request;
    build_open_request(request);
    int32_t status = dataset_open(&record->dataset, &request);
    if (status < 0) return setup_failure(status);

    choose_index(record);

    status = dataset_attribute(record->dataset, ATTRIBUTE_OBSERVATION_COUNT, &record->obs_count);
    if (status < 0) return setup_failure(status);
    status = dataset_attribute_pointer(record->dataset, ATTRIBUTE_RECORD_BUFFER, &record->record_buffer);
    if (status < 0) return setup_failure(status);

    if (!find_and_bind(record, "ZIP", 3, &record->zip_value, 8, BIND_NUMERIC)) return false;
    if (!find_and_bind(record, "STATE", 5, &record->state_value, 8, BIND_NUMERIC)) return false;

    int32_t number = 0;
    int32_t length = 0;
    if (!describe_length(record, "STATENAME", 9, &number, &length)) return false;
    record->statename_length = length;
    Allocator* allocator = host_context()->work_allocator;
    record->statename_buffer = static_cast<uint8_t*>(
        allocator->allocate(allocator, static_cast<uint64_t>(length), STATENAME_BUFFER_FLAGS));
    if (record->statename_buffer == nullptr) return setup_failure(STATUS_NO_MEMORY);
    status = buffer_bind(record->record_buffer, number, 0, record->statename_buffer, length, BIND_CHARACTER, 0, 0);
    if (status < 0) return setup_failure(status);

    if (!describe_length(record, "STATECODE", 9, &number, &length)) return false;
    // The member holds four bytes: a longer STATECODE is cut when bound.
    if (length > static_cast<int32_t>(sizeof record->statecode)) length = sizeof record->statecode;
    record->statecode_length = length;
    status = buffer_bind(record->record_buffer, number, 0, record->statecode, length, BIND_CHARACTER, 0, 0);
    if (status < 0) return setup_failure(status);

    status = dataset_finish(record->dataset);
    if (status < 0) return setup_failure(status);
    status = buffer_finish(record->record_buffer);
    if (status < 0) return setup_failure(status);

    // A count beyond 31 bits gets the largest bound rather than one computed
    // from its wrapped low bits.
    record->search_depth = record->obs_count >= 0 && record->obs_count <= 0x7FFFFFFF
                               ? ceil_log2(static_cast<uint32_t>(record->obs_count))
                               : 63;

    record->read_request.dataset = static_cast<DatasetHandle*>(record->dataset);  // ready
    return true;
}

// Creates, registers and sets up the record of the session; null when the
// initialisation fails.
bool create_record(void* registry) {
    Allocator* allocator = host_context()->work_allocator;
    auto* record = static_cast<MilitaryZipCache*>(
        allocator->allocate(allocator, CACHE_RECORD_SIZE, CACHE_RECORD_FLAGS));
    // Nothing is registered for a record that does not exist.
    if (record == nullptr) {
        initialisation_failure(STATUS_NO_MEMORY);
        return false;
    }
    // The reservation is judged by its effect, not its status: a handle
    // written is a handle reserved. Without one there is nothing to register
    // the record under, and no slot of the host's may be written in its place.
    uint32_t handle = NO_HANDLE;
    int32_t status = registry_reserve(registry, &handle, 0, 0);
    if (handle == NO_HANDLE) {
        initialisation_failure(status);
        return false;
    }
    status = registry_add(registry, 1, ZIPMIL_REGISTRY_NAME, NAME_LENGTH, handle);
    // The store's status is not examined either: a store that failed leaves
    // the slot empty, which the final lookup (and every later one) answers as
    // not found, without creating another record.
    registry_store(registry, handle, record);
    if (status < 0) {
        initialisation_failure(status);
        return false;
    }
    set_up(record);
    return true;
}

MilitaryZipCache* remember(ArgumentList* arguments, MilitaryZipCache* record) {
    if (record != nullptr) arguments->site_cache = record;
    return record;
}

// The cache record for this call: the call site's, the registry's, or a new
// one created and set up once per session.
MilitaryZipCache* obtain_record(ArgumentList* arguments) {
    if (arguments->site_cache != nullptr) return static_cast<MilitaryZipCache*>(arguments->site_cache);

    void* scope = arguments->session;
    void* registry = scope != nullptr ? scope : session_registry();
    uint32_t handle = NO_HANDLE;
    int32_t status = registry_find(scope, 0, ZIPMIL_REGISTRY_NAME, NAME_LENGTH, &handle, &registry);
    if (MilitaryZipCache* record = found_record(status, registry, handle)) return remember(arguments, record);

    // Not found (or no record behind the name): the session registry decides
    // whether the record is created.
    void* session = session_registry();
    uint32_t session_handle = NO_HANDLE;
    status = registry_find(session, 0, ZIPMIL_REGISTRY_NAME, NAME_LENGTH, &session_handle, nullptr);
    if (status == STATUS_NOT_FOUND_REGISTRY) {
        if (!create_record(session)) return nullptr;
    } else if (status != 0) {
        initialisation_failure(status);
        return nullptr;
    }

    // The record is taken from the registry, not from the allocation, so that
    // every call of the session shares the one registered record.
    handle = NO_HANDLE;
    status = registry_find(scope, 0, ZIPMIL_REGISTRY_NAME, NAME_LENGTH, &handle, &registry);
    return remember(arguments, found_record(status, registry, handle));
}

// Moves the current observation into the bound variables; false when the
// host reports that it did not.
bool move_record(MilitaryZipCache* record) {
    RecordBuffer* buffer = record->record_buffer;
    if (buffer == nullptr) return true;
    if ((buffer->flags & BUFFER_DIRECT_MOVE) != 0 && buffer->source != nullptr &&
        buffer->source->current != nullptr && buffer->conversion != nullptr) {
        buffer->direct_state = 0;
        buffer->direct_source = buffer->source->current;
        buffer->conversion->convert(buffer->conversion);
        return true;
    }
    return buffer_move(buffer, 0) >= 0;
}

// Reads observation number observation through the handle's own read routine.
void read_observation(MilitaryZipCache* record, int64_t observation) {
    ReadRequest& request = record->read_request;
    DatasetHandle* handle = request.dataset;
    request.observation = observation;
    request.mode = READ_BY_OBSERVATION;
    request.flags |= READ_FLAG_COUNTED;
    handle->status = handle->routines->read(&request);
    if (handle->status != 0 || (handle->marks & DATASET_MARK_FAILED) != 0) {
        if ((request.flags & READ_FLAG_COUNTED) != 0) read_error_report(&request, handle->status, 1);
        return;
    }
    if ((request.flags & READ_FLAG_COUNTED) != 0) handle->read_count += 1;
    handle->position = request.position;
}

int32_t keyed_read(MilitaryZipCache* record, double key) {
    double encoded = key;
    key_encode(&encoded, 8);
    index_position(record->dataset, &record->zip_index, &encoded, KEY_ENCODED_INCLUSIVE, &encoded,
                   KEY_ENCODED_INCLUSIVE);
    record->read_request.mode = READ_BY_KEY;
    if (dataset_read_next(&record->read_request) != 0) return STATUS_ZIP_NOT_FOUND;
    // Found only when this observation's values arrived and its ZIP is the key.
    if (!move_record(record) || !(record->zip_value == key)) return STATUS_ZIP_NOT_FOUND;
    return 0;
}

// Binary search over observation numbers of a data set sorted by ZIP.
int32_t binary_search(MilitaryZipCache* record, double key) {
    int64_t low = 1;
    int64_t high = record->obs_count;
    // The step bound never ends the loop: halving 1..n takes at most
    // floor(log2 n) + 1 probes, and the depth is ceil(log2 n) of the same
    // count (63 beyond 31 bits). It stays as the bound on the work.
    for (int32_t step = 0; low <= high && step <= record->search_depth; ++step) {
        int64_t middle = low + ((high - low) >> 1);
        read_observation(record, middle);
        if (!move_record(record)) return STATUS_ZIP_NOT_FOUND;
        double zip = record->zip_value;
        // A missing ZIP matches nothing and sorts below every number.
        if (zip != zip || zip < key) {
            low = middle + 1;
        } else if (zip > key) {
            high = middle - 1;
        } else {
            return 0;
        }
    }
    return STATUS_ZIP_NOT_FOUND;
}

}  // namespace

int32_t zipmil_lookup(ArgumentList* arguments, const uint8_t* zip, MilitaryZipCache** record_out) {
    // Without a host session (the mode word set, no session object or no
    // work allocator) there is no registry to keep a record in and nothing
    // to read: not found, with no host call and no message.
    const HostContext* context = host_context();
    if (context->mode != 0 || context->session == nullptr || context->work_allocator == nullptr) {
        *record_out = nullptr;
        return STATUS_ZIP_NOT_FOUND;
    }
    MilitaryZipCache* record = obtain_record(arguments);
    *record_out = record;
    if (record == nullptr || record->read_request.dataset == nullptr) return STATUS_ZIP_NOT_FOUND;

    // The key: each of the five characters a digit by the host's character
    // classes, converted as (b - 48) whatever the byte. The classes of all
    // five are tested together: the conversion has no effect, so stopping at
    // the first non-digit or after the fifth answers the same.
    const uint8_t* char_class = host_context()->char_class;
    if ((char_class[zip[0]] & char_class[zip[1]] & char_class[zip[2]] & char_class[zip[3]] & char_class[zip[4]] &
         CLASS_DIGIT) == 0) {
        return STATUS_ZIP_NOT_FOUND;
    }
    const int32_t value =
        zip[0] * 10000 + zip[1] * 1000 + zip[2] * 100 + zip[3] * 10 + zip[4] - 48 * 11111;
    double key = value;
    return record->indexed != 0 ? keyed_read(record, key) : binary_search(record, key);
}

}  // namespace zov
