// The reference host: a stand-in for the analytics host runtime, written from
// what the module expects of its host. It loads a module file, lays out the
// host context, serves every service vector the module uses (registry, log,
// abort, upper-casing, key encoding, data sets), accounts for every allocation
// and records every service call, so that tests, benchmarks and the runner can
// drive the module exactly as the host would.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/dataset_records.h"
#include "host/host_context.h"
#include "host/statuses.h"
#include "module/image.h"
#include "module/function_list.h"
#include "module/records.h"
#include "refhost/library_location.h"

namespace refhost {

// ---------------------------------------------------------------- loading

// A loaded module file (dlopen / LoadLibrary) and its two exports.
class Module {
public:
    // Loads path; on failure returns null and sets *error to the loader's own
    // text (or a text naming the missing export).
    static std::unique_ptr<Module> load(const std::string& path, std::string* error);
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    using McnMain = const zov::ImageInformation* (*)(zov::HostContext* context, uint64_t unused);
    using Hxvercn1 = int64_t (*)(void* buffer);
    McnMain mcn_main = nullptr;
    Hxvercn1 hxvercn1 = nullptr;
    const std::string& path() const { return path_; }
    // The session whose context the module keeps: the last one started or
    // bound (mcn_main keeps one context per loaded module).
    class Session* bound_session = nullptr;

private:
    Module() = default;
    void* handle_ = nullptr;
    std::string path_;
};

// The folder of the running program, and the module built (or installed)
// beside it. The default data library: default_library_root() in
// refhost/library_location.h.
std::string executable_directory();
std::string default_module_path();
// The module built beside the program, loaded once per process; a program
// that cannot load it stops with the loader's text.
Module& default_module();
// True when root is a data library: a folder holding a ZOVHELP folder (in any
// case, as the data-set services accept). Otherwise false, with *why saying
// what is wrong in a sentence that names root.
bool is_data_library(const std::string& root, std::string* why);

// ---------------------------------------------------------------- host statuses

// The host's statuses that the module never names; those it names, and the
// module's own, are in host/statuses.h, shared with the module.
inline constexpr int32_t HOST_DUPLICATE_NAME = static_cast<int32_t>(0x80008027u); // name already registered
inline constexpr int32_t HOST_BAD_HANDLE = static_cast<int32_t>(0x80008028u);     // handle names no slot
inline constexpr int32_t HOST_REGISTRY_FULL = static_cast<int32_t>(0x80008029u);
inline constexpr int32_t HOST_NO_MEMORY = static_cast<int32_t>(0x80001011u);
inline constexpr int32_t HOST_NOT_AVAILABLE = static_cast<int32_t>(0x80003001u);  // service not offered
inline constexpr int32_t HOST_LIBRARY_NOT_FOUND = static_cast<int32_t>(0x80003002u);
inline constexpr int32_t HOST_DATASET_NOT_FOUND = static_cast<int32_t>(0x80003003u);
inline constexpr int32_t HOST_DATASET_UNREADABLE = static_cast<int32_t>(0x80003004u);
inline constexpr int32_t HOST_DATASET_MALFORMED = static_cast<int32_t>(0x80003005u);
inline constexpr int32_t HOST_VARIABLE_NOT_FOUND = static_cast<int32_t>(0x80003006u);
inline constexpr int32_t HOST_BAD_ARGUMENT = static_cast<int32_t>(0x80003007u);
inline constexpr int32_t HOST_END_OF_DATA = static_cast<int32_t>(0x80003008u);
inline constexpr int32_t HOST_READ_FAILED = static_cast<int32_t>(0x80003009u);

// The host's fixed text for a status; a generic text with the hexadecimal
// status for one it does not know.
std::string status_text(int32_t status);

// ---------------------------------------------------------------- host objects

// The session's named-object registry, laid out as the module reads it: from
// +0x30 an array of block pointers, each block an array of object pointers;
// handle = block << 16 | slot.
inline constexpr int REGISTRY_BLOCKS = 64;
inline constexpr int REGISTRY_SLOTS = 4;  // small blocks, so handles soon use the block part
struct Registry {
    uint8_t reserved_00[0x30];
    void** blocks[REGISTRY_BLOCKS];  // +0x30
    Registry* parent;                // a call scope's parent: the session registry
    uint32_t used;                   // handles handed out so far
};
static_assert(offsetof(Registry, blocks) == 0x30);

// An allocator that accounts for every request and owns what it hands out.
struct Allocation {
    uint64_t size;
    uint32_t flags;
    void* address;  // null when refused
};
struct CountingAllocator {
    zov::Allocator base;          // first member: the routine the module calls
    std::vector<Allocation> requests;
    std::vector<uint64_t> refuse;  // 1-based request numbers to refuse
    bool refuse_all = false;
    uint8_t fill = 0;             // byte the memory is filled with
    std::vector<std::unique_ptr<uint8_t[]>> owned;
};

// One recorded service call.
struct TraceEntry {
    std::string service;          // the service's name, or "dataset_read" etc. for routines
    int vector = -1;
    int slot = -1;
    std::vector<uint64_t> args;   // each argument widened to 64 bits (pointers as addresses)
    std::string text;             // a name or message the call carried
};

// A failure to inject: the nth call (1-based) of a service answers status
// without being served. nth 0 fails every call. With served set (services
// only, not the data set's own routines), the call is served first and a
// success it gives is answered as status instead: a host that does the work
// and answers oddly, such as a registry that answers 1 when it finds a name
// or a reservation that writes a handle and answers a failure.
struct InjectedFailure {
    std::string service;
    uint64_t nth;
    int32_t status;
    bool served = false;
};

// The ten functions, in function-table order (module/functions.def).
using zov::Function;
inline constexpr std::array<const char*, zov::FUNCTION_COUNT> FUNCTION_NAMES = [] {
    std::array<const char*, zov::FUNCTION_COUNT> names{};
    for (size_t i = 0; i < zov::FUNCTION_COUNT; ++i) names[i] = zov::FUNCTION_LIST[i].name;
    return names;
}();
using zov::function_from_name;
inline bool returns_number(Function function) {
    return zov::function_info(function).result == zov::ResultKind::number;
}

// How one call is made.
struct CallOptions {
    int64_t capacity = 200;          // CharResult.capacity
    uint8_t flags = 0;               // ArgumentList.flags; call_number sets bit 0 unless raw_flags
    bool raw_flags = false;          // pass flags exactly as given
    void* scope = nullptr;           // ArgumentList.session
    zov::ArgumentList* arguments = nullptr;  // reuse this list (its site_cache survives)
    size_t guard = 16;               // guard bytes on each side of the result buffer
    uint8_t prefill = 0xEE;          // the result buffer's bytes before the call
    bool keep_buffer = true;         // copy the whole buffer into CallResult::buffer
};

struct CallResult {
    int32_t status = 0;
    int64_t length = 0;              // CharResult.length as written
    std::string text;                // the first max(length, 0) bytes (capped at capacity)
    double number = 0;               // a numeric result
    uint64_t number_bits = 0;
    bool guards_intact = true;       // nothing written outside [0, capacity)
    bool untouched = true;           // the buffer still holds only the prefill
    std::string buffer;              // the whole buffer after the call
};

struct SessionOptions {
    std::string library_root;        // data library; default_library_root() when empty
    bool echo_log = false;           // print log lines on stderr as they come
    bool echo_trace = false;         // print each service call on stderr
};

class DataSets;  // the data-set services' own state (refhost/dataset_services.cpp)

// One host session: the context record with its vectors and tables, the
// session registry, the allocators, the log and the trace. One session is
// current at a time; the service routines serve the current session.
class Session {
public:
    explicit Session(Module& module, SessionOptions options = {});
    ~Session();  // frees everything the module was given
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session& current();
    // Makes this session the one the service routines serve and the one whose
    // context the module keeps (mcn_main again: the module keeps the last
    // context it was given, one per process). A program with several sessions
    // on one module binds a session before each call through its table and
    // serialises the calls of all of them.
    void bind();

