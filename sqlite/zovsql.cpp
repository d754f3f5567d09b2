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
//   - An INTEGER or REAL is a number; a TEXT or a BLOB is a text (its bytes
//     with their length: no terminator, blanks kept).
//   - Each is passed by the project's one argument rule (adapters/call/call.h):
//     fips_* take a number, and a text that reads in full as a number is that
//     number, any other text the host's missing value (status 120833);
//     state_* take a text, and a number is passed as its shortest text;
//     zip_* take either: 0 to 99999 as a number (a fraction is cut off), or a
//     text of 5 characters, 9 digits, or ZIP+4 with a hyphen. 501 and '00501'
//     are the same ZIP; '501' is not one.
// Results:
//   - A name or code is TEXT without the blank fill the module writes after it.
//   - state_fips and zip_fips give an INTEGER (a REAL only for a value that is
//     not whole; NULL for the missing value).
//   - An argument that gives no answer gives NULL (the module's status is not
//     0); zov_status tells which status.
// zov_status(function, value): the function's name (TEXT, any case) and the
// value as above; gives the status as an INTEGER: 0 (answered), 120833
// (0x1D801, a missing number given to a fips_* function) or 120836 (0x1D804,
// no answer). NULL when no call would be made (a NULL function or value). An
// unknown function name is an error.
//
// All of these are deterministic and innocuous, so they may be used in
// indexes, generated columns, CHECK constraints, views and triggers.
//
// The data library. A ZIP code the module's tables do not place (military
// codes such as 96577) is looked up in the military ZIP data set ZIPMIL of the
// data library's ZOVHELP folder, opened once per connection. By default the
// library is the one installed or built with the extension, found from the
// extension's own folder as zovrun finds its own (../share/zovwufzs, or a
// data folder beside it), whatever program loaded the extension. The
// extension's folder is resolved once, when it is first loaded, to an absolute
// path: a program that changes its working folder afterwards still gets the
// module and the library beside the extension (loading fails when the folder
// cannot be told).
// zov_library(path) chooses another for this connection: path is a folder
// holding a ZOVHELP folder (a relative path is taken from the working folder
// at the call); the answer is the folder's absolute path. A path that is not
// a data library, or a TEXT holding a NUL, is an error. The library may be changed until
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
// the module take turns (one lock per process); an answer the connection has
// had before (a five-digit ZIP, a ZIP number, a postal code, a FIPS code) is
// given from its cache without the lock.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "adapters/call/call.h"
#include "refhost/library_location.h"

