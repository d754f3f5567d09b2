// zovsql: the ten functions of the zovwufzs module in SQLite.
//
// A loadable extension. It loads the module (libzovwufzs.so, the file beside
// the extension's own) through the reference host, gives every database
// connection that loads it a host session of its own, and adds these SQL
// functions to that connection:
//
//   fips_name_upper(code)   name of a FIPS state code, upper case   6 -> 'CALIFORNIA'
//   fips_name(code)         the name as stored                      11 -> 'District of Columbia'
//   fips_state(code)        postal code                             48 -> 'TX'
//   state_fips(postal)      FIPS code of a postal code, any case    'tx' -> 48
//   state_name_upper(postal)                                        'gu' -> 'GUAM'
//   state_name(postal)                                              'DC' -> 'District of Columbia'
//   zip_fips(zip)           FIPS code of a ZIP code                 '02138' -> 25
//   zip_name_upper(zip)                                             '99501' -> 'ALASKA'
//   zip_name(zip)                                                   '12345-6789' -> 'New York'
//   zip_state(zip)          postal code                             96577 -> 'AP'
//   zov_status(function, value)   the status the call function(value) returns
//   zov_library(path)       chooses this connection's data library
//
// Loading:
//   sqlite3 shell:  .load /path/to/libzovsql
//   C:              sqlite3_load_extension(db, "/path/to/libzovsql.so", 0, &error)
// Loading fails, with the loader's text, when the module cannot be loaded.
//
// Arguments. Each of the ten takes one argument and is passed it as the host
// would pass it:
//   - NULL gives NULL; the module is not called.
//   - fips_*: an INTEGER or REAL is the number. A TEXT that reads in full as a
//     number (blanks around it allowed) is that number; any other TEXT, and a
//     BLOB, cannot be converted and gives NULL.
//   - state_*: a TEXT or BLOB is passed as its bytes with their length (no
//     terminator, blanks kept); an INTEGER or REAL as SQLite's text for it.
//   - zip_*: an INTEGER or REAL is passed as a number (0 to 99999, a fraction
//     is cut off), a TEXT or BLOB as its bytes: 5 characters, 9 digits, or
//     ZIP+4 with a hyphen. 501 and '00501' are the same ZIP; '501' is not one.
// Results:
//   - A name or code is TEXT without the blank fill the module writes after it.
//   - state_fips and zip_fips give an INTEGER (a REAL only for a value that is
//     not whole; NULL for the missing value).
//   - An argument that gives no answer gives NULL (the module's status is not
//     0); zov_status tells which status.
// zov_status(function, value): the function's name (TEXT, any case) and the
// value as above; gives the status as an INTEGER: 0 (answered), 120833
// (0x1D801, a missing number given to a fips_* function) or 120836 (0x1D804,
// no answer). NULL when no call would be made (a NULL function or value, or a
// value that cannot be converted). An unknown function name is an error.
//
// All of these are deterministic and innocuous, so they may be used in
// indexes, generated columns, CHECK constraints, views and triggers.
//
// The data library. A ZIP code the module's tables do not place (military
// codes such as 96577) is looked up in the military ZIP data set ZIPMIL of the
// data library's ZOVHELP folder, opened once per connection. By default the
// library is the one installed or built with the extension, found from the
// extension's own folder as zovrun finds its own (../share/zovwufzs, or a
// data folder beside it), whatever program loaded the extension.
// zov_library(path) chooses another for this connection: path is a folder
// holding a ZOVHELP folder; the answer is the folder's absolute path. A path
// that is not a data library is an error. The library may be changed until
// the connection's first ZIP that reaches the data set; after that
// zov_library with another path is an error (with the same path it answers as
// before). zov_library is allowed only in SQL run directly (never in a view,
// trigger, index or generated column of a database someone else wrote).
// Rows stored through an index or a generated column built with one library
// keep that library's answers: use the same library for a database's life.
//
// Errors. When the module stops (its abort service) or the host fails it (the
// data set cannot be opened or read), the function gives an SQL error with
// the host's text and the connection's session ends; the next call starts a
// new one. A module that writes outside its result is an error as well.
//
// Threads. Connections may be used from different threads at once. The module
// keeps one host context per process, so the calls of all connections into
// the module take turns (one lock per process).
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "module/records.h"
#include "refhost/dataset_services.h"
#include "refhost/refhost.h"