    // mcn_main, the module list, the factory. False (with error()) when the
    // image or descriptor is malformed or the factory answers null.
    bool start();
    const std::string& error() const { return error_; }

    Module& module() { return module_; }
    zov::HostContext& context() { return context_; }
    const zov::ImageInformation* image() const { return image_; }
    const zov::ModuleDescriptor* descriptor() const { return descriptor_; }
    zov::FunctionTable* table() const { return table_; }
    const SessionOptions& options() const { return options_; }

    // Tables of the context; tests may replace them.
    std::array<uint8_t, 256> upcase_table;
    std::array<uint8_t, 256> char_class;
    void set_charset(bool host_upcase);  // installs a character-set object
    void clear_charset();

    CountingAllocator work_allocator;
    CountingAllocator table_allocator;

    Registry& session_registry() { return *session_registry_; }
    Registry* new_scope();  // a call scope whose lookups fall back to the session registry
    // The object registered under name in registry (or its parent), or null.
    void* registered_object(Registry& registry, std::string_view name);

    // Log and abort.
    std::vector<std::string> log;
    bool aborted = false;
    int32_t abort_code = 0;
    // Texts for statuses the data-set services produce (file and line).
    void set_status_text(int32_t status, std::string text);
    std::string text_for_status(int32_t status) const;

