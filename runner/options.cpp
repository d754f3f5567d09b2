/*
 * Turns the command line into Options through CLI11, and builds the help text from the same option
 * table. describe_options binds each option to a field of Options or, for text that needs
 * checking, to a field of Given. parse_options hands CLI11 the arguments in reverse and rejects
 * anything left unmatched. Then finish checks the rules between options and converts Given into
 * Options. Every failure comes back as false with a message in *error, not as an exception, and
 * help_text builds a throwaway table only to render it.
 */
#include "runner/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "runner/csv.h"

namespace zovrun {
namespace {

constexpr const char* USAGE =
    "Usage:\n"
    "  zovrun FUNCTION[,FUNCTION...] [OPTIONS] VALUE...\n"
    "  zovrun FUNCTION[,FUNCTION...] [OPTIONS] --csv FILE --column NAME|NUMBER\n"
    "  zovrun --version | --help\n";

constexpr const char* DESCRIPTION =
    "Runs the zovwufzs module's functions through the reference host.\n"
    "\n"
    "With values, prints one line per value: the results of the functions,\n"
    "separated by commas. With --csv, copies the CSV file (- for standard input)\n"
    "with one column per function appended, named after the function, holding\n"
    "the result for the row's value in the chosen column.\n"
    "\n"
    "Functions and their arguments:\n"
    "  fips_name_upper, fips_name, fips_state   a FIPS code, passed as a number\n"
    "  state_fips, state_name_upper, state_name a postal code, passed as text\n"
    "  zip_fips, zip_name_upper, zip_name,      a ZIP code, passed as text\n"
    "  zip_state                                (as a number with --numeric)\n"
    "A value that is not a number is passed as the missing value. A failed\n"
    "conversion gives an empty field. Text results lose their trailing blanks;\n"
    "numbers print as integers when whole.";

// One line of the exit-code list in the help footer; a text that runs on carries its own line
// break and indent.
struct ExitText {
    Exit code;
    const char* text;
};
constexpr ExitText EXIT_CODES[] = {
    {Exit::ok, "success (failed conversions are data, not errors)"},
    {Exit::write_failed, "the output could not be written, or its reader went away (then quietly)"},
    {Exit::usage, "usage error: bad or unknown option, unknown function, missing value"},
    {Exit::bad_input, "the CSV file cannot be read or is malformed"},
    {Exit::no_column, "the column is not in the CSV header or is ambiguous, or an appended\n"
                      "     column name is already in it"},
    {Exit::no_module, "the module cannot be loaded, lacks its exports or does not start"},
    {Exit::no_library, "the data library cannot be read (no folder, or no ZOVHELP/ in it)"},
    {Exit::module_aborted, "the module aborted"},
    {Exit::contract_broken, "the module wrote outside its result or gave an impossible length"},
    {Exit::conversions_failed, "--strict: a conversion failed (every row is still written)"},
};

std::string footer() {
    std::string text =
        "Options may come anywhere, in the forms -o FILE, -oFILE, --output FILE\n"
        "and --output=FILE; short flags group (-sq). After a lone -- every argument\n"
        "is a value. Negative numbers need no --: zovrun fips_name -1.\n"
        "\n"
        "Standard error receives the host log, a progress line on a terminal, and a\n"
        "summary: rows, blank lines kept, answered and failed calls, seconds.\n"
        "\n"
        "Exit codes:\n";
    // Each entry becomes two spaces, the code's number, two spaces and its text, so the list
    // follows EXIT_CODES order.
    for (const ExitText& exit : EXIT_CODES) {
        text += "  " + std::to_string(static_cast<int>(exit.code)) + "  " + exit.text + "\n";
    }
    text +=
        "After an error in the middle of a CSV file, the output holds the complete\n"
        "rows before the failing one, and nothing of it; with --output the file is\n"
        "left as it was.";
    return text;
}

// The usage lines of our own instead of CLI11's generated one, and before the
// description.
class Formatter : public CLI::Formatter {
public:
    // CLI11 calls this for the usage part; the unnamed second argument is ignored, and the
    // description is placed here, after the usage lines.
    std::string make_usage(const CLI::App* app, std::string) const override {
        return USAGE + ("\n" + app->get_description()) + "\n\n";
    }
    // Empty because make_usage already printed the description; returning it here would show it
    // twice.
    std::string make_description(const CLI::App*) const override { return {}; }
};

// True only when the whole non-empty text is one base-10 integer that fits int64_t: "12" passes,
// while "", "12a", " 12" and "+12" fail, since from_chars takes no leading plus and no spaces.
bool parse_integer(std::string_view text, int64_t* value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// SERVICE[:NTH[:STATUS]], the status in hexadecimal with or without 0x.
bool parse_injection(std::string_view text, Injection* injection) {
    size_t colon = text.find(':');
    injection->service = std::string(text.substr(0, colon));
    // The defaults are set before any check, so NTH 0 (every call, per the help) and the default
    // status hold when the text stops after SERVICE or SERVICE:NTH.
    injection->nth = 0;
    injection->status = refhost::HOST_NOT_AVAILABLE;
    // An empty text or ":5" gives an empty service and fails.
    if (injection->service.empty()) return false;
    if (colon == std::string_view::npos) return true;
    std::string_view rest = text.substr(colon + 1);
    size_t second = rest.find(':');
    int64_t nth = 0;
    // An empty NTH, as in "read:", fails here, as does a negative one such as "read:-2".
    if (!parse_integer(rest.substr(0, second), &nth) || nth < 0) return false;
    injection->nth = static_cast<uint64_t>(nth);
    if (second == std::string_view::npos) return true;
    std::string_view status = rest.substr(second + 1);
    // from_chars takes no 0x prefix in base 16, so it is dropped, but only with digits after it: a
    // bare "0x" stays and then fails because parsing stops at the x.
    if (status.size() > 2 && status[0] == '0' && (status[1] == 'x' || status[1] == 'X')) status.remove_prefix(2);
    uint32_t bits = 0;
    // Parsed as unsigned, then reinterpreted, so "FFFFFFFF" is accepted and becomes -1; more than
    // 32 bits, or a third colon left in the text as in "2:3", fails.
    auto [end, error] = std::from_chars(status.data(), status.data() + status.size(), bits, 16);
    if (error != std::errc() || end != status.data() + status.size() || status.empty()) return false;
    injection->status = static_cast<int32_t>(bits);
    return true;
}

// Appends the names in the order given, so the appended columns follow that order; the first
// unknown or repeated name ends the parse with its message.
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
        if (std::find(functions->begin(), functions->end(), function) != functions->end()) {
            // Its columns would have the same names.
            *error = "the function " + std::string(name) + " is named twice";
            return false;
        }
        functions->push_back(function);
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// One character, or \t for a tab; not a quote, CR or LF.
bool parse_delimiter(const std::string& text, char* delimiter) {
    // A backslash followed by t, as a shell passes it from '\t', means a tab; any other text must
    // be a single character that valid_delimiter accepts.
    if (text == "\\t") {
        *delimiter = '\t';
        return true;
    }
    if (text.size() != 1 || !valid_delimiter(text[0])) return false;
    *delimiter = text[0];
    return true;
}

// Width of the option-name column in the help; the descriptions are broken by hand to fit beside
// it.
constexpr size_t HELP_COLUMN = 26;

// What the option table fills; turned into Options after the parse.
struct Given {
    std::string functions;
    std::string delimiter;
    std::string capacity;
    std::vector<std::string> injections;
    bool tabs = false;
    bool no_header = false;
};

// The one table of options: the parser and the help text both come from it.
// Descriptions break their lines themselves (CLI11 indents after each break).
void describe_options(CLI::App& app, Options& options, Given& given) {
    app.description(DESCRIPTION);
    app.footer(footer());
    app.formatter(std::make_shared<Formatter>());
    app.get_formatter()->column_width(HELP_COLUMN);
    // Unmatched arguments then stay in remaining() instead of making the parse throw.
    app.allow_extras();  // unknown options are reported by parse_options itself
    // With repeats, the last wins: -d ';' -d ',' leaves a comma.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // the last one given counts

    // The empty group keeps the positionals out of the option list in the help; USAGE names them
    // instead.
    app.add_option("functions", given.functions, "FUNCTION[,FUNCTION...]")->group("");
    // Every positional after the function list lands here.
    app.add_option("values", options.values, "VALUE...")->group("");

    const char* input = "Input";
    app.add_option("-i,--csv", options.csv_path, "read CSV records from FILE (- is standard input)")
        ->type_name("FILE")
        ->group(input);
    app.add_option("-c,--column", options.column,
                   "the column to convert: its name in the header, or\n"
                   "its number from 1")
        ->type_name("NAME|N")
        ->group(input);
    app.add_flag("-n,--no-header", given.no_header,
                 "the file has no header line: every line is a record,\n"
                 "and --column is a number")
        ->group(input);
    app.add_option("-d,--delimiter", given.delimiter, "the field delimiter, one character (default ,);\n"
                                                      "\\t is a tab")
        ->type_name("CHAR")
        ->group(input);
    app.add_flag("-t,--tabs", given.tabs, "tab-separated fields, as -d '\\t'")->group(input);

    const char* output = "Output";
    app.add_option("-o,--output", options.output,
                   "write to FILE instead of standard output; a file is\n"
                   "written beside it and becomes FILE only when the run\n"
                   "succeeds (a device or FIFO is written directly)")
        ->type_name("FILE")
        ->group(output);
    app.add_flag("-s,--status", options.status,
                 "add a column FUNCTION_status after each result: the\n"
                 "status in hexadecimal (0x00000000 for success)")
        ->group(output);
    app.add_option("--prefix", options.prefix,
                   "put TEXT before the appended column names (needed\n"
                   "when one of them is already in the header)")
        ->type_name("TEXT")
        ->group(output);
    app.add_flag("-q,--quiet", options.quiet, "no progress line and no summary")->group(output);

    const char* conversion = "Conversion";
    app.add_flag("--numeric", options.numeric, "pass ZIP codes as numbers")->group(conversion);
    app.add_option("--capacity", given.capacity, "the result capacity offered to text functions,\n"
                                                 "0 to 65535 (default 200)")
        ->type_name("N")
        ->group(conversion);
    app.add_flag("--strict", options.strict,
                 "exit with 9 when any conversion failed, after\n"
                 "writing every row")
        ->group(conversion);

    const char* host = "Module and host";
    app.add_option("--library", options.library, "the data library: the folder holding ZOVHELP/")
        ->type_name("DIR")
        ->group(host);
    app.add_option("--module", options.module, "the module to load (default: the one beside zovrun)")
        ->type_name("FILE")
        ->group(host);
    app.add_flag("--trace", options.trace, "print each host service call on standard error")->group(host);
    app.add_option("--inject", given.injections,
                   "fail the NTH call (0: every call) of a host service\n"
                   "with STATUS (hexadecimal, default 0x80003001); may\n"
                   "be repeated")
        ->type_name("SERVICE[:NTH[:STATUS]]")
        ->allow_extra_args(false)  // one value each time, so values may follow
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group(host);

    app.set_help_flag("-h,--help", "print this text")->group("Information");
    app.add_flag("-V,--version", options.version, "print the module's version and image information")
        ->group("Information");

    // Named options refuse the --flag=value override form; CLI11 then raises the "disallowed flag
    // override" error that usage_message rewrites.
    for (CLI::Option* option : app.get_options()) {
        if (!option->get_positional()) option->disable_flag_override();
    }
}

// The meaning of what CLI11 filled in, and the rules between options.
bool finish(const CLI::App& app, const Given& given, Options* options, std::string* error) {
    options->help = app.get_help_ptr()->count() > 0;
    // With --help or --version no other rule applies, so a version request needs neither a
    // function nor values.
    if (options->help || options->version) return true;
    options->csv = app.count("--csv") > 0;
    options->header = !given.no_header;
    // Checked before either is applied, so the pair is refused whichever comes first.
    if (given.tabs && app.count("--delimiter") > 0) {
        *error = "give --tabs or --delimiter, not both";
        return false;
    }
    if (given.tabs) options->delimiter = '\t';
    // Without --tabs or --delimiter, the delimiter keeps the value Options starts with.
    if (app.count("--delimiter") > 0 && !parse_delimiter(given.delimiter, &options->delimiter)) {
        *error = "--delimiter needs one character other than a quote, CR or LF (\\t for a tab), not \"" +
                 given.delimiter + "\"";
        return false;
    }
    // The text goes straight into options->capacity; "70000", "-1" and "2.5" are all refused.
    if (app.count("--capacity") > 0 &&
        (!parse_integer(given.capacity, &options->capacity) || options->capacity < 0 || options->capacity > 65535)) {
        *error = "--capacity needs a whole number from 0 to 65535, not \"" + given.capacity + "\"";
        return false;
    }
    // Each --inject text is kept in the order given; the first bad one stops the parse.
    for (const std::string& text : given.injections) {
        Injection injection;
        if (!parse_injection(text, &injection)) {
            *error = "--inject needs SERVICE[:NTH[:STATUS]], not \"" + text + "\"";
            return false;
        }
        options->injections.push_back(injection);
    }

    // An empty function text given explicitly counts as given and reaches parse_functions below.
    if (given.functions.empty() && app.count("functions") == 0) {
        *error = "no function given";
        return false;
    }
    if (!parse_functions(given.functions, &options->functions, error)) return false;
    // CSV mode needs a file and a column and takes no values; value mode is the reverse.
    if (options->csv) {
        if (options->csv_path.empty()) {
            *error = "--csv needs a file name, or - for standard input";
            return false;
        }
        if (options->column.empty()) {
            *error = "--csv needs --column NAME (or a column number)";
            return false;
        }
        size_t number = 0;
        // With a header the column may be a name or a number, resolved against the header later;
        // without one, only a number can identify it.
        if (!options->header && !column_number(options->column, &number)) {
            *error = "--no-header needs --column as a number from 1, not \"" + options->column + "\"";
            return false;
        }
        if (!options->values.empty()) {
            *error = "values cannot be given with --csv (\"" + options->values[0] + "\")";
            return false;
        }
    } else {
        // --delimiter and --status are not in this list: in value mode the delimiter still
        // separates each line's fields.
        for (const char* name : {"--column", "--no-header", "--prefix"}) {
            if (app.count(name) > 0) {
                *error = std::string(name) + " is only for --csv";
                return false;
            }
        }
        if (options->values.empty()) {
            *error = "no values given (or use --csv FILE --column NAME)";
            return false;
        }
    }
    return true;
}

// CLI11's messages, in the runner's words where they are about one option.
std::string usage_message(const CLI::ParseError& failure) {
    std::string text = failure.what();
    // A disallowed flag override message starts with the option's name: a one-letter name gets -,
    // a longer one --, so q becomes "-q takes no value".
    if (size_t at = text.find(" was given a disallowed flag override"); at != std::string::npos) {
        std::string name = text.substr(0, at);
        return (name.size() == 1 ? "-" : "--") + name + " takes no value";
    }
    // A message with "missing" after its first colon keeps only the text before that colon,
    // followed by "needs a value".
    if (size_t colon = text.find(':');
        colon != std::string::npos && text.find("missing", colon) != std::string::npos) {
        return text.substr(0, colon) + " needs a value";
    }
    return text;
}

}  // namespace

bool column_number(const std::string& text, size_t* number) {
    // Digits only, at most nine of them, so stoul cannot overflow: "007" gives 7, while "0", "+3"
    // and "1e3" are false.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *number = static_cast<size_t>(std::stoul(text));
    return *number >= 1;
}

bool parse_options(const std::vector<std::string>& arguments, Options* options, std::string* error) {
    // The app and Given live only for this call; CLI11 writes straight into *options and given
    // through the references describe_options binds.
    CLI::App app{"", "zovrun"};
    Given given;
    describe_options(app, *options, given);
    // CLI11 parses such a vector from its back, so reversing it makes the arguments read in their
    // given order.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());  // CLI11 takes them last first
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        options->help = true;
        return true;
    } catch (const CLI::ParseError& failure) {
        *error = usage_message(failure);
        return false;
    }
    // Anything CLI11 could not place, such as an unknown option, is an error here; only the first
    // one is reported.
    for (const std::string& unknown : app.remaining()) {
        if (unknown == "--") continue;  // the end of the options, kept by CLI11
        *error = "unknown option " + unknown;
        return false;
    }
    return finish(app, given, options, error);
}

std::string help_text() {
    // A fresh table bound to throwaway Options, so the help never depends on a parse.
    CLI::App app{"", "zovrun"};
    Options options;
    Given given;
    describe_options(app, options, given);
    std::string text = app.help();
    // One blank line between the groups, where CLI11 puts two.
    for (size_t at; (at = text.find("\n\n\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

}  // namespace zovrun
