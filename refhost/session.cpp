// A host session: the context record, its vectors and tables, the registry,
// the allocators, the log and the trace, and calls through the function table.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "refhost/dataset_services.h"
#include "refhost/refhost.h"
#include "refhost/service_routes.h"

namespace refhost {
namespace {

// A Session builds the context record that a loaded module is handed: service vectors from
// install_service_routes, upcase and character-class tables, two counting allocators, and a
// registry whose session scope already holds host objects. start() runs the module's mcn_main,
// checks the returned image and takes the function table from the first module descriptor's
// factory. call_number, call_text and call_text_length wrap one value in an argument list and pass
// it to call(), which runs a table entry into a result area between prefilled guards.
// current_session is set by the constructor, bind(), start() and each call(), and
// Session::current() reads it back.
Session* current_session = nullptr;

// True when the n bytes at bytes all hold fill. Eight bytes at a time: a
// guard takes two compares, and a result that was written stops the check of
// its region at the first word.
bool only_fill(const uint8_t* bytes, size_t n, uint8_t fill) {
    // Multiplying by 0x0101010101010101 copies fill into each of the eight bytes, so fill 0xA5
    // gives 0xA5A5A5A5A5A5A5A5 and one 64-bit compare checks eight bytes.
    const uint64_t pattern = 0x0101010101010101u * fill;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        // memcpy reads the word without needing bytes + i to be aligned.
        std::memcpy(&word, bytes + i, 8);
        if (word != pattern) return false;
    }
    // The tail of fewer than eight bytes is checked one byte at a time; for n of zero the result
    // is true.
    for (; i < n; ++i) {
        if (bytes[i] != fill) return false;
    }
    return true;
}

// self is the base member the constructor hands out, so the cast back relies on base being the
// first member of CountingAllocator. Each request is recorded before it is judged, so a refused
// one stays in requests with a null address. Request numbers are 1-based: the first allocation is
// number 1 and is refused when refuse_all is set or 1 is listed in refuse.
void* allocate(zov::Allocator* self, uint64_t size, uint32_t flags) {
    auto* allocator = reinterpret_cast<CountingAllocator*>(self);
    Allocation& request = allocator->requests.emplace_back(Allocation{size, flags, nullptr});
    uint64_t number = allocator->requests.size();
    bool refused = allocator->refuse_all;
    for (uint64_t n : allocator->refuse) refused = refused || n == number;
    if (refused) return nullptr;
    // Host memory: zeroed (or filled), owned by the session, freed with it.
    auto memory = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
    std::memset(memory.get(), allocator->fill, size == 0 ? 1 : size);
    request.address = memory.get();
    allocator->owned.push_back(std::move(memory));
    return request.address;
}

// Eight uppercase hex digits, zero-padded: 0x1F gives "0000001F".
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

}  // namespace

// Succeeds when root is a folder that holds a subfolder named ZOVHELP in any letter case. On each
// failure the reason is written through why, so why must point at a string.
bool is_data_library(const std::string& root, std::string* why) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        *why = "the data library " + root + " is not a folder";
        return false;
    }
    fs::directory_iterator entries(root, error);
    if (error) {
        *why = "the data library " + root + " cannot be read: " + error.message();
        return false;
    }
    for (const fs::directory_entry& entry : entries) {
        std::string name = entry.path().filename().string();
        // Only ASCII letters are upcased, so "ZovHelp" and "zovhelp" both match.
        for (char& c : name) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        if (name == "ZOVHELP" && entry.is_directory(error)) return true;
    }
    *why = "the data library " + root + " has no ZOVHELP folder";
    return false;
}

// Known codes get a fixed message; any other code is shown in hex, so 0x2A gives "ERROR: Host
// status 0x0000002A." and -1 gives 0xFFFFFFFF. Session::text_for_status consults its overrides
// before this.
std::string status_text(int32_t status) {
    switch (status) {
    case 0: return "NOTE: The operation completed successfully.";
    case zov::STATUS_NOT_FOUND_REGISTRY: return "ERROR: The name was not found in the registry.";
    case HOST_DUPLICATE_NAME: return "ERROR: The name is already registered.";
    case HOST_BAD_HANDLE: return "ERROR: The registry handle does not name an object.";
    case HOST_REGISTRY_FULL: return "ERROR: The registry is full.";
    case HOST_NO_MEMORY: return "ERROR: Out of memory.";
    case HOST_NOT_AVAILABLE: return "ERROR: The service is not available.";
    case HOST_LIBRARY_NOT_FOUND: return "ERROR: The library was not found.";
    case HOST_DATASET_NOT_FOUND: return "ERROR: The data set was not found.";
    case HOST_DATASET_UNREADABLE: return "ERROR: The data set could not be read.";
    case HOST_DATASET_MALFORMED: return "ERROR: The data set is malformed.";
    case HOST_VARIABLE_NOT_FOUND: return "ERROR: The variable was not found in the data set.";
    case HOST_BAD_ARGUMENT: return "ERROR: Invalid argument to a data set service.";
    case HOST_END_OF_DATA: return "NOTE: No more observations.";
    case HOST_READ_FAILED: return "ERROR: The observation could not be read.";
    case zov::STATUS_ZIP_NOT_FOUND: return "ERROR: The ZIP code was not found in the military ZIP data set.";
    case zov::STATUS_NO_MEMORY: return "ERROR: The function could not obtain memory.";
    default: return "ERROR: Host status 0x" + hex(static_cast<uint32_t>(status)) + ".";
    }
}

