// zovpg: the ten functions of the zovwufzs module in PostgreSQL, as the
// extension zovwufzs (CREATE EXTENSION zovwufzs).
//
//   fips_name_upper(double precision) text    6 -> 'CALIFORNIA'
//   fips_name(double precision) text          11 -> 'District of Columbia'
//   fips_state(double precision) text         48 -> 'TX'
//   state_fips(text) integer                  'tx' -> 48
//   state_name_upper(text) text               'gu' -> 'GUAM'
//   state_name(text) text                     'DC' -> 'District of Columbia'
//   zip_fips(text | double precision) integer          '02138' -> 25
//   zip_name_upper(text | double precision) text       '99501' -> 'ALASKA'
//   zip_name(text | double precision) text             '12345-6789' -> 'New York'
//   zip_state(text | double precision) text            96577 -> 'AP'
//   zov_status(function text, value text | double precision) integer
//
// Arguments, as the host passes them (the call layer's rule,
// adapters/call/call.h):
//   - NULL gives NULL; the module is not called (the functions are STRICT).
//   - fips_* take a number; integers and numerics reach them through
//     PostgreSQL's implicit casts to double precision, a quoted literal is
//     read as double precision.
//   - state_* take a text, passed as its bytes with their length (blanks
//     kept). A number is refused by PostgreSQL: no implicit cast leads there.
//   - zip_* take a text or a number: zip_state(501) passes the number 501
//     (integer and numeric arguments resolve to double precision; a fraction
//     is cut off), zip_state('00501') the text (a quoted literal resolves to
//     text). 501 and '00501' are the same ZIP; '501' is not one.
// Results: a name or code is text without the blank fill the module writes
// after it; state_fips and zip_fips give an integer. An argument that gives
// no answer gives NULL; zov_status(function, value) gives the status of the
// call instead (0, 120833 = 0x1D801 or 120836 = 0x1D804), the function named
// in any case, under the same argument rule (a text given to a fips_*
// function is read as a number, a number given to a state_* function as its
// text). An unknown name is an error (42883).
//
// The data library. A ZIP code the module's tables do not place (military
// codes such as 96577) is looked up in the military ZIP data set of the data
// library: by default the one installed with the extension
// (<sharedir>/zovwufzs, found relative to this library's file). The setting
// zovwufzs.library, which only a superuser may change, names another folder
// (an absolute path of a folder holding ZOVHELP/); a folder that is not a
// data library is refused when it is set. The functions are IMMUTABLE: an
// index or a stored generated column keeps the answers of the library it was
// built with (REINDEX after changing it).
//
// Sessions and errors. Each backend (and each parallel worker) opens its own
// connection to the module on its first call, with its own host session, and
// ends it when the process ends. A call that fails is an ERROR with the
// host's (or the loader's) text: SQLSTATE 58030 (io_error) when the module
// cannot be loaded, the session cannot start or the host failed the call (the
// data library cannot be read); 38000 (external_routine_exception) when the
// module aborted, wrote outside its result or gave a length beyond it; 53200
// when memory ran out. The session ends with it; the next call starts a new
// one. An integer answer that is not a whole number (another data library's
// STATE) is an error 22003. Nothing the module does ends the backend.
//
// The error path. ereport(ERROR) leaves a function by longjmp: no C++ object
// with a destructor and no exception is live in a function that raises. The
// layer is called from small noexcept helpers that give back plain records
// (Outcome is trivially destructible), and only the SQL-facing functions
// raise.
#include <cctype>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "adapters/call/call.h"
#include "module/function_list.h"
#include "refhost/library_location.h"
#include "refhost/refhost.h"

// The server's headers come after the C++ ones: they define macros (printf
// and friends among them) that the C++ headers must not see.
extern "C" {
#include "postgres.h"

#include "fmgr.h"
#include "lib/stringinfo.h"
#include "storage/ipc.h"
#include "utils/builtins.h"
#include "utils/guc.h"

PG_MODULE_MAGIC;
}

