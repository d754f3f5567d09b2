// zovrun: runs the module's functions over values or a CSV column through the
// reference host, passing arguments as the host would. The usage and the exit
// codes are in options.cpp's help text and docs/zovrun.md.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "refhost/refhost.h"
#include "runner/csv.h"
#include "runner/fields.h"
#include "runner/options.h"
#include "runner/output_file.h"
#include "runner/progress.h"

namespace zovrun {
namespace {

using refhost::Function;

int report(Exit code, const std::string& message) {
    std::fprintf(stderr, "zovrun: %s\n", message.c_str());
    return static_cast<int>(code);
}

// "1 row", "2 rows".
std::string count_of(uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string fixed_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

std::string record_text(const char* text) { return text != nullptr ? text : ""; }

int print_version(refhost::Module& module, refhost::Session& session) {
    zov::VersionControlRecord version{};
    alignas(8) uint8_t buffer[sizeof version];
    module.hxvercn1(buffer);
    std::memcpy(&version, buffer, sizeof version);
    if (!session.start()) return report(Exit::no_module, session.error());
    const zov::ImageInformation& image = *session.image();

    char build_time[64] = "";
    std::time_t seconds = static_cast<std::time_t>(version.build_time);
    if (const std::tm* utc = std::gmtime(&seconds)) {
        std::strftime(build_time, sizeof build_time, "%Y-%m-%d %H:%M:%S UTC", utc);
    }
    std::string notice = record_text(image.legal_notice);
    if (!notice.empty() && notice[0] == ' ') notice.erase(0, 1);

    auto line = [](const char* label, const std::string& value) { std::printf("%-19s%s\n", label, value.c_str()); };
    const zov::ModuleDescriptor& descriptor = *session.descriptor();
    line("module", fixed_text(descriptor.name, sizeof descriptor.name));
    line("file", module.path());
    line("release", fixed_text(image.release, sizeof image.release));
    line("maintenance level", fixed_text(image.maintenance_level, sizeof image.maintenance_level));
    line("build date", fixed_text(image.build_date, sizeof image.build_date));
    line("build time", std::string(build_time) + " (" + std::to_string(version.build_time) + ")");
    line("platform tag", record_text(version.platform_tag));
    line("legal notice", notice);
    if (std::fflush(stdout) == 0) return 0;
    return errno == EPIPE ? static_cast<int>(Exit::write_failed) : report(Exit::write_failed, "cannot write the output");
}

// The calls of one run: one argument list per function, as the host keeps one
// per call site (so the module's site cache works as it would there).
class Caller {
public:
    enum class Outcome { ok, aborted, contract_broken };

    Caller(refhost::Session& session, const Options& options)
        : session_(session), options_(options), quoter_(options.delimiter) {
        for (Function function : options.functions) {
            Site& site = sites_.emplace_back();
            site.call = std::make_unique<refhost::CallSite>(session, function, options.capacity);
            site.takes_number = takes_number(function);
            site.returns_number = refhost::returns_number(function);
            any_number_ = any_number_ || site.takes_number;
        }
    }

    // Appends the fields for value to out: each function's result, and its
    // status with --status; each field after a delimiter.
    Outcome convert(std::string_view value, std::string& out) {
        const double number = any_number_ ? parse_number(value) : 0;
        for (const Site& site : sites_) {
            const refhost::CallSite::Result result =
                site.takes_number ? site.call->call_number(number) : site.call->call_text(value);
            if (!session_.trace.empty()) session_.trace.clear();  // --trace echoes; nothing is kept
            if (session_.aborted) return Outcome::aborted;
            if (!result.guards_intact || (result.status == 0 && !site.returns_number &&
                                          (result.length < 0 || result.length > options_.capacity))) {
                broken_ = std::string(refhost::FUNCTION_NAMES[static_cast<size_t>(site.call->function())]) +
                          (result.guards_intact ? " gave result length " + std::to_string(result.length) +
                                                      " for capacity " + std::to_string(options_.capacity)
                                                : " wrote outside its result");
                return Outcome::contract_broken;
            }
            out.push_back(options_.delimiter);
            if (result.status == 0) {
                ++answered;
                if (site.returns_number) {
                    quoter_.append(out, format_number(result.number));
                } else {
                    quoter_.append(out, trim_trailing_blanks(result.text));
                }
            } else {
                ++failed;
            }
            if (options_.status) {
                out.push_back(options_.delimiter);
                append_status(out, result.status);
            }
        }
        return Outcome::ok;
    }

    // The names of the appended columns.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (Function function : options_.functions) {
            std::string name = options_.prefix + refhost::FUNCTION_NAMES[static_cast<size_t>(function)];
            names.push_back(name);
            if (options_.status) names.push_back(name + "_status");
        }
        return names;
    }