namespace {

using zov::Function;

// The two functions of the extension's own, as binding numbers after the ten.
constexpr int STATUS_BINDING = static_cast<int>(zov::FUNCTION_COUNT);
constexpr int LIBRARY_BINDING = STATUS_BINDING + 1;

struct Connection;

// The user data of one registered SQL function.
struct Binding {
    Connection* connection;
    int function;  // a Function, STATUS_BINDING or LIBRARY_BINDING
};

// One database connection's state: its connection to the module. Freed when
// the last of its functions is destroyed.
struct Connection {
    std::unique_ptr<zovcall::Connection> calls;
    std::array<Binding, zov::FUNCTION_COUNT + 2> bindings{};
    int registrations = 0;
};

void release_binding(void* user_data) {
    Connection* connection = static_cast<Binding*>(user_data)->connection;
    if (--connection->registrations > 0) return;
    delete connection;
}

// ---------------------------------------------------------------- where the files are

// The extension's own folder, resolved when it is first loaded: the path it
// was loaded by may be relative, and the program may change its working
// folder later. Empty when it cannot be told as an absolute path. Made by
// the first load (no static constructor: a second thread may load the
// extension while the first runs its initialisers), never freed.
const std::string* extension_folder = nullptr;

const void* extension_anchor() { return reinterpret_cast<const void*>(&release_binding); }

void find_extension_folder() {
    std::string folder = refhost::binary_directory(extension_anchor());
    extension_folder = new std::string(!folder.empty() && folder[0] == '/' ? folder : std::string());
}

// Once loaded, the extension stays loaded until the process ends, whatever
// SQLite unloads: the call layer's state and the texts it has handed out live
// as long as the process.
void stay_loaded() {
    Dl_info info{};
    if (dladdr(extension_anchor(), &info) != 0 && info.dli_fname != nullptr) {
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

// ---------------------------------------------------------------- one call

zovcall::Value value_of(sqlite3_value* value, bool* no_memory) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL: return zovcall::Value::null_value();
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: return zovcall::Value::of_number(sqlite3_value_double(value));
    case SQLITE_TEXT: {
        const unsigned char* text = sqlite3_value_text(value);
        *no_memory = text == nullptr;
        return zovcall::Value::of_text(reinterpret_cast<const char*>(text),
                                       static_cast<size_t>(sqlite3_value_bytes(value)));
    }
    default: {
        const void* blob = sqlite3_value_blob(value);
        const int length = sqlite3_value_bytes(value);
        *no_memory = blob == nullptr && length > 0;
        return zovcall::Value::of_text(static_cast<const char*>(blob), static_cast<size_t>(length));
    }
    }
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

void give_error(sqlite3_context* context, const std::string& text) {
    sqlite3_result_error(context, text.c_str(), static_cast<int>(text.size()));
}

// Calls f with value and gives SQL its answer, or its status when
// status_only.
void answer_call(sqlite3_context* context, Connection& connection, Function f, sqlite3_value* value,
                 bool status_only) {
    bool no_memory = false;
    const zovcall::Value argument = value_of(value, &no_memory);
    if (no_memory) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const zovcall::Outcome outcome = connection.calls->call(f, argument);
    switch (outcome.result) {
    case zovcall::Result::null: sqlite3_result_null(context); return;
    case zovcall::Result::failed:
        if (outcome.failure == zovcall::Failure::no_memory) {
            sqlite3_result_error_nomem(context);
        } else {
            sqlite3_result_error(context, outcome.message, -1);
        }
        return;
    case zovcall::Result::no_answer:
        if (status_only) {
            sqlite3_result_int64(context, outcome.status);
        } else {
            sqlite3_result_null(context);
        }
        return;
    case zovcall::Result::answered:
        if (status_only) {
            sqlite3_result_int64(context, 0);
        } else if (outcome.is_number) {
            give_number(context, outcome.number);
        } else {
            // A kept text lives as long as the process: SQLite need not copy it.
            sqlite3_result_text(context, outcome.text, static_cast<int>(outcome.length),
                                outcome.lasting ? SQLITE_STATIC : SQLITE_TRANSIENT);
        }
        return;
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
    // call() throws nothing: no guard is needed on the per-row path.
    Binding& binding = binding_of(context);
    answer_call(context, *binding.connection, static_cast<Function>(binding.function), values[0], false);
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
        Function f;
        if (!zovcall::function_from_name(std::string_view(name, static_cast<size_t>(sqlite3_value_bytes(values[0]))),
                                         &f)) {
            std::string text = std::string("zov_status: no function named '") + name + "'; the functions are";
            for (const zov::FunctionInfo& known : zov::FUNCTION_LIST) {
                text += std::string(&known == &zov::FUNCTION_LIST[0] ? " " : ", ") + known.name;
            }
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
        const size_t length = static_cast<size_t>(sqlite3_value_bytes(values[0]));
        if (std::strlen(text) != length) {
            give_error(context, "zov_library: the path holds a NUL character");
            return;
        }
        std::string error;
        if (!connection.calls->set_library(std::string(text, length), &error)) {
            give_error(context, "zov_library: " + error);
            return;
        }
        const std::string& root = connection.calls->library();
        sqlite3_result_text(context, root.c_str(), static_cast<int>(root.size()), SQLITE_TRANSIENT);
    });
}

// ---------------------------------------------------------------- loading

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
    std::array<Registration, zov::FUNCTION_COUNT + 2> registrations{};
    for (const zov::FunctionInfo& f : zov::FUNCTION_LIST) {
        registrations[static_cast<size_t>(f.function)] = {f.name, 1, PURE, sql_function};
    }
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
    // SQLite's routines and the extension's folder are kept once: connections
    // of other threads read them while this one loads the extension.
    static std::once_flag loaded;
    std::call_once(loaded, [api] {
        SQLITE_EXTENSION_INIT2(api);
        find_extension_folder();
        stay_loaded();
    });
    if (api != sqlite3_api) return fail_load(error_message, "zovsql: loaded by a second SQLite library in one process");
    if (extension_folder->empty()) {
        return fail_load(error_message, "zovsql: cannot tell the extension's own folder as an absolute path");
    }
    try {
        zovcall::ConnectionOptions options;
        options.module_path = *extension_folder + "/libzovwufzs.so";
        options.library = refhost::default_library_root_in(*extension_folder);
        std::string error;
        std::unique_ptr<zovcall::Connection> calls = zovcall::Connection::open(options, &error);
        if (!calls) return fail_load(error_message, "zovsql: cannot load the module: " + error);
        auto connection = std::make_unique<Connection>();
        connection->calls = std::move(calls);
        int rc = register_functions(db, connection.release());
        if (rc != SQLITE_OK) return fail_load(error_message, std::string("zovsql: ") + sqlite3_errstr(rc));
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}
