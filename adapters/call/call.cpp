// The call layer: the argument rule, the guarded result frame, the connection
// with its host session and answer cache, and the process-wide lock.
#include "adapters/call/call.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "refhost/dataset_services.h"
#include "refhost/refhost.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace zovcall {
namespace {

// ---------------------------------------------------------------- process state

// Every call into the module, every session's start and end, the choice of
// the context the module keeps and every change to a connection's session or
// cache happen under this lock.
std::mutex& module_lock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

// Counts the forks of the process: a connection whose session was started in
// another generation is in a child and starts a session of its own.
std::atomic<uint64_t> fork_generation{0};

#if !defined(_WIN32)
// A fork while another thread holds the lock would leave the child's copy
// locked for ever: the lock is taken around the fork.
void before_fork() { module_lock().lock(); }
void after_fork_in_parent() { module_lock().unlock(); }
void after_fork_in_child() {
    fork_generation.fetch_add(1, std::memory_order_relaxed);
    module_lock().unlock();
}
void watch_forks() { pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child); }
#else
void watch_forks() {}
#endif

// Modules loaded so far, by file; a module is unloaded with the last
// connection that uses it.
std::map<std::string, std::weak_ptr<refhost::Module>>& loaded_modules() {
    static auto* modules = new std::map<std::string, std::weak_ptr<refhost::Module>>;
    return *modules;
}

// ---------------------------------------------------------------- the answer store

// One of the module's answers, as the cache and the outcomes hand it out.
struct Answer {
    int32_t status;
    bool is_number;
    double number;
    const char* text;
    size_t length;
};

Outcome outcome_of(const Answer& answer) {
    Outcome outcome;
    outcome.result = answer.status == 0 ? Result::answered : Result::no_answer;
    outcome.status = answer.status;
    outcome.is_number = answer.is_number;
    if (answer.status == 0) {
        outcome.number = answer.number;
        outcome.text = answer.text;
        outcome.length = answer.length;
    }
    return outcome;
}

// Every distinct answer of the process, kept for its life: an answered text
// stays at one address, and a cache slot names an answer by its number (1 up)
// in a few bytes. Appended under the module lock; read without it, through
// chunk pointers that are published before any number in them is.
class AnswerStore {
public:
    static constexpr uint32_t CHUNK = 1024;
    static constexpr uint32_t CHUNKS = 1024;
    // A faulty module could answer without end; past these bounds an answer
    // is not kept (its text lives until the thread's next call).
    static constexpr size_t TEXT_LIMIT = 64u << 20;

    // The number of answer (interned), or 0 when the store is full.
    uint32_t keep(int32_t status, bool is_number, double number, const char* text, size_t length) {
        std::string key(reinterpret_cast<const char*>(&status), sizeof status);
        key.push_back(is_number ? 'n' : 't');
        if (is_number) {
            key.append(reinterpret_cast<const char*>(&number), sizeof number);
        } else {
            key.append(text, length);
        }
        auto found = numbers_.find(key);
        if (found != numbers_.end()) return found->second;
        if (count_ + 1 >= CHUNK * CHUNKS || text_bytes_ + length > TEXT_LIMIT) return 0;
        const uint32_t n = ++count_;
        Outcome* chunk = chunks_[n / CHUNK].load(std::memory_order_relaxed);
        if (chunk == nullptr) {
            chunk = new Outcome[CHUNK]{};
            chunks_[n / CHUNK].store(chunk, std::memory_order_release);
        }
        char* kept = nullptr;
        if (!is_number && status == 0) {  // only an answered text is handed out
            kept = new char[length + 1];
            if (length > 0) std::memcpy(kept, text, length);
            kept[length] = '\0';
            text_bytes_ += length;
        }
        chunk[n % CHUNK] = outcome_of(Answer{status, is_number, number, kept, length});
        numbers_.emplace(std::move(key), n);
        return n;
    }