namespace {

using zov::Function;
using zovcall::Connection;
using zovcall::Failure;
using zovcall::Outcome;
using zovcall::Result;
using zovcall::Value;

static_assert(std::is_trivially_destructible_v<Outcome> && std::is_trivially_destructible_v<Value>,
              "an Outcome or a Value may be live when ereport jumps");

// ---------------------------------------------------------------- where the files are

// Relative to this library's file: the module in the folder zovwufzs/ beside
// it, the data library at the path from the server's pkglibdir to its
// sharedir/zovwufzs (computed when the extension was configured).
const void* own_anchor() { return reinterpret_cast<const void*>(&own_anchor); }

std::string module_path() { return refhost::binary_directory(own_anchor()) + "/zovwufzs/libzovwufzs.so"; }

std::string installed_library() {
    std::filesystem::path folder(refhost::binary_directory(own_anchor()));
    return (folder / ZOV_PG_LIBRARY_FROM_PKGLIBDIR).lexically_normal().string();
}

// ---------------------------------------------------------------- the setting

// zovwufzs.library: the data library's folder; empty for the installed one.
char* library_setting = nullptr;
// The setting's boot value: the installed library (empty when it cannot be
// told; the calls then try again).
std::string library_boot_value;
// Counts the setting's changes, so a call sees a change with one comparison.
uint64_t library_changes = 0;
// The text of the last refusal, for the check hook's detail.
std::string library_refusal;

// Null when path is a data library, else why not.
const char* data_library_problem(const char* path) noexcept {
    try {
        if (path[0] != '/') return "The data library must be named by an absolute path.";
        std::string why;
        if (refhost::is_data_library(path, &why)) return nullptr;
        library_refusal = std::move(why);
        library_refusal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(library_refusal[0])));
        library_refusal += ".";
        return library_refusal.c_str();
    } catch (const std::exception&) {
        return "The data library could not be checked (out of memory).";
    }
}

// The installed library passes unchecked: a boot value that a check refuses
// ends the backend, and a missing installed library is reported by the call
// that needs it.
bool check_library(char** value, void**, GucSource) {
    if (*value == nullptr || **value == '\0' || library_boot_value == *value) return true;
    const char* problem = data_library_problem(*value);
    if (problem == nullptr) return true;
    GUC_check_errdetail("%s", problem);
    return false;
}

void assign_library(const char*, void*) { ++library_changes; }

// ---------------------------------------------------------------- the backend's connection

struct Backend {
    Connection* connection = nullptr;  // null until the first call
    uint64_t changes_seen = 0;         // library_changes when connection was last checked
    bool exit_registered = false;
    std::string error;                 // why no connection could be opened
};
Backend backend;

void end_backend(int, Datum) {
    delete backend.connection;
    backend.connection = nullptr;
}

std::string wanted_library() {
    if (library_setting != nullptr && library_setting[0] != '\0') return library_setting;
    return library_boot_value.empty() ? installed_library() : library_boot_value;
}

// The backend's connection for the data library the setting names, opened on
// first use and again when the setting has changed; null with *failure and
// *error when the module cannot be loaded or memory ran out.
Connection* backend_connection(Failure* failure, const char** error) noexcept {
    if (backend.connection != nullptr && backend.changes_seen == library_changes) return backend.connection;
    try {
        std::string library = wanted_library();
        if (backend.connection == nullptr || backend.connection->library() != library) {
            delete backend.connection;
            backend.connection = nullptr;
            zovcall::ConnectionOptions options;
            options.module_path = module_path();
            options.library = std::move(library);
            std::string why;
            std::unique_ptr<Connection> opened = Connection::open(std::move(options), &why);
            if (!opened) {
                backend.error = "zovwufzs: cannot load the module: " + why;
                *failure = Failure::no_session;
                *error = backend.error.c_str();
                return nullptr;
            }
            backend.connection = opened.release();
        }
        backend.changes_seen = library_changes;
    } catch (const std::exception&) {
        *failure = Failure::no_memory;
        *error = "zovwufzs: out of memory while opening the module";
        return nullptr;
    }
    // Registered here rather than when the library is loaded: a process
    // forked from one that had loaded it (a preloaded library) starts with
    // no exit callbacks.
    if (!backend.exit_registered) {
        on_proc_exit(end_backend, 0);
        backend.exit_registered = true;
    }
    return backend.connection;
}

// ---------------------------------------------------------------- one call

// function(value) through the backend's connection; a plain record.
Outcome call(Function function, const Value& value) noexcept {
    Outcome failed;
    Connection* connection = backend_connection(&failed.failure, &failed.message);
    if (connection == nullptr) {
        failed.result = Result::failed;
        return failed;
    }
    return connection->call(function, value);
}

int sqlstate(Failure failure) {
    switch (failure) {
    case Failure::no_session:
    case Failure::host_failed: return ERRCODE_IO_ERROR;
    case Failure::no_memory: return ERRCODE_OUT_OF_MEMORY;
    case Failure::none:
    case Failure::aborted:
    case Failure::wrote_outside:
    case Failure::bad_length: break;
    }
    return ERRCODE_EXTERNAL_ROUTINE_EXCEPTION;
}

[[noreturn]] void raise_failure(const Outcome& outcome) {
    ereport(ERROR, (errcode(sqlstate(outcome.failure)),
                    errmsg("%s", outcome.message != nullptr ? outcome.message : "zovwufzs: the call failed")));
    pg_unreachable();
}