namespace {

// ---------------------------------------------------------------- the functions

enum class ArgumentKind { number, text, zip };

struct FunctionEntry {
    const char* name;
    ArgumentKind argument;
    zov::TextFunction zov::FunctionTable::*text;      // null for a numeric result
    zov::NumberFunction zov::FunctionTable::*number;  // null for a text result
};

#define ZOV_RESULT_text(name) &zov::FunctionTable::name, nullptr
#define ZOV_RESULT_number(name) nullptr, &zov::FunctionTable::name
#define ZOV_SQL_FUNCTION(name, argument, result) {#name, ArgumentKind::argument, ZOV_RESULT_##result(name)},
constexpr FunctionEntry FUNCTIONS[] = {
#include "sqlite/functions.def"
};
#undef ZOV_SQL_FUNCTION
#undef ZOV_RESULT_number
#undef ZOV_RESULT_text
constexpr int FUNCTION_COUNT = static_cast<int>(std::size(FUNCTIONS));
static_assert(FUNCTION_COUNT == 10);

// The two functions of the extension's own, as binding numbers after the ten.
constexpr int STATUS_BINDING = FUNCTION_COUNT;
constexpr int LIBRARY_BINDING = FUNCTION_COUNT + 1;

// -1 when name is none of the ten (ASCII case ignored).
int function_number(std::string_view name) {
    for (int f = 0; f < FUNCTION_COUNT; ++f) {
        std::string_view candidate = FUNCTIONS[f].name;
        if (candidate.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == candidate[i];
        }
        if (same) return f;
    }
    return -1;
}

// ---------------------------------------------------------------- process and connections

// The module keeps one host context per process: every call into it, every
// session's start and end, and the choice of the context it keeps happen
// under this lock.
std::mutex module_lock;
// The loaded module, shared by the connections that use it; unloaded with
// the last of them.
std::weak_ptr<refhost::Module> loaded_module;

struct Connection;

// The user data of one registered SQL function.
struct Binding {
    Connection* connection;
    int function;  // 0 to 9, STATUS_BINDING or LIBRARY_BINDING
};

// One database connection's state: its host session and a call site (an
// argument list, whose site_cache the module fills) per function. Freed when
// the last of its functions is destroyed.
struct Connection {
    std::shared_ptr<refhost::Module> module;
    std::string library;                         // the data library root
    std::unique_ptr<refhost::Session> session;   // null until the first call, and after a failure
    std::array<zov::ArgumentList, FUNCTION_COUNT> sites{};
    std::array<Binding, FUNCTION_COUNT + 2> bindings{};
    int registrations = 0;

    // The started session (under module_lock); null with *error when it
    // cannot start.
    refhost::Session* started_session(std::string* error) {
        if (session) return session.get();
        refhost::SessionOptions options;
        options.library_root = library;
        auto fresh = std::make_unique<refhost::Session>(*module, options);
        fresh->tracing = false;  // else the trace grows with every row
        if (!fresh->start()) {
            *error = fresh->error();
            return nullptr;
        }
        sites = {};
        session = std::move(fresh);
        return session.get();
    }

    // Ends the session (under module_lock); the call sites forget the
    // records it held.
    void end_session() {
        session.reset();
        sites = {};
    }
};

void release_binding(void* user_data) {
    Connection* connection = static_cast<Binding*>(user_data)->connection;
    if (--connection->registrations > 0) return;
    std::shared_ptr<refhost::Module> module;  // dropped after the lock: it may unload the module
    std::lock_guard<std::mutex> lock(module_lock);
    module = std::move(connection->module);
    delete connection;
}

// Where the extension finds its files: relative to its own file, whatever
// program loaded it.
const void* extension_anchor() { return reinterpret_cast<const void*>(&release_binding); }

std::string module_path() { return refhost::binary_directory(extension_anchor()) + "/libzovwufzs.so"; }

std::string default_library() { return refhost::default_library_root(extension_anchor()); }

// ---------------------------------------------------------------- one call

// An argument as the host passes it.
struct Argument {
    zov::NumericArg number{};
    zov::CharArg text{};
    uint8_t flags = 0;
    void* value = nullptr;