// ---------------------------------------------------------------- session

Session::Session(Module& module, SessionOptions options)
    : module_(module), options_(std::move(options)), data_sets_(nullptr, &destroy_data_sets) {
    // An empty library_root is replaced by default_library_root().
    if (options_.library_root.empty()) options_.library_root = default_library_root();
    // upcase_table maps only ASCII a to z onto A to Z and every other byte to itself; char_class
    // marks only '0' to '9' as CLASS_DIGIT and leaves every other byte 0.
    for (int b = 0; b < 256; ++b) {
        upcase_table[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
        char_class[b] = static_cast<uint8_t>(b >= '0' && b <= '9' ? zov::CLASS_DIGIT : 0);
    }
    // Both allocators route through allocate(), which records every request and can refuse chosen
    // ones.
    work_allocator.base.allocate = &allocate;
    table_allocator.base.allocate = &allocate;

    // This runs before context_.vectors takes vectors_.data() below, since filling the vector may
    // move its storage.
    install_service_routes(vectors_);

    session_object_ = std::make_unique<zov::SessionObject>();
    std::memset(session_object_.get(), 0, sizeof(zov::SessionObject));
    // new_scope() sets the parent to session_registry_, which is still null here; the next line
    // makes the session scope the root where registered_object stops.
    session_registry_ = new_scope();
    session_registry_->parent = nullptr;
    session_object_->registry = session_registry_;
    // The host keeps objects of its own in the registry, so the module's
    // handles do not all fall in block 0.
    for (int i = 0; i < REGISTRY_SLOTS + 1; ++i) {
        std::string name = "__HOST_OBJECT" + std::to_string(i);
        uint32_t handle = 0;
        // Each pass reserves a handle, names it "__HOST_OBJECT" plus the pass number and stores
        // the session object under it, REGISTRY_SLOTS + 1 times.
        serve_registry_reserve(*this, session_registry_, &handle, 0, 0);
        serve_registry_add(*this, session_registry_, 1, name.data(), static_cast<int32_t>(name.size()), handle);
        serve_registry_store(*this, session_registry_, handle, session_object_.get());
    }

    context_.vectors = vectors_.data();
    context_.use_flags = use_flags_.data();
    context_.session = session_object_.get();
    context_.work_allocator = &work_allocator.base;
    context_.table_allocator = &table_allocator.base;
    context_.upcase_table = upcase_table.data();
    context_.char_class = char_class.data();
    // No charset until set_charset() supplies one.
    context_.charset = nullptr;
    context_.mode = 0;

    // Data sets are created only once the context is complete; data_sets_ frees them with
    // destroy_data_sets.
    data_sets_.reset(create_data_sets(*this));
    // Sessions nest: the session current before this one is kept and restored by the destructor.
    previous_ = current_session;
    current_session = this;
}

Session::~Session() {
    // The module is unbound so it does not keep a pointer to a destroyed session.
    if (module_.bound_session == this) module_.bound_session = nullptr;
    // Data sets are destroyed here, before the registries, tables and allocations they may use.
    data_sets_.reset();
    // The previous session is restored only if this one is still current.
    if (current_session == this) current_session = previous_;
}

// Dereferences current_session, so a session must exist.
Session& Session::current() { return *current_session; }

// mcn_main runs for its effect on the module; its result is not checked, unlike in start().
void Session::bind() {
    current_session = this;
    module_.bound_session = this;
    module_.mcn_main(&context_, 0);
}

bool Session::start() {
    current_session = this;
    module_.bound_session = this;
    image_ = module_.mcn_main(&context_, 0);
    // The image must begin with the 22-byte eye catcher "ZOV_Image_Information=". Each failure
    // sets error_ to the module path and the reason.
    if (image_ == nullptr || std::memcmp(image_->eye_catcher, "ZOV_Image_Information=", 22) != 0) {
        error_ = module_.path() + ": mcn_main returned no image information";
        return false;
    }
    // Only the first descriptor is used; a null first entry means an empty list.
    const zov::ModuleDescriptor* const* list = image_->module_list_address;
    if (list == nullptr || list[0] == nullptr) {
        error_ = module_.path() + ": the module list is empty";
        return false;
    }
    descriptor_ = list[0];
    if (descriptor_->factory == nullptr) {
        error_ = module_.path() + ": the module descriptor names no factory";
        return false;
    }
    // table_ is only usable after every check above has passed; call() dereferences it without a
    // check.
    table_ = descriptor_->factory();
    if (table_ == nullptr) {
        error_ = module_.path() + ": the function table could not be built";
        return false;
    }
    return true;
}

// One CharsetObject is reused and zeroed on each call, so only host_upcase carries a value.
void Session::set_charset(bool host_upcase) {
    if (!charset_) charset_ = std::make_unique<zov::CharsetObject>();
    std::memset(charset_.get(), 0, sizeof(zov::CharsetObject));
    charset_->host_upcase = host_upcase ? 1 : 0;
    context_.charset = charset_.get();
}

// charset_ stays allocated, and a later set_charset reuses it.
void Session::clear_charset() { context_.charset = nullptr; }

// Every scope made after the constructor hangs off the session scope, and registries_ owns all of
// them until the session is destroyed.
Registry* Session::new_scope() {
    auto registry = std::make_unique<Registry>();
    std::memset(registry.get(), 0, sizeof(Registry));
    registry->parent = session_registry_;
    registries_.push_back(std::move(registry));
    return registries_.back().get();
}

// Searches the scope, then each parent; the first scope that has the name decides, even when its
// slot is empty. The high 16 bits of a handle pick the block and the low 16 bits the slot:
// 0x00020005 is slot 5 of block 2.
void* Session::registered_object(Registry& registry, std::string_view name) {
    for (const Registry* r = &registry; r != nullptr; r = r->parent) {
        auto found = names_.find({r, std::string(name)});
        if (found == names_.end()) continue;
        uint32_t handle = found->second;
        void** block = r->blocks[handle >> 16];
        return block == nullptr ? nullptr : block[handle & 0xFFFF];
    }
    return nullptr;
}

// An override replaces the built-in text for that status in text_for_status.
void Session::set_status_text(int32_t status, std::string text) { status_texts_[status] = std::move(text); }

std::string Session::text_for_status(int32_t status) const {
    auto found = status_texts_.find(status);
    return found != status_texts_.end() ? found->second : status_text(status);
}

// counters_ caches pointers into call_counts_, so both are cleared together; clearing only the map
// would leave the cache pointing at freed nodes.
void Session::clear_trace() {
    trace.clear();
    call_counts_.clear();
    counters_.fill({});
    use_flags_.fill(0);
}

// A direct-mapped cache keyed by the service string's address: the pointer shifted right by 3,
// modulo COUNTER_SLOTS, picks the slot. A hit needs the same pointer; on a miss the count is found
// or made by name in call_counts_, so two pointers to equal text share one count.
uint64_t& Session::counter(const char* service) {
    auto& slot = counters_[(reinterpret_cast<uintptr_t>(service) >> 3) % COUNTER_SLOTS];
    if (slot.first == service) return *slot.second;
    auto counted = call_counts_.find(std::string_view(service));
    if (counted == call_counts_.end()) counted = call_counts_.emplace(service, 0).first;
    slot = {service, &counted->second};  // map nodes stay where they are
    return counted->second;
}

// Counts trace entries, which clear_trace empties; calls_of reads the counter totals instead.
size_t Session::count_calls(std::string_view service) const {
    size_t n = 0;
    for (const TraceEntry& entry : trace) n += entry.service == service ? 1 : 0;
    return n;
}

uint64_t Session::calls_of(std::string_view service) const {
    auto found = call_counts_.find(service);
    return found == call_counts_.end() ? 0 : found->second;
}

// A failure with nth 0 matches every call of its service; any other nth matches only when the
// count equals it, 1-based. The first match in list order wins.
const InjectedFailure* Session::injected(std::string_view service) const {
    if (failures.empty()) return nullptr;
    uint64_t n = calls_of(service);  // record() has counted this call already
    for (const InjectedFailure& failure : failures) {
        if (failure.service == service && (failure.nth == 0 || failure.nth == n)) return &failure;
    }
    return nullptr;
}

// A matching failure that is already marked served is not applied; status is written only when the
// result is true.
bool Session::check_injected(const char* service, int32_t* status) {
    const InjectedFailure* failure = injected(service);
    if (failure == nullptr || failure->served) return false;
    *status = failure->status;
    return true;
}

// Prints a line such as trace: name(0x1, 0x2a) "text" to stderr, leaving out the quoted part when
// the text is empty.
void Session::echo(const TraceEntry& entry) const {
    std::string line = "trace: " + entry.service + "(";
    for (size_t i = 0; i < entry.args.size(); ++i) {
        char arg[24];
        std::snprintf(arg, sizeof arg, "%s0x%llx", i == 0 ? "" : ", ",
                      static_cast<unsigned long long>(entry.args[i]));
        line += arg;
    }
    line += ")";
    if (!entry.text.empty()) line += " \"" + entry.text + "\"";
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Each list is zeroed and owned by the session, valid until it is destroyed.
zov::ArgumentList* Session::new_argument_list() {
    auto list = std::make_unique<zov::ArgumentList>();
    std::memset(list.get(), 0, sizeof(zov::ArgumentList));
    argument_lists_.push_back(std::move(list));
    return argument_lists_.back().get();
}

// ---------------------------------------------------------------- calls

CallResult Session::call_number(Function function, double value, const CallOptions& options) {
    zov::ArgumentList local{};
    // A caller's list is filled in when given; otherwise a zeroed local one is used.
    zov::ArgumentList& arguments = options.arguments != nullptr ? *options.arguments : local;
    zov::NumericArg argument{value};
    arguments.value = &argument;
    // With raw_flags the flags pass unchanged; otherwise ARG_NUMERIC is forced on, where
    // call_text_length forces it off.
    arguments.flags = options.raw_flags ? options.flags : static_cast<uint8_t>(options.flags | zov::ARG_NUMERIC);
    arguments.session = options.scope;
    return call(function, arguments, options);
}

CallResult Session::call_text(Function function, std::string_view text, const CallOptions& options) {
    return call_text_length(function, text, static_cast<int64_t>(text.size()), options);
}

CallResult Session::call_text_length(Function function, std::string_view bytes, int64_t length,
                                     const CallOptions& options) {
    zov::ArgumentList local;
    if (options.arguments == nullptr) local = zov::ArgumentList{};
    zov::ArgumentList& arguments = options.arguments != nullptr ? *options.arguments : local;
    // The bytes live in their own allocation, so a read past them is caught
    // by the sanitizers.
    std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size() == 0 ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
    zov::CharArg argument{};
    // length may differ from bytes.size(); only bytes.size() bytes are copied, and at least one
    // byte is allocated.
    argument.length = length;
    argument.data = data.get();
    arguments.value = &argument;
    arguments.flags = options.raw_flags ? options.flags : static_cast<uint8_t>(options.flags & ~zov::ARG_NUMERIC);
    arguments.session = options.scope;
    return call(function, arguments, options);
}

CallResult Session::call(Function function, zov::ArgumentList& arguments, const CallOptions& options) {
    // Set on every call, so service routines reached from the module find this session through
    // Session::current().
    current_session = this;
    CallResult result;
    if (returns_number(function)) {
        // The double sits between guards as well.
        uint8_t frame[8 + 2 * 16];
        std::memset(frame, options.prefill, sizeof frame);
        auto* number = reinterpret_cast<double*>(frame + 16);
        zov::NumberFunction entry = zov::number_entry(*table_, function);
        result.status = entry(&arguments, number);
        // The bits are copied out byte for byte, so any bit pattern the function wrote, NaN
        // payloads included, is kept exactly.
        std::memcpy(&result.number_bits, frame + 16, 8);
        std::memcpy(&result.number, frame + 16, 8);
        result.guards_intact = only_fill(frame, 16, options.prefill) && only_fill(frame + 24, 16, options.prefill);
        return result;
    }
    // A text result: capacity bytes between guard bytes.
    const size_t capacity = options.capacity > 0 ? static_cast<size_t>(options.capacity) : 0;
    const size_t guard = options.guard;
    // frame_ is reused across calls, so its contents are valid only until the next call.
    frame_.assign(capacity + 2 * guard, options.prefill);
    zov::CharResult out{};
    out.capacity = options.capacity;
    // A function that never sets length leaves this negative value, which the text copy below
    // ignores.
    out.length = -12345;
    out.buffer = frame_.data() + guard;
    zov::TextFunction entry = zov::text_entry(*table_, function);
    result.status = entry(&arguments, &out);
    result.length = out.length;
    result.guards_intact = only_fill(frame_.data(), guard, options.prefill) &&
                           only_fill(frame_.data() + guard + capacity, guard, options.prefill);
    // untouched is true when no byte of the area changed; with capacity 0 it is always true.
    result.untouched = only_fill(out.buffer, capacity, options.prefill);
    if (options.keep_buffer) result.buffer.assign(reinterpret_cast<const char*>(out.buffer), capacity);
    // Text is cut to capacity: a length of 10 with capacity 8 gives 8 bytes, and a length of zero
    // or less gives empty text.
    if (out.length > 0) {
        size_t n = std::min(static_cast<size_t>(out.length), capacity);
        result.text.assign(reinterpret_cast<const char*>(out.buffer), n);
    }
    return result;
}

}  // namespace refhost