Value text_value(const text* argument) {
    return Value::of_text(VARDATA_ANY(argument), VARSIZE_ANY_EXHDR(argument));
}

// The SQL result of function(value): its text, its integer, or NULL.
Datum answer(FunctionCallInfo fcinfo, Function function, const Value& value) {
    const Outcome outcome = call(function, value);
    if (outcome.result == Result::failed) raise_failure(outcome);
    if (outcome.result != Result::answered) PG_RETURN_NULL();
    if (!outcome.is_number) PG_RETURN_TEXT_P(cstring_to_text_with_len(outcome.text, static_cast<int>(outcome.length)));
    const double number = outcome.number;
    if (std::isnan(number)) PG_RETURN_NULL();  // the host's missing value
    if (number != std::trunc(number) || number < INT32_MIN || number > INT32_MAX) {
        ereport(ERROR, (errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
                        errmsg("%s: the answer %g is not an integer", zov::function_info(function).name, number)));
    }
    PG_RETURN_INT32(static_cast<int32>(number));
}

// zov_status(function, value): the status of the call, or NULL when none is
// made.
Datum status(FunctionCallInfo fcinfo, const Value& value) {
    const text* name = PG_GETARG_TEXT_PP(0);
    Function function{};
    if (!zovcall::function_from_name(std::string_view(VARDATA_ANY(name), VARSIZE_ANY_EXHDR(name)), &function)) {
        StringInfoData names;
        initStringInfo(&names);
        for (const zov::FunctionInfo& f : zov::FUNCTION_LIST) {
            appendStringInfo(&names, "%s%s", names.len == 0 ? "" : ", ", f.name);
        }
        ereport(ERROR, (errcode(ERRCODE_UNDEFINED_FUNCTION),
                        errmsg("zov_status: no function named \"%s\"", text_to_cstring(name)),
                        errhint("The functions are %s.", names.data)));
    }
    const Outcome outcome = call(function, value);
    if (outcome.result == Result::failed) raise_failure(outcome);
    if (outcome.result == Result::null) PG_RETURN_NULL();
    PG_RETURN_INT32(outcome.status);
}

}  // namespace

// ---------------------------------------------------------------- the SQL-callable functions

// For each function of module/functions.def, one C function per argument type
// it takes: zovpg_NAME_number(double precision), zovpg_NAME_text(text).
#define ZOVPG_ENTRY(name, kind, value)                                                      \
    extern "C" {                                                                            \
    PG_FUNCTION_INFO_V1(zovpg_##name##_##kind);                                             \
    }                                                                                       \
    Datum zovpg_##name##_##kind(PG_FUNCTION_ARGS) { return answer(fcinfo, Function::name, value); }
#define ZOVPG_ENTRIES_number(name) ZOVPG_ENTRY(name, number, Value::of_number(PG_GETARG_FLOAT8(0)))
#define ZOVPG_ENTRIES_text(name) ZOVPG_ENTRY(name, text, text_value(PG_GETARG_TEXT_PP(0)))
#define ZOVPG_ENTRIES_zip(name) ZOVPG_ENTRIES_number(name) ZOVPG_ENTRIES_text(name)
#define ZOV_FUNCTION(name, argument, result, width) ZOVPG_ENTRIES_##argument(name)
#include "module/functions.def"
#undef ZOV_FUNCTION
#undef ZOVPG_ENTRIES_zip
#undef ZOVPG_ENTRIES_text
#undef ZOVPG_ENTRIES_number
#undef ZOVPG_ENTRY

extern "C" {
PG_FUNCTION_INFO_V1(zovpg_status_number);
PG_FUNCTION_INFO_V1(zovpg_status_text);
}
Datum zovpg_status_number(PG_FUNCTION_ARGS) { return status(fcinfo, Value::of_number(PG_GETARG_FLOAT8(1))); }
Datum zovpg_status_text(PG_FUNCTION_ARGS) { return status(fcinfo, text_value(PG_GETARG_TEXT_PP(1))); }

namespace {

// The installed library as the setting's boot value; empty when it cannot be
// told.
const char* library_default() noexcept {
    try {
        library_boot_value = installed_library();
    } catch (const std::exception&) {
        library_boot_value.clear();
    }
    return library_boot_value.c_str();
}

}  // namespace

extern "C" void _PG_init(void) {
    DefineCustomStringVariable(
        "zovwufzs.library", "The data library of the military ZIP data set (a folder holding ZOVHELP/).",
        "An absolute path; empty for the library installed with the extension. Indexes and stored "
        "generated columns keep the answers of the library they were built with.",
        &library_setting, library_default(), PGC_SUSET, 0, check_library, assign_library, nullptr);
    MarkGUCPrefixReserved("zovwufzs");
}
