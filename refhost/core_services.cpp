// The service vectors: a route per service that records the call, applies any
// injected failure and serves it; and the host's own services (registry, log,
// abort, upper-casing, key encoding).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "refhost/refhost.h"
#include "refhost/service_routes.h"

namespace refhost {

// The session's private registry state, reached by the registry services.
struct ServiceAccess {
    // Gives the registry services the session's name map, keyed by registry and name, so one name
    // can be bound separately in each registry and a lookup names the registry it searches.
    static std::map<std::pair<const Registry*, std::string>, uint32_t>& names(Session& s) { return s.names_; }
    // The slot blocks that serve_registry_reserve allocates are owned here, for the life of the
    // session, while each Registry keeps only raw pointers into them.
    static std::vector<std::unique_ptr<void*[]>>& blocks(Session& s) { return s.registry_blocks_; }
};

namespace {

// Routes: what the module finds in the vectors.
#define ZOV_SERVICE(name, vector, slot, params, args)                                 \
    int32_t route_##name params {                                                     \
        Session& session = Session::current();                                        \
        std::lock_guard<std::mutex> lock(session.service_mutex);                      \
        session.record(#name, vector, slot, ZOV_UNPAREN args);                        \
        const InjectedFailure* failure = session.injected(#name);                     \
        int32_t served = 0;                                                           \
        if (failure == nullptr || failure->served) {                                  \
            served = serve_##name(session, ZOV_UNPAREN args);                         \
        }                                                                             \
        if (failure != nullptr && (!failure->served || served == 0)) {                \
            served = failure->status;                                                 \
        }                                                                             \
        if (session.options().echo_trace && session.tracing) session.echo(session.trace.back()); \
        return served;                                                                \
    }
#include "host/services.def"
#undef ZOV_SERVICE

// A slot the host does not serve stops the process loudly.
template <int Vector, int Slot>
void unserved() {
    // Any slot of a vector that install_service_routes does not overwrite lands here, printing its
    // vector and slot numbers before the process ends.
    std::fprintf(stderr, "reference host: the module called unserved service %d.%d\n", Vector, Slot);
    std::abort();
}

// The pack expands to one stub instantiation per slot, so each stub knows its own numbers at
// compile time; a size of 3 gives unserved<Vector, 0>, <Vector, 1> and <Vector, 2>.
template <int Vector, int... Slots>
void fill_unserved(zov::ServiceRoutine* routines, std::integer_sequence<int, Slots...>) {
    const zov::ServiceRoutine all[] = {&unserved<Vector, Slots>...};
    for (size_t i = 0; i < sizeof...(Slots); ++i) routines[i] = all[i];
}

// The vectors' extent, from the list of services: a vector holds every slot up
// to its highest served one, and there are vectors up to the highest number.
constexpr int vector_size(int vector) {
    // Each entry of the service list becomes one if, so the size is the highest served slot plus
    // one; slots 0 and 4 in one vector give a size of 5, with slots 1 to 3 left unserved.
    int size = 0;
#define ZOV_SERVICE(name, number, slot, params, args) \
    if ((number) == vector && (slot) >= size) size = (slot) + 1;
#include "host/services.def"
#undef ZOV_SERVICE
    return size;
}

// One past the highest vector number, so vectors between served numbers still get a place, as
// nullptr.
constexpr int VECTOR_COUNT = [] {
    int count = 0;
#define ZOV_SERVICE(name, number, slot, params, args) \
    static_assert((number) >= 0 && (slot) >= 0, #name ": no such vector or slot"); \
    if ((number) >= count) count = (number) + 1;
#include "host/services.def"
#undef ZOV_SERVICE
    return count;
}();

// Vector number Vector, made once: the same for every session, as in the
// host; nullptr for a number that serves nothing.
template <int Vector>
zov::ServiceRoutine* service_vector() {
    // size is a constant expression, so a number that serves nothing compiles to no storage at
    // all.
    constexpr int size = vector_size(Vector);
    if constexpr (size == 0) {
        return nullptr;
    } else {
        // A function-local static, made on the first call for this Vector and shared by every
        // later session and call, so the pointer handed out never changes.
        static const std::unique_ptr<zov::ServiceRoutine[]> routines = [] {
            auto made = std::make_unique<zov::ServiceRoutine[]>(size);
            fill_unserved<Vector>(made.get(), std::make_integer_sequence<int, size>{});
            return made;
        }();
        return routines.get();
    }
}

// The fold expression fills by_number[0] to by_number[VECTOR_COUNT - 1] in one statement.
template <int... Vectors>
void make_vectors(zov::ServiceRoutine** by_number, std::integer_sequence<int, Vectors...>) {
    ((by_number[Vectors] = service_vector<Vectors>()), ...);
}

// A null name or a length of 0 or less gives the empty text; otherwise exactly length bytes are
// taken, NULs included.
std::string text_of(const char* name, int32_t length) {
    return name == nullptr || length <= 0 ? std::string() : std::string(name, static_cast<size_t>(length));
}

Registry* as_registry(void* registry) { return static_cast<Registry*>(registry); }

}  // namespace

// Every slot is first filled with its unserved stub, then each listed service overwrites its own
// slot with its route; the order matters, as the stubs would otherwise replace the routes. The
// cast is needed because the routes' signatures differ from ServiceRoutine. The vectors are
// static, so a second call rewrites the same slots with the same routes.
void install_service_routes(std::vector<zov::ServiceRoutine*>& vectors) {
    zov::ServiceRoutine* by_number[VECTOR_COUNT] = {};
    make_vectors(by_number, std::make_integer_sequence<int, VECTOR_COUNT>{});
#define ZOV_SERVICE(name, vector, slot, params, args) \
    by_number[vector][slot] = reinterpret_cast<zov::ServiceRoutine>(&route_##name);
#include "host/services.def"
#undef ZOV_SERVICE
    vectors.assign(by_number, by_number + VECTOR_COUNT);
}

// ---------------------------------------------------------------- registry

int32_t serve_registry_find(Session& session, void* scope, int32_t, const char* name, int32_t length,
                            uint32_t* handle, void** registry) {
    std::string key = text_of(name, length);
    if (!session.trace.empty() && session.tracing) session.trace.back().text = key;
    // The search starts at the explicit scope, else at the registry passed in through *registry,
    // else at the session's registry. It then walks up through the parents, so a name bound nearer
    // the start hides the same name further up.
    Registry* start = scope != nullptr ? as_registry(scope)
                      : (registry != nullptr && *registry != nullptr) ? as_registry(*registry)
                                                                      : &session.session_registry();
    auto& names = ServiceAccess::names(session);
    for (Registry* r = start; r != nullptr; r = r->parent) {
        auto found = names.find({r, key});
        if (found == names.end()) continue;
        *handle = found->second;
        // Tells the caller which registry in the chain actually held the name.
        if (registry != nullptr) *registry = r;
        return 0;
    }
    return zov::STATUS_NOT_FOUND_REGISTRY;
}

int32_t serve_registry_reserve(Session& session, void* registry, uint32_t* handle, int32_t, int32_t) {
    Registry* r = as_registry(registry);
    if (r == nullptr || handle == nullptr) return HOST_BAD_ARGUMENT;
    // Handles are given out in order: the used count splits into a block and a slot within it.
    // With used equal to REGISTRY_SLOTS + 2, that is block 1 and slot 2, which packs into the
    // handle 0x10002.
    uint32_t block = r->used / REGISTRY_SLOTS;
    uint32_t slot = r->used % REGISTRY_SLOTS;
    if (block >= REGISTRY_BLOCKS) return HOST_REGISTRY_FULL;
    // Blocks are made only when first needed, with every slot null. Moving the unique_ptr into the
    // session keeps the array where it is, so r->blocks stays valid.
    if (r->blocks[block] == nullptr) {
        auto storage = std::make_unique<void*[]>(REGISTRY_SLOTS);
        for (int i = 0; i < REGISTRY_SLOTS; ++i) storage[i] = nullptr;
        r->blocks[block] = storage.get();
        ServiceAccess::blocks(session).push_back(std::move(storage));
    }
    // used grows only after the checks pass, so a full registry refuses without using anything up.
    ++r->used;
    *handle = block << 16 | slot;
    return 0;
}

int32_t serve_registry_add(Session& session, void* registry, int32_t, const char* name, int32_t length,
                           uint32_t handle) {
    Registry* r = as_registry(registry);
    if (r == nullptr) return HOST_BAD_ARGUMENT;
    std::string key = text_of(name, length);
    if (!session.trace.empty() && session.tracing) session.trace.back().text = key;
    // Only a handle that points into an allocated block and an existing slot can be named.
    if ((handle >> 16) >= REGISTRY_BLOCKS || r->blocks[handle >> 16] == nullptr ||
        (handle & 0xFFFF) >= REGISTRY_SLOTS) {
        return HOST_BAD_HANDLE;
    }
    auto& names = ServiceAccess::names(session);
    // emplace never replaces an entry, so binding a name twice in one registry is refused, while
    // the same name in another registry is accepted.
    if (!names.emplace(std::make_pair(r, key), handle).second) return HOST_DUPLICATE_NAME;
    return 0;
}

int32_t serve_registry_store(Session&, void* registry, uint32_t handle, void* object) {
    Registry* r = as_registry(registry);
    // Uses the same handle checks as naming; on success the object pointer goes straight into its
    // slot.
    if (r == nullptr || (handle >> 16) >= REGISTRY_BLOCKS || r->blocks[handle >> 16] == nullptr ||
        (handle & 0xFFFF) >= REGISTRY_SLOTS) {
        return HOST_BAD_HANDLE;
    }
    r->blocks[handle >> 16][handle & 0xFFFF] = object;
    return 0;
}

// ---------------------------------------------------------------- log and abort

int32_t serve_message_text(Session& session, const char* text) {
    // A null text is logged as an empty line.
    std::string line = text != nullptr ? text : "";
    if (!session.trace.empty() && session.tracing) session.trace.back().text = line;
    session.log.push_back(line);
    if (session.options().echo_log) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}

int32_t serve_message_status(Session& session, int32_t, int32_t status) {
    std::string line = session.text_for_status(status);
    if (!session.trace.empty() && session.tracing) session.trace.back().text = line;
    session.log.push_back(line);
    if (session.options().echo_log) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}

int32_t serve_module_abort(Session& session, int32_t code, int32_t) {
    // The host would end the step; here the abort is recorded and the module
    // resumes, so that the caller can see what it did next.
    session.aborted = true;
    // A later abort overwrites the code of an earlier one; aborted stays true.
    session.abort_code = code;
    if (session.options().echo_log) std::fprintf(stderr, "ABORT: the module aborted with code %d\n", code);
    return 0;
}

// ---------------------------------------------------------------- text and keys

int32_t serve_text_upcase(Session&, uint8_t* buffer, int32_t length) {
    // Only ASCII a to z change, by subtracting 32; every other byte, and any length of 0 or less,
    // leaves the buffer as it was.
    for (int32_t i = 0; i < length; ++i) {
        if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<uint8_t>(buffer[i] - 32);
    }
    return 0;
}

void encode_key(double value, uint8_t out[8]) {
    // -0 compares equal to 0, so this assignment turns it into +0 and both encode alike.
    if (value == 0) value = 0.0;  // -0 and 0 are one key
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    // Order-preserving: negatives reversed, the sign bit flipped for the rest.
    bits = (bits >> 63) != 0 ? ~bits : bits | 0x8000000000000000u;
    // The bytes are written most significant first, so comparing keys byte by byte as unsigned
    // values follows numeric order. For example, 1.0 (0x3FF0...) becomes 0xBFF0..., -1.0
    // (0xBFF0...) becomes 0x400F..., and 0 becomes 0x8000....
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
}

// The 8-byte key is written back over the double it was made from.
int32_t serve_key_encode(Session&, double* key, int32_t length) {
    if (key == nullptr || length != 8) return HOST_BAD_ARGUMENT;
    uint8_t encoded[8];
    encode_key(*key, encoded);
    std::memcpy(key, encoded, 8);
    return 0;
}

}  // namespace refhost