    void set_number(double v) {
        number.value = v;
        flags = zov::ARG_NUMERIC;
        value = &number;
    }
    void set_text(const void* bytes, int length) {
        static const uint8_t empty = 0;
        text.length = length;
        text.data = bytes != nullptr ? static_cast<const uint8_t*>(bytes) : &empty;
        flags = 0;
        value = &text;
    }
};

enum class Prepared { ready, null, no_memory };

// Fills *argument from an SQL value for a function taking kind; null when
// the value is NULL or cannot be converted.
Prepared prepare(ArgumentKind kind, sqlite3_value* value, Argument* argument) {
    const int type = sqlite3_value_type(value);
    if (type == SQLITE_NULL) return Prepared::null;
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        if (kind != ArgumentKind::text) {
            argument->set_number(sqlite3_value_double(value));
        } else {
            const unsigned char* text = sqlite3_value_text(value);
            if (text == nullptr) return Prepared::no_memory;
            argument->set_text(text, sqlite3_value_bytes(value));
        }
        return Prepared::ready;
    }
    if (kind == ArgumentKind::number) {
        // Numeric affinity on a copy: the caller's value keeps its type.
        if (type != SQLITE_TEXT) return Prepared::null;
        sqlite3_value* copy = sqlite3_value_dup(value);
        if (copy == nullptr) return Prepared::no_memory;
        const int converted = sqlite3_value_numeric_type(copy);
        const double number = sqlite3_value_double(copy);
        sqlite3_value_free(copy);
        if (converted != SQLITE_INTEGER && converted != SQLITE_FLOAT) return Prepared::null;
        argument->set_number(number);
        return Prepared::ready;
    }
    if (type == SQLITE_TEXT) {
        const unsigned char* text = sqlite3_value_text(value);
        if (text == nullptr) return Prepared::no_memory;
        argument->set_text(text, sqlite3_value_bytes(value));
    } else {
        const void* blob = sqlite3_value_blob(value);
        const int length = sqlite3_value_bytes(value);
        if (blob == nullptr && length > 0) return Prepared::no_memory;
        argument->set_text(blob, length);
    }
    return Prepared::ready;
}

// The result as the module wrote it, between two guard words that it must
// leave alone. The capacity is the host's usual one.
constexpr int64_t CAPACITY = 200;
constexpr uint64_t GUARD = 0xEEEEEEEEEEEEEEEEu;
struct Frame {
    uint64_t before = GUARD;
    alignas(8) uint8_t buffer[CAPACITY];
    uint64_t after = GUARD;
};
static_assert(offsetof(Frame, buffer) == 8 && offsetof(Frame, after) == 8 + CAPACITY);

struct Answer {
    int32_t status = 0;
    bool is_number = false;
    double number = 0;
    int64_t length = 0;  // of the text in the frame's buffer
};

std::string host_failure(const char* function, const refhost::Session& session) {
    std::string text = std::string(function) + ": ";
    if (session.aborted) text += "the module aborted with code " + std::to_string(session.abort_code);
    for (size_t i = 0; i < session.log.size(); ++i) {
        text += (i == 0 && !session.aborted) ? "" : i == 0 ? ": " : " ";
        text += session.log[i];
    }
    return text;
}

// Calls function f of the connection's module with the argument. False with
// *error when there is no session, the host failed in the call or the module
// broke its result contract; the session then ends.
bool call_module(Connection& connection, int f, Argument& argument, Frame& frame, Answer* answer,
                 std::string* error) {
    const FunctionEntry& entry = FUNCTIONS[f];
    std::lock_guard<std::mutex> lock(module_lock);
    refhost::Session* session = connection.started_session(error);
    if (session == nullptr) {
        *error = std::string(entry.name) + ": " + *error;
        return false;
    }
    session->bind();
    zov::ArgumentList& site = connection.sites[static_cast<size_t>(f)];
    site.flags = argument.flags;
    site.value = argument.value;
    const zov::FunctionTable& table = *session->table();
    if (entry.number != nullptr) {
        answer->is_number = true;
        answer->status = (table.*entry.number)(&site, reinterpret_cast<double*>(frame.buffer));
        std::memcpy(&answer->number, frame.buffer, sizeof answer->number);
    } else {
        zov::CharResult result{CAPACITY, 0, frame.buffer};
        answer->status = (table.*entry.text)(&site, &result);
        answer->length = result.length;
    }
    if (session->aborted || !session->log.empty()) {
        *error = host_failure(entry.name, *session);
    } else if (frame.before != GUARD || frame.after != GUARD) {
        *error = std::string(entry.name) + ": the module wrote outside its result";
    } else if (!answer->is_number && answer->status == 0 && (answer->length < 0 || answer->length > CAPACITY)) {
        *error = std::string(entry.name) + ": the module gave result length " + std::to_string(answer->length) +
                 " for capacity " + std::to_string(CAPACITY);
    } else {
        return true;
    }
    connection.end_session();
    return false;
}