    // The outcome that answer n gives.
    const Outcome& at(uint32_t n) const { return chunks_[n / CHUNK].load(std::memory_order_acquire)[n % CHUNK]; }

private:
    std::atomic<Outcome*> chunks_[CHUNKS]{};
    uint32_t count_ = 0;
    size_t text_bytes_ = 0;
    std::unordered_map<std::string, uint32_t> numbers_;
};

// Made with the first connection; never destroyed: its texts outlive every
// connection.
AnswerStore* answer_store = nullptr;
AnswerStore& answers() { return *answer_store; }

// ---------------------------------------------------------------- the argument rule

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The shortest text of value (see text_from_number); its length in out.
size_t format_number(double value, char (&out)[32]) {
    if (std::isnan(value) || std::isinf(value)) return 0;
    auto [end, error] = value == std::trunc(value) && std::fabs(value) < 1e15
                            ? std::to_chars(out, out + sizeof out, static_cast<long long>(value))
                            : std::to_chars(out, out + sizeof out, value);
    return error == std::errc() ? static_cast<size_t>(end - out) : 0;
}

double missing_value() {
    const uint64_t bits = 0xFFFFD10000000000u;  // the host's missing value
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An argument as the host passes it.
struct Argument {
    zov::NumericArg number{};
    zov::CharArg text{};
    char converted[32];  // a number's text for a text function
    uint8_t flags = 0;
    void* value = nullptr;

    void set_number(double v) {
        number.value = v;
        flags = zov::ARG_NUMERIC;
        value = &number;
    }
    void set_text(const char* bytes, size_t length) {
        static const uint8_t empty = 0;
        text.length = static_cast<int64_t>(length);
        text.data = bytes != nullptr ? reinterpret_cast<const uint8_t*>(bytes) : &empty;
        flags = 0;
        value = &text;
    }
};

void prepare(zov::ArgumentKind kind, const Value& value, Argument* argument) {
    const bool number = value.kind == Value::Kind::number;
    if (kind == zov::ArgumentKind::number) {
        argument->set_number(number ? value.number : number_from_text(std::string_view(value.bytes, value.length)));
    } else if (kind == zov::ArgumentKind::text && number) {
        argument->set_text(argument->converted, format_number(value.number, argument->converted));
    } else if (number) {
        argument->set_number(value.number);
    } else {
        argument->set_text(value.bytes, value.length);
    }
}

// ---------------------------------------------------------------- cache keys

// Which of a function's two caches an argument falls in, and its slot.
enum class Keyed : uint8_t { number, text, none };
struct Key {
    Keyed kind = Keyed::none;
    uint32_t slot = 0;
};
// A cache slot holds an answer's number, 0 when none. Two bytes keep a
// function's table of 100,000 ZIPs at 200 KB, which stays in the processor's
// second-level cache where a table of four-byte slots would not; an answer
// numbered past them (more than 65,535 distinct answers in the process) is
// not kept.
using Slot = uint16_t;
constexpr uint32_t SLOT_LIMIT = 0xFFFF;
constexpr uint32_t FIPS_SLOTS = 100;
constexpr uint32_t ZIP_SLOTS = 100000;
constexpr uint32_t PAIR_SLOTS = 65536;

// A whole, non-negative number below limit (not -0: a module may tell it
// apart from 0).
bool whole_below(double v, uint32_t limit, uint32_t* slot) {
    if (!(v >= 0 && v < limit) || std::signbit(v) || v != std::trunc(v)) return false;
    *slot = static_cast<uint32_t>(v);
    return true;
}

// The value of five ASCII digits, or -1 when a byte is not one. The first
// four are tested and converted as one word: each byte less '0' must stay
// below 10 (the high bit of the byte, or of the byte plus 0x76, is set
// otherwise; the lowest bad byte sets its own before any borrow or carry
// reaches the bytes above it), then pairs of digits, then the two pairs.
constexpr int32_t five_digits_value(const uint8_t* b) {
    const uint32_t word = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                          static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    const uint32_t d = word - 0x30303030u;
    const uint32_t last = static_cast<uint32_t>(b[4]) - '0';
    if (((d | (d + 0x76767676u)) & 0x80808080u) != 0 || last > 9) return -1;
    const uint32_t pairs = (d * 10 + (d >> 8)) & 0x00FF00FFu;
    return static_cast<int32_t>(((pairs & 0xFF) * 100 + (pairs >> 16)) * 10 + last);
}

// The same, a byte at a time.
constexpr int32_t five_digits_plain(const uint8_t* b) {
    int32_t value = 0;
    for (int i = 0; i < 5; ++i) {
        if (b[i] < '0' || b[i] > '9') return -1;
        value = value * 10 + (b[i] - '0');
    }
    return value;
}

// The word test agrees with the byte test for every byte value in every
// position among digits around it, and for every five digits.
constexpr bool five_digits_agree_for_bytes() {
    const char* bases[] = {"00000", "99999", "12345", "90909", "09090"};
    for (const char* base : bases) {
        for (int position = 0; position < 5; ++position) {
            for (int byte = 0; byte < 256; ++byte) {
                uint8_t b[5] = {};
                for (int i = 0; i < 5; ++i) b[i] = static_cast<uint8_t>(base[i]);
                b[position] = static_cast<uint8_t>(byte);
                if (five_digits_value(b) != five_digits_plain(b)) return false;
            }
        }
    }
    return true;
}
constexpr bool five_digits_agree_for_digits() {
    for (int32_t zip = 0; zip <= 99999; ++zip) {
        uint8_t b[5] = {};
        for (int i = 4, rest = zip; i >= 0; --i, rest /= 10) b[i] = static_cast<uint8_t>('0' + rest % 10);
        if (five_digits_value(b) != zip) return false;
    }
    return true;
}
static_assert(five_digits_agree_for_bytes());
static_assert(five_digits_agree_for_digits());

// The key of a value that is passed as it is (a number to a number or ZIP
// function, a text to a text or ZIP function); none for one to convert.
inline Key key_of_value(zov::ArgumentKind kind, const Value& value) {
    Key key;
    if (value.kind == Value::Kind::number) {
        if (kind == zov::ArgumentKind::text) return key;
        const uint32_t limit = kind == zov::ArgumentKind::zip ? ZIP_SLOTS : FIPS_SLOTS;
        if (whole_below(value.number, limit, &key.slot)) key.kind = Keyed::number;
        return key;
    }
    if (value.kind != Value::Kind::text || kind == zov::ArgumentKind::number) return key;
    const auto* b = reinterpret_cast<const uint8_t*>(value.bytes);
    if (kind == zov::ArgumentKind::text) {
        if (value.length == 2) key = {Keyed::text, static_cast<uint32_t>(b[0]) << 8 | b[1]};
        return key;
    }
    if (value.length != 5) return key;
    const int32_t zip = five_digits_value(b);
    if (zip >= 0) key = {Keyed::text, static_cast<uint32_t>(zip)};
    return key;
}

// The key of an argument as the module is passed it.
Key key_of(zov::ArgumentKind kind, const Argument& argument) {
    if (argument.flags & zov::ARG_NUMERIC) return key_of_value(kind, Value::of_number(argument.number.value));
    return key_of_value(kind, Value::of_text(reinterpret_cast<const char*>(argument.text.data),
                                             static_cast<size_t>(argument.text.length)));
}

uint32_t slots_of(zov::ArgumentKind kind, Keyed keyed) {
    if (kind == zov::ArgumentKind::zip) return ZIP_SLOTS;
    return keyed == Keyed::number ? FIPS_SLOTS : PAIR_SLOTS;
}

// The text a failure hands out, and a text answer the store could not keep:
// each thread's own, until its next call.
thread_local std::string thread_message;
thread_local std::string thread_text;

Outcome failure(Failure kind, std::string message) {
    Outcome outcome;
    outcome.result = Result::failed;
    outcome.failure = kind;
    thread_message = std::move(message);
    outcome.message = thread_message.c_str();
    return outcome;
}

// True when the n bytes at bytes all hold fill.
bool only_fill(const uint8_t* bytes, size_t n, uint8_t fill) {
    for (size_t i = 0; i < n; ++i) {
        if (bytes[i] != fill) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- conversions

double number_from_text(std::string_view field) {
    size_t begin = 0;
    size_t end = field.size();
    while (begin < end && is_blank(field[begin])) ++begin;
    while (end > begin && is_blank(field[end - 1])) --end;
    std::string_view text = field.substr(begin, end - begin);
    if (text.empty()) return missing_value();
    // from_chars takes a minus sign but no plus sign.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    double value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size() || std::isnan(value)) return missing_value();
    return value;
}

std::string text_from_number(double value) {
    char text[32];
    return std::string(text, format_number(value, text));
}

bool function_from_name(std::string_view name, Function* function) {
    for (const zov::FunctionInfo& f : zov::FUNCTION_LIST) {
        std::string_view candidate = f.name;
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == candidate[i];
        }
        if (same) {
            *function = f.function;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- the connection

struct Connection::State {
    ConnectionOptions options;
    std::shared_ptr<refhost::Module> module;
    std::unique_ptr<refhost::Session> session;  // null until the first call, and after a failure
    uint64_t session_generation = 0;            // fork_generation when the session started
    // One argument list per function, as the host keeps one per call site, so
    // the module's site cache works as it would there.
    std::array<zov::ArgumentList, zov::FUNCTION_COUNT> sites{};
    // The result between guards that the module must leave alone.
    static constexpr size_t GUARD = 16;
    static constexpr uint8_t FILL = 0xEE;
    std::vector<uint8_t> frame;  // GUARD, capacity bytes, GUARD
    std::array<uint8_t, GUARD + sizeof(double) + GUARD> number_frame;
    // The answer cache: per function, a number and a text table of answer
    // numbers (0: not known), made on first use and published for readers
    // without the lock.
    struct Table {
        std::atomic<std::atomic<Slot>*> slots{nullptr};
        std::unique_ptr<std::atomic<Slot>[]> storage;
        uint32_t size = 0;
    };
    std::array<std::array<Table, 2>, zov::FUNCTION_COUNT> cache;

    // Under the lock.
    refhost::Session* started_session(std::string* error) {
        const uint64_t generation = fork_generation.load(std::memory_order_relaxed);
        if (session && session_generation != generation) end_session();  // made by the parent before a fork
        if (session) return session.get();
        refhost::SessionOptions session_options;
        session_options.library_root = options.library;
        session_options.echo_log = options.echo_log;
        session_options.echo_trace = options.echo_trace;
        auto fresh = std::make_unique<refhost::Session>(*module, session_options);
        fresh->tracing = options.echo_trace;  // else the trace grows with every row
        for (const Injection& failure : options.failures) {
            fresh->failures.push_back({failure.service, failure.nth, failure.status});
        }
        if (!fresh->start()) {
            *error = fresh->error();
            return nullptr;
        }
        sites = {};
        session = std::move(fresh);
        session_generation = generation;
        return session.get();
    }

    // Under the lock.
    void end_session() {
        session.reset();
        sites = {};
        for (auto& tables : cache) {
            for (Table& table : tables) {
                for (uint32_t i = 0; i < table.size; ++i) table.storage[i].store(0, std::memory_order_relaxed);
            }
        }
    }

    // Under the lock: the slot of key, its table made when first needed.
    std::atomic<Slot>* slot(Function f, zov::ArgumentKind kind, Key key) {
        Table& table = cache[static_cast<size_t>(f)][key.kind == Keyed::number ? 0 : 1];
        if (table.size == 0) {
            table.size = slots_of(kind, key.kind);
            table.storage.reset(new std::atomic<Slot>[table.size]);
            for (uint32_t i = 0; i < table.size; ++i) table.storage[i].store(0, std::memory_order_relaxed);
            table.slots.store(table.storage.get(), std::memory_order_release);
        }
        return &table.storage[key.slot];
    }

    // The answer number the cache holds for key, 0 when none; without the
    // lock.
    uint32_t cached(Function f, Key key) const {
        const Table& table = cache[static_cast<size_t>(f)][key.kind == Keyed::number ? 0 : 1];
        const std::atomic<Slot>* slots = table.slots.load(std::memory_order_acquire);
        return slots != nullptr ? slots[key.slot].load(std::memory_order_acquire) : 0;
    }

    Outcome call_module(Function f, Argument& argument, Key key);
};

Outcome Connection::State::call_module(Function f, Argument& argument, Key key) {
    const zov::FunctionInfo& info = zov::function_info(f);
    std::string error;
    refhost::Session* current = started_session(&error);
    if (current == nullptr) return failure(Failure::no_session, std::string(info.name) + ": " + error);
    if (module->bound_session != current) current->bind();
    zov::ArgumentList& site = sites[static_cast<size_t>(f)];
    site.flags = argument.flags;
    site.value = argument.value;
    site.session = nullptr;
    const int64_t capacity = options.capacity;
    const bool is_number = info.result == zov::ResultKind::number;
    uint8_t* const begin = is_number ? number_frame.data() : frame.data();
    const size_t size_of_frame = is_number ? number_frame.size() : frame.size();
    uint8_t* inside = begin + GUARD;
    int32_t status = 0;
    double number = 0;
    int64_t length = 0;
    if (is_number) {
        status = (session->table()->*info.number_entry)(&site, reinterpret_cast<double*>(inside));
        std::memcpy(&number, inside, sizeof number);
    } else {
        zov::CharResult result{capacity, 0, inside};
        status = (session->table()->*info.text_entry)(&site, &result);
        length = result.length;
    }
    if (!session->trace.empty()) session->trace.clear();  // echoed as it came; nothing is kept
    const size_t after = size_of_frame - GUARD;
    Outcome broken;
    if (session->aborted) {
        std::string text = std::string(info.name) + ": the module aborted with code " +
                           std::to_string(session->abort_code);
        for (size_t i = 0; i < session->log.size(); ++i) text += (i == 0 ? ": " : " ") + session->log[i];
        broken = failure(Failure::aborted, std::move(text));
        broken.abort_code = session->abort_code;
    } else if (!session->log.empty()) {
        std::string text = std::string(info.name) + ":";
        for (const std::string& line : session->log) text += " " + line;
        broken = failure(Failure::host_failed, std::move(text));
        broken.status = status;
    } else if (!only_fill(begin, GUARD, FILL) || !only_fill(begin + after, GUARD, FILL)) {
        broken = failure(Failure::wrote_outside, std::string(info.name) + ": the module wrote outside its result");
        std::memset(begin, FILL, size_of_frame);
    } else if (info.result == zov::ResultKind::text && status == 0 && (length < 0 || length > capacity)) {
        broken = failure(Failure::bad_length, std::string(info.name) + ": the module gave result length " +
                                                  std::to_string(length) + " for capacity " +
                                                  std::to_string(capacity));
        broken.given_length = length;
    }
    if (broken.result == Result::failed) {
        if (broken.failure != Failure::host_failed || options.end_session_on_host_failure) {
            end_session();
        } else {
            session->log.clear();  // logged and echoed; the next call starts clean
        }
        return broken;
    }

    // The text without the blank fill.
    const char* text = reinterpret_cast<const char*>(inside);
    size_t size = status == 0 && length > 0 ? static_cast<size_t>(length) : 0;
    while (size > 0 && text[size - 1] == ' ') --size;
    if (!is_number && status != 0) size = 0;
    const uint32_t n = answers().keep(status, is_number, status == 0 ? number : 0, text, size);
    if (n == 0) {
        Answer answer{status, is_number, number, nullptr, 0};
        if (!is_number) {
            thread_text.assign(text, size);
            answer.text = thread_text.c_str();
            answer.length = size;
        }
        Outcome outcome = outcome_of(answer);
        outcome.lasting = false;
        return outcome;
    }
    if (options.cache && key.kind != Keyed::none && n <= SLOT_LIMIT) {
        slot(f, info.argument, key)->store(static_cast<Slot>(n), std::memory_order_release);
    }
    return answers().at(n);
}

Connection::Connection(std::unique_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() {
    std::shared_ptr<refhost::Module> module;  // dropped after the lock: it may unload the module
    std::lock_guard<std::mutex> lock(module_lock());
    state_->end_session();
    module = std::move(state_->module);
}

std::unique_ptr<Connection> Connection::open(ConnectionOptions options, std::string* error) {
    static std::once_flag started;
    std::call_once(started, [] {
        answer_store = new AnswerStore;
        watch_forks();
    });
    auto state = std::make_unique<State>();
    const int64_t capacity = options.capacity > 0 ? options.capacity : 0;
    options.capacity = capacity;
    state->frame.assign(static_cast<size_t>(capacity) + 2 * State::GUARD, State::FILL);
    state->number_frame.fill(State::FILL);
    {
        std::lock_guard<std::mutex> lock(module_lock());
        std::weak_ptr<refhost::Module>& known = loaded_modules()[options.module_path];
        state->module = known.lock();
        if (!state->module) {
            std::unique_ptr<refhost::Module> loaded = refhost::Module::load(options.module_path, error);
            if (!loaded) return nullptr;
            state->module = std::shared_ptr<refhost::Module>(loaded.release(), [](refhost::Module* m) {
                std::lock_guard<std::mutex> unload(module_lock());
                delete m;
            });
            known = state->module;
        }
    }
    state->options = std::move(options);
    return std::unique_ptr<Connection>(new Connection(std::move(state)));
}

Outcome Connection::call(Function f, const Value& value) noexcept {
    const zov::FunctionInfo& info = zov::function_info(f);
    State& state = *state_;
    // An answer the cache holds for a value passed as it is: no conversion,
    // no lock.
    if (state.options.cache) {
        if (const Key key = key_of_value(info.argument, value); key.kind != Keyed::none) {
            if (const uint32_t n = state.cached(f, key)) return answers().at(n);
        }
    }
    if (value.kind == Value::Kind::null) return Outcome{};
    Argument argument;
    prepare(info.argument, value, &argument);
    const Key key = state.options.cache ? key_of(info.argument, argument) : Key{};
    if (key.kind != Keyed::none) {
        if (const uint32_t n = state.cached(f, key)) return answers().at(n);
    }
    try {
        std::lock_guard<std::mutex> lock(module_lock());
        return state.call_module(f, argument, key);
    } catch (const std::bad_alloc&) {
        return failure(Failure::no_memory, std::string(info.name) + ": out of memory");
    } catch (...) {
        return failure(Failure::no_memory, std::string(info.name) + ": unexpected failure");
    }
}

bool Connection::set_library(const std::string& path, std::string* error) {
    std::error_code failed;
    std::string root =
        path.empty() ? path : std::filesystem::absolute(path, failed).lexically_normal().generic_string();
    // "/a/b/" is "/a/b"; "/" and "C:/" stay.
    while (root.size() > 1 && root.back() == '/' && root[root.size() - 2] != ':') root.pop_back();
    std::string why;
    if (path.empty() || failed || !refhost::is_data_library(root, &why)) {
        *error = why.empty() ? "the data library '" + path + "' is not a folder" : why;
        return false;
    }
    std::lock_guard<std::mutex> lock(module_lock());
    State& state = *state_;
    if (root == state.options.library) return true;
    if (state.session && refhost::open_data_sets(*state.session) > 0) {
        *error = "this connection already uses the data library " + state.options.library +
                 " (its military ZIP data set is open); choose a library before the first ZIP code that reaches it";
        return false;
    }
    state.options.library = root;
    state.end_session();
    return true;
}

const std::string& Connection::library() const { return state_->options.library; }

void Connection::end_session() {
    std::lock_guard<std::mutex> lock(module_lock());
    state_->end_session();
}

refhost::Session* Connection::session(std::string* error) {
    std::lock_guard<std::mutex> lock(module_lock());
    return state_->started_session(error);
}

refhost::Module& Connection::module() { return *state_->module; }

}  // namespace zovcall