    const std::string& broken() const { return broken_; }
    uint64_t answered = 0;
    uint64_t failed = 0;

private:
    bool takes_number(Function function) const {
        switch (function) {
        case Function::fips_name_upper:
        case Function::fips_name:
        case Function::fips_state: return true;
        case Function::zip_fips:
        case Function::zip_name_upper:
        case Function::zip_name:
        case Function::zip_state: return options_.numeric;
        default: return false;
        }
    }

    // One function's call site.
    struct Site {
        std::unique_ptr<refhost::CallSite> call;
        bool takes_number = false;
        bool returns_number = false;
    };

    refhost::Session& session_;
    const Options& options_;
    FieldQuoter quoter_;
    std::vector<Site> sites_;
    bool any_number_ = false;
    std::string broken_;
};

void summary(const Options& options, uint64_t rows, uint64_t blanks, const Caller& caller,
             const Progress& progress) {
    if (options.quiet) return;
    std::string kept = blanks > 0 ? ", " + count_of(blanks, "blank line") + " kept" : "";
    std::fprintf(stderr, "zovrun: %s%s, %llu answered, %llu failed, %.3f seconds\n", count_of(rows, "row").c_str(),
                 kept.c_str(), static_cast<unsigned long long>(caller.answered),
                 static_cast<unsigned long long>(caller.failed), progress.seconds());
}

std::string outcome_message(Caller::Outcome outcome, const refhost::Session& session, const Caller& caller) {
    if (outcome == Caller::Outcome::aborted) {
        return "the module aborted with code " + std::to_string(session.abort_code);
    }
    return caller.broken();
}

Exit outcome_exit(Caller::Outcome outcome) {
    return outcome == Caller::Outcome::aborted ? Exit::module_aborted : Exit::contract_broken;
}

// A write that failed. When the reader of a pipe went away (EPIPE, with
// SIGPIPE ignored), quietly: that is how `zovrun ... | head` ends.
int write_error(int error) {
    if (error == EPIPE) return static_cast<int>(Exit::write_failed);
    return report(Exit::write_failed, std::string("cannot write the output: ") + std::strerror(error));
}

// Ends a run whose rows are all written: the output flushed and, with
// --output, put in place; the summary; with --strict, a failed conversion
// fails the run now.
int finish(const Options& options, CsvWriter& out, OutputFile& output, const Caller& caller, Progress& progress,
           uint64_t rows, uint64_t blanks) {
    progress.clear();
    if (!out.flush()) return write_error(out.error());
    std::string why;
    if (!output.commit(&why)) return report(Exit::write_failed, why);
    summary(options, rows, blanks, caller, progress);
    if (options.strict && caller.failed > 0) {
        return report(Exit::conversions_failed, count_of(caller.failed, "conversion") + " failed (--strict)");
    }
    return 0;
}

// Stops a run part-way. Standard output keeps the complete rows written so
// far; a file named by --output is left as it was.
int stop(Exit code, const std::string& message, CsvWriter& out, OutputFile& output, Progress& progress,
         uint64_t rows) {
    progress.clear();
    if (!output.to_stdout()) {
        return report(code, message + "; " + output.target() + " is left as it was");
    }
    if (!out.flush()) return write_error(out.error());
    return report(code, message + "; the output holds the " + count_of(rows, "complete row") + " before it");
}

int run_values(const Options& options, refhost::Session& session, OutputFile& output) {
    Caller caller(session, options);
    Progress progress(false, 0);
    CsvWriter out(output.file(), options.delimiter);
    std::string line;
    uint64_t rows = 0;
    for (const std::string& value : options.values) {
        line.clear();
        Caller::Outcome outcome = caller.convert(value, line);
        line.erase(0, 1);  // the delimiter before the first field
        if (outcome != Caller::Outcome::ok) {
            return stop(outcome_exit(outcome), outcome_message(outcome, session, caller) + " for value \"" + value + "\"",
                        out, output, progress, rows);
        }
        line.push_back('\n');
        out.write(line);
        if (out.failed()) break;
        ++rows;
    }
    return finish(options, out, output, caller, progress, rows, 0);
}

// Where a CSV record is, for messages: "file:line".
std::string place(const Options& options, uint64_t line) {
    return (options.csv_path == "-" ? std::string("<stdin>") : options.csv_path) + ":" + std::to_string(line);
}

std::string read_failure(CsvReader::Status status, const CsvReader& reader, const Options& options) {
    switch (status) {
    case CsvReader::Status::unterminated_quote:
        return place(options, reader.error_line()) + ": a quoted field is not closed before the end of the file";
    case CsvReader::Status::text_after_quote:
        return place(options, reader.error_line()) + ": a closing quote is followed by more text in the field";
    case CsvReader::Status::field_count:
        return place(options, reader.line()) + ": " + count_of(reader.field_count(), "field") + " where the " +
               (options.header ? "header" : "first record") + " has " + std::to_string(reader.width());
    default:
        return place(options, reader.error_line()) + ": cannot be read: " + std::strerror(errno);
    }
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 'a' + 'A') : b[i];
        if (x != y) return false;
    }
    return true;
}