void give_number(sqlite3_context* context, double value) {
    if (std::isnan(value) || std::isinf(value)) {
        sqlite3_result_null(context);
    } else if (value == std::trunc(value) && value >= -0x1p63 && value < 0x1p63) {
        sqlite3_result_int64(context, static_cast<sqlite3_int64>(value));
    } else {
        sqlite3_result_double(context, value);
    }
}

void give_text(sqlite3_context* context, const uint8_t* bytes, int64_t length) {
    while (length > 0 && bytes[length - 1] == ' ') --length;
    sqlite3_result_text(context, reinterpret_cast<const char*>(bytes), static_cast<int>(length), SQLITE_TRANSIENT);
}

void give_error(sqlite3_context* context, const std::string& text) {
    sqlite3_result_error(context, text.c_str(), static_cast<int>(text.size()));
}

// Calls f with value and gives SQL its answer, or its status when
// status_only.
void answer_call(sqlite3_context* context, Connection& connection, int f, sqlite3_value* value, bool status_only) {
    Argument argument;
    switch (prepare(FUNCTIONS[f].argument, value, &argument)) {
    case Prepared::null: sqlite3_result_null(context); return;
    case Prepared::no_memory: sqlite3_result_error_nomem(context); return;
    case Prepared::ready: break;
    }
    Frame frame;
    Answer answer;
    std::string error;
    if (!call_module(connection, f, argument, frame, &answer, &error)) {
        give_error(context, error);
    } else if (status_only) {
        sqlite3_result_int64(context, answer.status);
    } else if (answer.status != 0) {
        sqlite3_result_null(context);
    } else if (answer.is_number) {
        give_number(context, answer.number);
    } else {
        give_text(context, frame.buffer, answer.length);
    }
}

// ---------------------------------------------------------------- the SQL functions

Binding& binding_of(sqlite3_context* context) { return *static_cast<Binding*>(sqlite3_user_data(context)); }

// Exceptions (only an allocation can fail here) stop at the SQL boundary.
template <typename Body>
void guarded(sqlite3_context* context, Body body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    } catch (const std::exception& failure) {
        give_error(context, std::string("zovsql: ") + failure.what());
    } catch (...) {
        give_error(context, "zovsql: unexpected failure");
    }
}

void sql_function(sqlite3_context* context, int, sqlite3_value** values) {
    guarded(context, [&] {
        Binding& binding = binding_of(context);
        answer_call(context, *binding.connection, binding.function, values[0], false);
    });
}

