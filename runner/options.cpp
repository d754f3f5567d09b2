#include "runner/options.h"

#include <charconv>
#include <string_view>

namespace zovrun {
namespace {

bool parse_integer(std::string_view text, int64_t* value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// SERVICE[:NTH[:STATUS]], the status in hexadecimal with or without 0x.
bool parse_injection(std::string_view text, Injection* injection) {
    size_t colon = text.find(':');
    injection->service = std::string(text.substr(0, colon));
    injection->nth = 0;
    injection->status = refhost::HOST_NOT_AVAILABLE;
    if (injection->service.empty()) return false;
    if (colon == std::string_view::npos) return true;
    std::string_view rest = text.substr(colon + 1);
    size_t second = rest.find(':');
    int64_t nth = 0;
    if (!parse_integer(rest.substr(0, second), &nth) || nth < 0) return false;
    injection->nth = static_cast<uint64_t>(nth);
    if (second == std::string_view::npos) return true;
    std::string_view status = rest.substr(second + 1);
    if (status.size() > 2 && status[0] == '0' && (status[1] == 'x' || status[1] == 'X')) status.remove_prefix(2);
    uint32_t bits = 0;
    auto [end, error] = std::from_chars(status.data(), status.data() + status.size(), bits, 16);
    if (error != std::errc() || end != status.data() + status.size() || status.empty()) return false;
    injection->status = static_cast<int32_t>(bits);
    return true;
}

bool parse_functions(std::string_view list, std::vector<refhost::Function>* functions, std::string* error) {
    for (;;) {
        size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        refhost::Function function;
        if (!refhost::function_from_name(name, &function)) {
            *error = "unknown function \"" + std::string(name) + "\"; the functions are:";
            for (const char* known : refhost::FUNCTION_NAMES) *error += std::string(" ") + known;
            return false;
        }
        functions->push_back(function);
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

bool parse_options(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    bool have_functions = false;
    bool options_ended = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool is_option = !options_ended && ((argument.size() > 2 && argument.compare(0, 2, "--") == 0) ||
                                            argument == "-h");
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        if (!is_option) {
            if (!have_functions) {
                if (!parse_functions(argument, &options->functions, error)) return false;
                have_functions = true;
            } else {
                options->values.push_back(argument);
            }
            continue;
        }

        // --name value or --name=value.
        std::string name = argument;
        std::string value;
        bool inline_value = false;
        if (size_t equals = argument.find('='); equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            inline_value = true;
        }
        auto take_value = [&]() {
            if (inline_value) return true;
            if (i + 1 >= arguments.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = arguments[++i];
            return true;
        };
        auto flag = [&](bool* target) {
            if (inline_value) {
                *error = name + " takes no value";
                return false;
            }
            *target = true;
            return true;
        };

        bool ok = true;
        if (name == "--help" || name == "-h") {
            ok = flag(&options->help);
        } else if (name == "--version") {
            ok = flag(&options->version);
        } else if (name == "--numeric") {
            ok = flag(&options->numeric);
        } else if (name == "--status") {
            ok = flag(&options->status);
        } else if (name == "--trace") {
            ok = flag(&options->trace);
        } else if (name == "--quiet") {
            ok = flag(&options->quiet);
        } else if (name == "--csv") {
            ok = take_value();
            options->csv = true;
            options->csv_path = value;
            if (ok && value.empty()) {
                *error = "--csv needs a file name, or - for standard input";
                ok = false;
            }
        } else if (name == "--column") {
            ok = take_value();
            options->column = value;
        } else if (name == "--library") {
            ok = take_value();
            options->library = value;
        } else if (name == "--module") {
            ok = take_value();
            options->module = value;
        } else if (name == "--capacity") {
            ok = take_value();
            if (ok && (!parse_integer(value, &options->capacity) || options->capacity < 0 ||
                       options->capacity > 65535)) {
                *error = "--capacity needs a whole number from 0 to 65535, not \"" + value + "\"";
                ok = false;
            }
        } else if (name == "--inject") {
            ok = take_value();
            Injection injection;
            if (ok && !parse_injection(value, &injection)) {
                *error = "--inject needs SERVICE[:NTH[:STATUS]], not \"" + value + "\"";
                ok = false;
            }
            options->injections.push_back(injection);
        } else {
            *error = "unknown option " + name;
            ok = false;
        }
        if (!ok) return false;
    }

    if (options->help || options->version) return true;
    if (!have_functions) {
        *error = "no function given";
        return false;
    }
    if (options->csv) {
        if (options->column.empty()) {
            *error = "--csv needs --column NAME";
            return false;
        }
        if (!options->values.empty()) {
            *error = "values cannot be given with --csv (\"" + options->values[0] + "\")";
            return false;
        }
    } else {
        if (!options->column.empty()) {
            *error = "--column is only for --csv";
            return false;
        }
        if (options->values.empty()) {
            *error = "no values given (or use --csv FILE --column NAME)";
            return false;
        }
    }
    return true;
}

const char* help_text() {
    return R"(Usage:
  zovrun FUNCTION[,FUNCTION...] [OPTIONS] VALUE...
  zovrun FUNCTION[,FUNCTION...] [OPTIONS] --csv FILE --column NAME
  zovrun --version | --help

Runs the zovwufzs module's functions through the reference host.

With values, prints one line per value: the results of the functions,
separated by commas. With --csv, copies the CSV file (- for standard input)
to standard output with one column per function appended, named after the
function, holding the result for the row's value in column NAME.

Functions and their arguments:
  fips_name_upper, fips_name, fips_state   a FIPS code, passed as a number
  state_fips, state_name_upper, state_name a postal code, passed as text
  zip_fips, zip_name_upper, zip_name,      a ZIP code, passed as text
  zip_state                                (as a number with --numeric)
A value that is not a number is passed as the missing value. A failed
conversion gives an empty field. Text results lose their trailing blanks;
numbers print as integers when whole.

Options:
  --csv FILE         read CSV records from FILE (- is standard input)
  --column NAME      the header name of the column to convert
  --numeric          pass ZIP codes as numbers
  --status           add a column FUNCTION_status after each result, the
                     status in hexadecimal (0x00000000 for success)
  --capacity N       the result capacity offered to text functions (200)
  --library DIR      the data library: the folder holding ZOVHELP/
  --module FILE      the module to load (default: the one beside zovrun)
  --trace            print each host service call on standard error
  --quiet            no progress line and no summary
  --inject SERVICE[:NTH[:STATUS]]
                     fail the NTH call (0: every call) of a host service with
                     STATUS (hexadecimal, default 0x80003001)
  --version          print the module's version and image information
  --help             print this text
Options start with --; after a lone -- every argument is a value.

Standard error receives the host log, a progress line on a terminal, and a
summary: rows, answered and failed calls, seconds.

Exit codes:
  0  success (failed conversions are data, not errors)
  1  the output could not be written
  2  usage error: bad option, unknown function, missing value
  3  the CSV file cannot be read or is malformed
  4  the column is not in the CSV header
  5  the module cannot be loaded, lacks its exports or does not start
  6  the data library cannot be read (no folder, or no ZOVHELP/ in it)
  7  the module aborted
  8  the module wrote outside its result or gave an impossible length
After an error in the middle of a CSV file, the output holds the complete
rows before the failing one, and nothing of it.
)";
}

}  // namespace zovrun
