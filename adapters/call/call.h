// The call layer: the one way a front end (zovrun, the SQLite extension, the
// PostgreSQL extension, the Python package) calls the module's functions.
// A front end maps its own values onto a Value, calls Connection::call and
// maps the Outcome back; everything between is decided here, once.
//
// The argument rule (every front end follows it):
//   - A NULL value is not passed: no call is made, the outcome is `null`.
//   - fips_* take a number. A number is passed as it is. A text is converted
//     as the host converts a character value it is given for a number: when
//     the whole text, blanks around it allowed, reads as a decimal number (an
//     optional sign, a fraction and an exponent allowed), that number is
//     passed; any other text (empty, blank, "abc", "12x", "nan") is passed as
//     the host's missing value, so the call answers status 0x1D801.
//   - state_* take a text. A text is passed as its bytes with their length
//     (no terminator; blanks kept). A number is passed as its shortest text:
//     an integral value as an integer ("48", "-2"), any other as the shortest
//     decimal text that reads back to the same double ("1.5"), a NaN or an
//     infinity as "" (so 48 gives no answer: a postal code is two letters).
//   - zip_* take either: a number is passed as a number (flags bit 0 set), a
//     text as text. 501 and "00501" are the same ZIP; "501" is not one.
// The outcome:
//   - `answered`: status 0, and a number or a text without the blank fill
//     the module writes after it.
//   - `no_answer`: the module's status (0x1D801 or 0x1D804); no result.
//   - `failed`: the call could not be completed and said why (`message`):
//     the session could not start, the module aborted, the host failed it
//     (it wrote to the host's log: the data library cannot be read), the
//     module wrote outside its result or gave a length beyond it. The
//     connection's session is ended (for a host failure, unless the
//     connection keeps it: ConnectionOptions); the next call starts a new one.
//
// Threads and processes. The module keeps one host context per process, so
// every call that reaches the module, and every session's start and end, is
// made under one process-wide lock, whatever the connection. A connection may
// be used from several threads at once. A process forked while a connection
// had a session starts a new session on its first call in the child.
//
// The answer cache. Each connection keeps the module's answers for the
// arguments that name exactly one value: whole ZIP numbers 0..99999, ZIP texts
// of exactly five ASCII digits, postal texts of exactly two bytes, and whole
// FIPS numbers 0..99 (each function keeps its own; a ZIP number and the same
// ZIP as text are kept apart). A cached answer is read without the lock. Only
// the module's own answers are kept (answered or no_answer), never a call in
// which the host failed; the cache is emptied whenever the session ends or the
// data library changes. With the cache off every call reaches the module
// (zovrun's --trace and --inject, so each row shows its host calls).
//
// Lifetimes. Outcome is a plain record with nothing to destroy, so a front end
// may hold one while it raises its own error (a longjmp in PostgreSQL). An
// answered text points into a process-wide store of the texts the module has
// answered and lives as long as the process: a front end may hand it out
// without copying, and the same text is always at the same address (a front
// end may key its own objects for a text by the address). Only a faulty module
// that answers without end (more than 64 MiB of distinct texts) gets answers
// that are not kept: `lasting` is false and the text lives until the thread's
// next call, as `message` does.
// The process-wide state (the lock, the loaded modules, the kept texts) is
// never freed: a shared library that carries the layer must stay loaded once
// it has been (the SQLite extension marks itself so), as its texts may have
// been handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "module/function_list.h"

namespace refhost {
class Module;
class Session;
}  // namespace refhost

namespace zovcall {

using zov::Function;

// A front end's value.
struct Value {
    enum class Kind : uint8_t { null, number, text };
    Kind kind = Kind::null;
    double number = 0;
    const char* bytes = nullptr;  // text: length bytes, not NUL-terminated
    size_t length = 0;

    static Value null_value() { return Value{}; }
    static Value of_number(double value) { return Value{Kind::number, value, nullptr, 0}; }
    static Value of_text(const char* bytes, size_t length) { return Value{Kind::text, 0, bytes, length}; }
    static Value of_text(std::string_view text) { return of_text(text.data(), text.size()); }
};

// How a call ended.
enum class Result : uint8_t {
    null,       // a NULL value: no call
    answered,   // status 0: number or text
    no_answer,  // the module's status, not 0
    failed,     // failure and message say why; the session has ended
};

enum class Failure : uint8_t {
    none,
    no_session,     // the session could not start (module or data library)
    aborted,        // the module called the host's abort service (abort_code)
    host_failed,    // the host failed the call: it logged why (the data set cannot be
                    // opened or read); the module returned `status` all the same
    wrote_outside,  // the module wrote outside its result
    bad_length,     // the module gave a result length beyond the capacity
    no_memory,      // the layer could not allocate
};

struct Outcome {
    Result result = Result::null;
    Failure failure = Failure::none;
    bool is_number = false;        // the function gives a number
    bool lasting = true;           // text lives for the process (else until the thread's next call)
    int32_t status = 0;            // also for host_failed: the status the module returned
    double number = 0;             // answered number
    const char* text = nullptr;    // answered text, without the blank fill
    size_t length = 0;
    const char* message = nullptr;  // failed: "FUNCTION: what happened"; lives until the thread's next call
    int64_t given_length = 0;      // bad_length: the length the module gave
    int32_t abort_code = 0;        // aborted: the module's abort code
};
static_assert(std::is_trivially_destructible_v<Outcome>);

// The argument rule's two conversions, for front ends that read a value of
// one kind as the other before the call (zovrun's --numeric).
double number_from_text(std::string_view text);  // the missing value when not a number
std::string text_from_number(double value);      // "" for a NaN or an infinity

// The function named name, ASCII case ignored; false when none is.
bool function_from_name(std::string_view name, Function* function);

// A host service to fail in every session (zovrun --inject): its nth call
// (1-based; 0 every call) answers status.
struct Injection {
    std::string service;
    uint64_t nth = 0;
    int32_t status = 0;
};

struct ConnectionOptions {
    std::string module_path;   // the module file (loaded once per process and path)
    std::string library;       // the data library root (a folder holding ZOVHELP/)
    int64_t capacity = 200;    // the result capacity the host offers
    bool cache = true;         // the answer cache
    bool echo_log = false;     // the host's log lines on stderr as they come
    bool echo_trace = false;   // each host service call on stderr
    // A host failure ends the session, so that the next call tries the data
    // set again (SQL: a statement after a repaired library answers). A batch
    // run, which goes on as a host's job does, keeps its session instead: the
    // module does not set up a failed data set again, and logs it once.
    bool end_session_on_host_failure = true;
    std::vector<Injection> failures;  // injected into every session
};

class Connection {
public:
    // Loads the module (shared with the other connections of the process that
    // name the same file). Null with *error (the loader's text) when it cannot
    // be loaded. The data library is checked when a session starts.
    static std::unique_ptr<Connection> open(ConnectionOptions options, std::string* error);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One call of function with value under the argument rule above. Never
    // throws.
    Outcome call(Function function, const Value& value) noexcept;

    // Chooses another data library for the connection: path made absolute.
    // False with *error when path is not a data library, or when the
    // connection's military ZIP data set is already open from another library
    // (the same library again is accepted).
    bool set_library(const std::string& path, std::string* error);
    const std::string& library() const;

    // Ends the session (a new one starts on the next call) and empties the
    // cache.
    void end_session();

    // The started session, for a front end that reads the module's identity
    // (zovrun --version); null with *error when it cannot start. Under the
    // lock; do not call through it.
    refhost::Session* session(std::string* error);
    refhost::Module& module();

private:
    struct State;
    explicit Connection(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zovcall
