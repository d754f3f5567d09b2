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

#include "adapters/call/call.h"
#include "refhost/refhost.h"
#include "runner/csv.h"
#include "runner/fields.h"
#include "runner/options.h"
#include "runner/output_file.h"
#include "runner/progress.h"

namespace zovrun {
namespace {

using zov::Function;

int report(Exit code, const std::string& message) {
    std::fprintf(stderr, "zovrun: %s\n", message.c_str());
    return static_cast<int>(code);
}

// "1 row", "2 rows", "1,048,576 rows".
std::string count_of(uint64_t n, const char* noun) { return grouped(n) + " " + noun + (n == 1 ? "" : "s"); }

std::string fixed_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

std::string record_text(const char* text) { return text != nullptr ? text : ""; }

// A write that failed. When the reader of a pipe went away (EPIPE, with
// SIGPIPE ignored), quietly: that is how `zovrun ... | head` ends.
int write_error(int error) {
    if (error == EPIPE) return static_cast<int>(Exit::write_failed);
    return report(Exit::write_failed, std::string("cannot write the output: ") + std::strerror(error));
}

// 0 when everything written to standard output so far reached it; else the
// write error, reported. A failed write before it may have left nothing to
// flush, so the stream's error flag counts too, with the errno that write
// left (callers clear errno before their writes).
int flush_standard_output() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    return write_error(errno != 0 ? errno : EIO);
}

int print_version(zovcall::Connection& connection) {
    refhost::Module& module = connection.module();
    zov::VersionControlRecord version{};
    alignas(8) uint8_t buffer[sizeof version];
    module.hxvercn1(buffer);
    std::memcpy(&version, buffer, sizeof version);
    std::string error;
    const refhost::Session* session = connection.session(&error);
    if (session == nullptr) return report(Exit::no_module, error);
    const zov::ImageInformation& image = *session->image();

    char build_time[64] = "";
    std::time_t seconds = static_cast<std::time_t>(version.build_time);
    if (const std::tm* utc = std::gmtime(&seconds)) {
        std::strftime(build_time, sizeof build_time, "%Y-%m-%d %H:%M:%S UTC", utc);
    }
    std::string notice = record_text(image.legal_notice);
    if (!notice.empty() && notice[0] == ' ') notice.erase(0, 1);

    errno = 0;
    auto line = [](const char* label, const std::string& value) { std::printf("%-19s%s\n", label, value.c_str()); };
    const zov::ModuleDescriptor& descriptor = *session->descriptor();
    line("module", fixed_text(descriptor.name, sizeof descriptor.name));
    line("file", module.path());
    line("release", fixed_text(image.release, sizeof image.release));
    line("maintenance level", fixed_text(image.maintenance_level, sizeof image.maintenance_level));
    line("build date", fixed_text(image.build_date, sizeof image.build_date));
    line("build time", std::string(build_time) + " (" + std::to_string(version.build_time) + ")");
    line("platform tag", record_text(version.platform_tag));
    line("legal notice", notice);
    return flush_standard_output();
}

// The calls of one run, through the call layer: each CSV field or value is a
// text, or with --numeric a number for the zip_* functions.
class Caller {
public:
    enum class Outcome { ok, aborted, contract_broken, no_session };

    Caller(zovcall::Connection& connection, const Options& options)
        : connection_(connection), options_(options), quoter_(options.delimiter) {}