// Finds the column to convert among the header's names (header mode) or by
// its number; false with *why when there is none or more than one.
// A name matches exactly; when no name does, it matches with ASCII case
// ignored; a whole number that matches no name is the column's number.
bool find_column(const CsvReader& reader, const Options& options, size_t* column, std::string* why) {
    const size_t width = reader.width();
    std::string names;
    if (options.header) {
        std::vector<size_t> exact;
        std::vector<size_t> folded;
        for (size_t i = 0; i < reader.field_count(); ++i) {
            if (reader.field(i) == options.column) exact.push_back(i);
            if (same_ignoring_case(reader.field(i), options.column)) folded.push_back(i);
            names += (i == 0 ? "" : ", ") + std::string(reader.field(i));
        }
        const std::vector<size_t>& found = !exact.empty() ? exact : folded;
        if (found.size() == 1) {
            *column = found[0];
            return true;
        }
        if (found.size() > 1) {
            *why = "the column \"" + options.column + "\" is ambiguous: it matches";
            for (size_t i = 0; i < found.size(); ++i) {
                *why += (i == 0 ? " " : i + 1 == found.size() ? " and " : ", ") + std::string("column ") +
                        std::to_string(found[i] + 1) + " (" + std::string(reader.field(found[i])) + ")";
            }
            if (exact.empty()) *why += " with case ignored";
            return false;
        }
    }
    size_t number = 0;
    if (column_number(options.column, &number) && number <= width) {
        *column = number - 1;
        return true;
    }
    if (options.header && !column_number(options.column, &number)) {
        *why = "no column \"" + options.column + "\" in the header; its columns are: " + names;
    } else {
        *why = "no column " + options.column + ": the " + (options.header ? "header" : "first record") + " has " +
               count_of(width, "column");
    }
    return false;
}

// An appended name already in the header (ASCII case ignored), or "".
std::string name_in_header(const CsvReader& header, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        for (size_t i = 0; i < header.field_count(); ++i) {
            if (same_ignoring_case(header.field(i), name)) return name;
        }
    }
    return {};
}

struct InputFile {
    std::FILE* file = nullptr;
    bool owned = false;
    ~InputFile() { close(); }
    // Before the output replaces a file: on Windows an open file cannot be
    // replaced, and the input may be the output.
    void close() {
        if (owned) std::fclose(file);
        owned = false;
    }
};

