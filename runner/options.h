// zovrun's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refhost/refhost.h"

namespace zovrun {

// Exit codes; the help text (EXIT_CODES) and docs/zovrun.md list the same.
enum class Exit : int {
    ok = 0,
    write_failed = 1,      // the output could not be written
    usage = 2,             // bad command line, unknown function or option
    bad_input = 3,         // the CSV file cannot be read or is malformed
    no_column = 4,         // the column is not in the header
    no_module = 5,         // the module cannot be loaded, lacks its exports or does not start
    no_library = 6,        // the data library folder or its ZOVHELP folder is missing
    module_aborted = 7,    // the module called the host's abort service
    contract_broken = 8,   // the module wrote outside its result or gave a bad length
    conversions_failed = 9,  // --strict: a conversion failed (every row is written)
};

// A host service to fail, for trying out the module's failure paths.
struct Injection {
    std::string service;
    uint64_t nth = 0;   // 1-based call to fail; 0 fails every call
    int32_t status = 0;
};

struct Options {
    std::vector<refhost::Function> functions;
    std::vector<std::string> values;  // values mode
    bool csv = false;
    std::string csv_path;             // "-" is standard input
    std::string column;               // a header name, or a 1-based number
    char delimiter = ',';
    bool header = true;               // false: every line is a record
    std::string output;               // empty or "-": standard output
    std::string prefix;               // before the appended column names
    bool strict = false;              // a failed conversion fails the run
    bool numeric = false;             // ZIP arguments as numbers
    bool status = false;              // a status column after each result
    int64_t capacity = 200;
    std::string library;              // empty: refhost::default_library_root()
    std::string module;               // empty: refhost::default_module_path()
    bool trace = false;
    bool quiet = false;
    bool version = false;
    bool help = false;
    std::vector<Injection> injections;
};

// Fills *options from the arguments after the program name; false with
// *error on a usage error.
bool parse_options(const std::vector<std::string>& arguments, Options* options, std::string* error);

// The --help text, generated from the same option table.
std::string help_text();

// A 1-based column number: digits only, at least 1.
bool column_number(const std::string& text, size_t* number);

}  // namespace zovrun