    // Appends the fields for value to out: each function's result, and its
    // status with --status; each field after a delimiter.
    Outcome convert(std::string_view value, std::string& out) {
        const zovcall::Value text = zovcall::Value::of_text(value);
        zovcall::Value number;
        if (options_.numeric) number = zovcall::Value::of_number(zovcall::number_from_text(value));
        for (Function function : options_.functions) {
            const bool as_number = options_.numeric && zov::function_info(function).argument == zov::ArgumentKind::zip;
            const zovcall::Outcome result = connection_.call(function, as_number ? number : text);
            // A host failure (the data set cannot be opened or read) is in
            // the log already; as in a host's job, the row's call fails and
            // the run goes on.
            if (result.result == zovcall::Result::failed && result.failure != zovcall::Failure::host_failed) {
                return failed(function, result);
            }
            out.push_back(options_.delimiter);
            if (result.result == zovcall::Result::answered) {
                ++answered;
                if (result.is_number) {
                    quoter_.append(out, zovcall::text_from_number(result.number));
                } else {
                    quoter_.append(out, std::string_view(result.text, result.length));
                }
            } else {
                ++failed_conversions;
            }
            if (options_.status) {
                out.push_back(options_.delimiter);
                append_status(out, result.status, quoter_);
            }
        }
        return Outcome::ok;
    }

    // The names of the appended columns.
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (Function function : options_.functions) {
            std::string name = options_.prefix + zov::function_info(function).name;
            names.push_back(name);
            if (options_.status) names.push_back(name + "_status");
        }
        return names;
    }

    // What stopped the run, for its message.
    const std::string& broken() const { return broken_; }
    uint64_t answered = 0;
    uint64_t failed_conversions = 0;

private:
    Outcome failed(Function function, const zovcall::Outcome& result) {
        const std::string name = zov::function_info(function).name;
        switch (result.failure) {
        case zovcall::Failure::aborted:
            broken_ = "the module aborted with code " + std::to_string(result.abort_code);
            return Outcome::aborted;
        case zovcall::Failure::wrote_outside:
            broken_ = name + " wrote outside its result";
            return Outcome::contract_broken;
        case zovcall::Failure::bad_length:
            broken_ = name + " gave result length " + std::to_string(result.given_length) + " for capacity " +
                      std::to_string(options_.capacity);
            return Outcome::contract_broken;
        default:
            broken_ = result.message;
            return Outcome::no_session;
        }
    }

    zovcall::Connection& connection_;
    const Options& options_;
    FieldQuoter quoter_;
    std::string broken_;
};

void summary(const Options& options, uint64_t rows, uint64_t blanks, const Caller& caller,
             const Progress& progress) {
    if (options.quiet) return;
    std::string kept = blanks > 0 ? ", " + count_of(blanks, "blank line") + " kept" : "";
    std::fprintf(stderr, "zovrun: %s%s, %s answered, %s failed, %.3f seconds\n", count_of(rows, "row").c_str(),
                 kept.c_str(), grouped(caller.answered).c_str(), grouped(caller.failed_conversions).c_str(),
                 progress.seconds());
}

Exit outcome_exit(Caller::Outcome outcome) {
    switch (outcome) {
    case Caller::Outcome::aborted: return Exit::module_aborted;
    case Caller::Outcome::contract_broken: return Exit::contract_broken;
    default: return Exit::no_module;
    }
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
    if (options.strict && caller.failed_conversions > 0) {
        return report(Exit::conversions_failed, count_of(caller.failed_conversions, "conversion") + " failed (--strict)");
    }
    return 0;
}

// Stops a run part-way. Standard output keeps the complete rows written so
// far; a file named by --output is left as it was.
int stop(Exit code, const std::string& message, CsvWriter& out, OutputFile& output, Progress& progress,
         uint64_t rows) {
    progress.clear();
    if (output.keeps_target()) {
        return report(code, message + "; " + output.target() + " is left as it was");
    }
    if (!out.flush()) return write_error(out.error());
    return report(code, message + "; the output holds the " + count_of(rows, "complete row") + " before it");
}