int run_csv(const Options& options, refhost::Session& session, OutputFile& output) {
    InputFile input;
    if (options.csv_path == "-") {
        input.file = stdin;
    } else {
        input.file = std::fopen(options.csv_path.c_str(), "rb");
        if (input.file == nullptr) {
            return report(Exit::bad_input, options.csv_path + ": cannot be opened: " + std::strerror(errno));
        }
        input.owned = true;
    }

    CsvReader reader(input.file, CsvFormat{options.delimiter, options.header});
    Caller caller(session, options);
    Progress progress(Progress::wanted(options.quiet, output.to_stdout()), Progress::regular_file_size(input.file));
    CsvWriter out(output.file(), options.delimiter);
    const std::vector<std::string> names = caller.names();

    size_t column = 0;
    bool column_known = false;
    std::string line_end = "\n";  // for a last line without one: the first line's
    std::string appended;
    uint64_t rows = 0;
    uint64_t blanks = 0;
    for (bool first = true;; first = false) {
        const CsvReader::Status status = reader.next();
        if (first && reader.bom()) out.write("\xEF\xBB\xBF");
        switch (status) {
        case CsvReader::Status::end:
            if (options.header && !column_known) {
                return report(Exit::bad_input, place(options, reader.line()) + ": no header line (the file is empty)");
            }
            break;
        case CsvReader::Status::blank:
            out.write(reader.line_end());
            ++blanks;
            continue;
        case CsvReader::Status::header: {
            std::string why;
            if (!find_column(reader, options, &column, &why)) {
                return report(Exit::no_column, place(options, reader.line()) + ": " + why);
            }
            if (std::string clash = name_in_header(reader, names); !clash.empty()) {
                return report(Exit::no_column,
                              place(options, reader.line()) + ": the header already has a column " + clash +
                                  (options.prefix.empty() ? "; give --prefix TEXT to name the new columns apart"
                                                          : "; give another --prefix"));
            }
            column_known = true;
            if (!reader.line_end().empty()) line_end = reader.line_end();
            out.write(reader.raw());
            for (const std::string& name : names) {
                out.delimiter();
                out.field(name);
            }
            out.write(line_end);
            continue;
        }
        case CsvReader::Status::record: {
            if (!column_known) {
                std::string why;
                if (!find_column(reader, options, &column, &why)) {
                    return report(Exit::no_column, place(options, reader.line()) + ": " + why);
                }
                column_known = true;
                if (!reader.line_end().empty()) line_end = reader.line_end();
            }
            // The new fields and the line end first, so that a failed call
            // leaves nothing of the record in the output.
            appended.clear();
            Caller::Outcome outcome = caller.convert(reader.field(column), appended);
            if (outcome != Caller::Outcome::ok) {
                return stop(outcome_exit(outcome),
                            outcome_message(outcome, session, caller) + " at " + place(options, reader.line()), out,
                            output, progress, rows);
            }
            appended += reader.line_end().empty() ? std::string_view(line_end) : reader.line_end();
            out.write(reader.raw());
            out.write(appended);
            if (out.failed()) break;
            progress.row(++rows, reader.bytes_read());
            continue;
        }
        default:
            return stop(Exit::bad_input, read_failure(status, reader, options), out, output, progress, rows);
        }
        break;
    }
    input.close();
    return finish(options, out, output, caller, progress, rows, blanks);
}

int run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        return report(Exit::usage, error + " (zovrun --help shows the usage)");
    }
    if (options.help) {
        std::fputs(help_text().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : write_error(errno);
    }

    refhost::SessionOptions session_options;
    session_options.library_root = options.library.empty() ? refhost::default_library_root() : options.library;
    session_options.echo_log = true;
    session_options.echo_trace = options.trace;
    if (!options.version && !refhost::is_data_library(session_options.library_root, &error)) {
        return report(Exit::no_library, error);
    }

    std::string module_path = options.module.empty() ? refhost::default_module_path() : options.module;
    std::unique_ptr<refhost::Module> module = refhost::Module::load(module_path, &error);
    if (!module) return report(Exit::no_module, "cannot load the module: " + error);

    if (options.version) {
        refhost::Session session(*module, session_options);
        session.tracing = false;
        return print_version(*module, session);
    }

    // One session for the whole run: the host keeps one per job, and the
    // module's data set stays open in it.
    refhost::Session session(*module, session_options);
    session.tracing = options.trace;  // else the trace would grow with every row
    for (const Injection& injection : options.injections) {
        session.failures.push_back({injection.service, injection.nth, injection.status});
    }
    if (!session.start()) return report(Exit::no_module, session.error());
    OutputFile output;
    if (!output.open(options.output, &error)) return report(Exit::write_failed, error);
    return options.csv ? run_csv(options, session, output) : run_values(options, session, output);
}

}  // namespace
}  // namespace zovrun

int main(int argc, char** argv) {
#if defined(_WIN32)
    // CSV bytes pass through unchanged: no CR LF translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#else
    // A reader that goes away is a write error (EPIPE), ended quietly, not a
    // signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return zovrun::run(argc, argv);
}