void sql_zov_status(sqlite3_context* context, int, sqlite3_value** values) {
    guarded(context, [&] {
        if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        const char* name = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        if (name == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
        const int f = function_number(std::string_view(name, static_cast<size_t>(sqlite3_value_bytes(values[0]))));
        if (f < 0) {
            std::string text = std::string("zov_status: no function named '") + name + "'; the functions are";
            for (int i = 0; i < FUNCTION_COUNT; ++i) text += std::string(i == 0 ? " " : ", ") + FUNCTIONS[i].name;
            give_error(context, text);
            return;
        }
        answer_call(context, *binding_of(context).connection, f, values[1], true);
    });
}

void sql_zov_library(sqlite3_context* context, int, sqlite3_value** values) {
    guarded(context, [&] {
        Connection& connection = *binding_of(context).connection;
        if (sqlite3_value_type(values[0]) != SQLITE_TEXT) {
            give_error(context, "zov_library: give the path of a data library as text");
            return;
        }
        const char* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        if (text == nullptr) {
            sqlite3_result_error_nomem(context);
            return;
        }
        std::string path(text, static_cast<size_t>(sqlite3_value_bytes(values[0])));
        std::error_code failure;
        std::string root = path.empty() ? path : std::filesystem::absolute(path, failure).lexically_normal().string();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        std::string why;
        if (path.empty() || failure || !refhost::is_data_library(root, &why)) {
            give_error(context, "zov_library: " + (why.empty() ? "the data library '" + path + "' is not a folder" : why));
            return;
        }
        std::lock_guard<std::mutex> lock(module_lock);
        if (root != connection.library) {
            if (connection.session && refhost::open_data_sets(*connection.session) > 0) {
                give_error(context, "zov_library: this connection already uses the data library " +
                                        connection.library +
                                        " (its military ZIP data set is open); choose a library before the first "
                                        "ZIP code that reaches it");
                return;
            }
            connection.library = root;
            connection.end_session();
        }
        sqlite3_result_text(context, root.c_str(), static_cast<int>(root.size()), SQLITE_TRANSIENT);
    });
}

// ---------------------------------------------------------------- loading

// The module, loaded once for all connections; null with *error when it
// cannot be loaded.
std::shared_ptr<refhost::Module> shared_module(std::string* error) {
    std::lock_guard<std::mutex> lock(module_lock);
    std::shared_ptr<refhost::Module> module = loaded_module.lock();
    if (module) return module;
    std::unique_ptr<refhost::Module> loaded = refhost::Module::load(module_path(), error);
    if (!loaded) return nullptr;
    module = std::shared_ptr<refhost::Module>(loaded.release(), [](refhost::Module* m) {
        std::lock_guard<std::mutex> unload(module_lock);
        delete m;
    });
    loaded_module = module;
    return module;
}

int fail_load(char** error_message, const std::string& text) {
    if (error_message != nullptr) *error_message = sqlite3_mprintf("%s", text.c_str());
    return SQLITE_ERROR;
}

int register_functions(sqlite3* db, Connection* connection) {
    constexpr int PURE = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    struct Registration {
        const char* name;
        int arguments;
        int flags;
        void (*function)(sqlite3_context*, int, sqlite3_value**);
    };
    std::array<Registration, FUNCTION_COUNT + 2> registrations{};
    for (int f = 0; f < FUNCTION_COUNT; ++f) registrations[static_cast<size_t>(f)] = {FUNCTIONS[f].name, 1, PURE, sql_function};
    registrations[STATUS_BINDING] = {"zov_status", 2, PURE, sql_zov_status};
    registrations[LIBRARY_BINDING] = {"zov_library", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, sql_zov_library};
    for (size_t i = 0; i < registrations.size(); ++i) {
        Binding& binding = connection->bindings[i];
        binding = {connection, static_cast<int>(i)};
        // Each registration holds the connection's state until SQLite destroys
        // it, also when the registration fails.
        ++connection->registrations;
        const Registration& r = registrations[i];
        int rc = sqlite3_create_function_v2(db, r.name, r.arguments, r.flags, &binding, r.function, nullptr,
                                            nullptr, release_binding);
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

}  // namespace

extern "C" int sqlite3_zovsql_init(sqlite3* db, char** error_message, const sqlite3_api_routines* api) {
    // SQLite's routines are kept once: connections of other threads read them
    // while this one loads the extension.
    static std::once_flag api_kept;
    std::call_once(api_kept, [api] { SQLITE_EXTENSION_INIT2(api); });
    if (api != sqlite3_api) return fail_load(error_message, "zovsql: loaded by a second SQLite library in one process");
    try {
        std::string error;
        std::shared_ptr<refhost::Module> module = shared_module(&error);
        if (!module) return fail_load(error_message, "zovsql: cannot load the module: " + error);
        auto connection = std::make_unique<Connection>();
        connection->module = std::move(module);
        connection->library = default_library();
        int rc = register_functions(db, connection.release());
        if (rc != SQLITE_OK) return fail_load(error_message, std::string("zovsql: ") + sqlite3_errstr(rc));
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}