int run_values(const Options& options, zovcall::Connection& connection, OutputFile& output) {
    Caller caller(connection, options);
    Progress progress(false, 0);
    CsvWriter out(output.file(), options.delimiter);
    std::string line;
    uint64_t rows = 0;
    for (const std::string& value : options.values) {
        line.clear();
        Caller::Outcome outcome = caller.convert(value, line);
        line.erase(0, 1);  // the delimiter before the first field
        if (outcome != Caller::Outcome::ok) {
            return stop(outcome_exit(outcome), caller.broken() + " for value \"" + value + "\"",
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
constexpr size_t NAMES_SHOWN = 200;  // bytes of the header's names in a message

bool find_column(const CsvReader& reader, const Options& options, size_t* column, std::string* why) {
    const size_t width = reader.width();
    std::string names;
    if (options.header) {
        std::vector<size_t> exact;
        std::vector<size_t> folded;
        for (size_t i = 0; i < reader.field_count(); ++i) {
            if (reader.field(i) == options.column) exact.push_back(i);
            if (same_ignoring_case(reader.field(i), options.column)) folded.push_back(i);
            if (names.size() <= NAMES_SHOWN) names += (i == 0 ? "" : ", ") + std::string(reader.field(i));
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
        *why = "no column \"" + options.column + "\" in the header";
        // A header of a few names is listed; a long one only counted, so
        // that the message stays one readable line.
        *why += names.size() <= NAMES_SHOWN ? "; its columns are: " + names : " of " + count_of(width, "column");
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

int run_csv(const Options& options, zovcall::Connection& connection, OutputFile& output) {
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
    Caller caller(connection, options);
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
            if (!column_known) {
                return report(Exit::bad_input, place(options, reader.line()) + ": no " +
                                                   (options.header ? "header line" : "record") + " (the file is empty)");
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
                    const uint64_t line = reader.line();
                    // Blank lines before a record that cannot be read come
                    // as a file one field wide: the fault is that record.
                    CsvReader::Status next = status;
                    while (next == CsvReader::Status::record && reader.raw().empty()) next = reader.next();
                    if (next != CsvReader::Status::record && next != CsvReader::Status::end) {
                        return stop(Exit::bad_input, read_failure(next, reader, options), out, output, progress, rows);
                    }
                    return report(Exit::no_column, place(options, line) + ": " + why);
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
                            caller.broken() + " at " + place(options, reader.line()), out,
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
        const std::string text = help_text();
        errno = 0;
        std::fputs(text.c_str(), stdout);
        return flush_standard_output();
    }

    const std::string library = options.library.empty() ? refhost::default_library_root() : options.library;
    if (!options.version && !refhost::is_data_library(library, &error)) return report(Exit::no_library, error);

    // One connection for the whole run: one host session, as the host keeps
    // one per job, with the module's data set open in it. Every row reaches
    // the module (no answer cache) when the run shows or fails host calls.
    zovcall::ConnectionOptions connection_options;
    connection_options.module_path = options.module.empty() ? refhost::default_module_path() : options.module;
    connection_options.library = library;
    connection_options.capacity = options.capacity;
    connection_options.cache = !options.trace && options.injections.empty();
    connection_options.echo_log = true;
    connection_options.echo_trace = options.trace;
    connection_options.end_session_on_host_failure = false;
    for (const Injection& injection : options.injections) {
        connection_options.failures.push_back({injection.service, injection.nth, injection.status});
    }
    std::unique_ptr<zovcall::Connection> connection = zovcall::Connection::open(connection_options, &error);
    if (!connection) return report(Exit::no_module, "cannot load the module: " + error);
    if (options.version) return print_version(*connection);
    if (connection->session(&error) == nullptr) return report(Exit::no_module, error);
    OutputFile output;
    if (!output.open(options.output, &error)) return report(Exit::write_failed, error);
    return options.csv ? run_csv(options, *connection, output) : run_values(options, *connection, output);
}

// Closes standard output at the end of a run that ended with code: its last
// bytes and its close can fail too (a full disk, a network file system), which
// fails a run that had succeeded. A stream closed before the start (>&-) that
// was never written to is no error.
int close_standard_output(int code) {
    if (code != 0) return code;  // its failure, if any, is reported
    errno = 0;
    if (const int flushed = flush_standard_output(); flushed != 0) return flushed;
    if (std::fclose(stdout) != 0 && errno != EBADF) return write_error(errno);
    return 0;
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
    return zovrun::close_standard_output(zovrun::run(argc, argv));
}