    // Trace; clear_trace() also resets the use-flag bytes. With tracing off
    // only the call counts are kept (long runs, benchmarks).
    std::vector<TraceEntry> trace;
    bool tracing = true;
    void clear_trace();
    uint8_t use_flag(int vector) const { return use_flags_[vector]; }
    template <typename... Args>
    TraceEntry& record(const char* service, int vector, int slot, Args... args);
    size_t count_calls(std::string_view service) const;

    // Fault injection. injected() gives the failure for the call of service
    // that record() has just counted, or null; every service route asks it.
    // check_injected, for the data set's own routines, answers only the
    // failures that are not served.
    std::vector<InjectedFailure> failures;
    const InjectedFailure* injected(std::string_view service) const;
    bool check_injected(const char* service, int32_t* status);
    uint64_t calls_of(std::string_view service) const;

    // Calls through the module's function table.
    CallResult call_number(Function function, double value, const CallOptions& options = {});
    CallResult call_text(Function function, std::string_view text, const CallOptions& options = {});
    // A text argument with an explicit CharArg.length (may disagree with the bytes).
    CallResult call_text_length(Function function, std::string_view bytes, int64_t length,
                                const CallOptions& options = {});
    // A fresh argument list owned by the session (for site_cache reuse).
    zov::ArgumentList* new_argument_list();

    DataSets& data_sets() { return *data_sets_; }
    std::mutex service_mutex;  // the host serialises its services

private:
    CallResult call(Function function, zov::ArgumentList& arguments, const CallOptions& options);

    Module& module_;
    SessionOptions options_;
    std::string error_;
    zov::HostContext context_{};
    std::vector<zov::ServiceRoutine*> vectors_;
    std::vector<std::unique_ptr<zov::ServiceRoutine[]>> vector_storage_;
    std::array<uint8_t, 256> use_flags_{};
    std::unique_ptr<zov::SessionObject> session_object_;
    std::unique_ptr<zov::CharsetObject> charset_;
    std::vector<std::unique_ptr<Registry>> registries_;
    Registry* session_registry_ = nullptr;
    std::vector<std::unique_ptr<void*[]>> registry_blocks_;
    std::map<std::pair<const Registry*, std::string>, uint32_t> names_;
    std::map<int32_t, std::string> status_texts_;
    std::map<std::string, uint64_t, std::less<>> call_counts_;
    std::vector<uint8_t> frame_;  // the result buffer with its guards, reused
    std::vector<std::unique_ptr<zov::ArgumentList>> argument_lists_;
    const zov::ImageInformation* image_ = nullptr;
    const zov::ModuleDescriptor* descriptor_ = nullptr;
    zov::FunctionTable* table_ = nullptr;
    std::unique_ptr<DataSets, void (*)(DataSets*)> data_sets_;
    Session* previous_ = nullptr;
    TraceEntry scratch_;
    // The count of a service's calls in call_counts_. Service names are
    // literals, so each is looked up by name once, then by its address in a
    // small table (a slot taken by another name is looked up again).
    uint64_t& counter(const char* service);
    static constexpr size_t COUNTER_SLOTS = 64;
    std::array<std::pair<const char*, uint64_t*>, COUNTER_SLOTS> counters_{};

public:
    void echo(const TraceEntry& entry) const;

    friend struct ServiceAccess;
};

// Encodes a double key into the 8 bytes that the host's indexes compare with
// memcmp (the in-place form key_encode produces).
void encode_key(double value, uint8_t out[8]);

// ---------------------------------------------------------------- implementation

template <typename T>
uint64_t widen(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uint64_t>(value);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<uint64_t>(static_cast<int64_t>(value));
    } else {
        return static_cast<uint64_t>(value);
    }
}

template <typename... Args>
TraceEntry& Session::record(const char* service, int vector, int slot, Args... args) {
    ++counter(service);
    if (!tracing) {
        scratch_.service.clear();
        scratch_.args.clear();
        scratch_.text.clear();
        return scratch_;
    }
    TraceEntry& entry = trace.emplace_back();
    entry.service = service;
    entry.vector = vector;
    entry.slot = slot;
    entry.args = {widen(args)...};
    // A service route echoes once the call is served and its text is known.
    if (options_.echo_trace && vector < 0) echo(entry);
    return entry;
}

}  // namespace refhost
