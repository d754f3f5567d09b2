// zovrun: runs the module's functions over values or a CSV column through the
// reference host, passing arguments as the host would. The usage and the exit
// codes are in options.cpp's help text and docs/zovrun.md.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#define ZOV_ISATTY(fd) _isatty(fd)
#define ZOV_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define ZOV_ISATTY(fd) isatty(fd)
#define ZOV_FILENO(f) fileno(f)
#endif

#include "refhost/refhost.h"
#include "runner/csv.h"
#include "runner/fields.h"
#include "runner/options.h"

namespace zovrun {
namespace {

using refhost::Function;

constexpr uint64_t PROGRESS_EVERY = 1 << 16;

int report(Exit code, const std::string& message) {
    std::fprintf(stderr, "zovrun: %s\n", message.c_str());
    return static_cast<int>(code);
}

// "1 row", "2 rows".
std::string count_of(uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The data library must be a folder holding a ZOVHELP folder (any case, as
// the host's data-set services accept).
bool library_readable(const std::string& root, std::string* why) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        *why = "the data library " + root + " is not a folder";
        return false;
    }
    fs::directory_iterator entries(root, error);
    if (error) {
        *why = "the data library " + root + " cannot be read: " + error.message();
        return false;
    }
    for (const fs::directory_entry& entry : entries) {
        if (upper(entry.path().filename().string()) == "ZOVHELP" && entry.is_directory(error)) return true;
    }
    *why = "the data library " + root + " has no ZOVHELP folder";
    return false;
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
    return std::fflush(stdout) == 0 ? 0 : report(Exit::write_failed, "cannot write the output");
}

// The calls of one run: one argument list per function, as the host keeps one
// per call site (so the module's site cache works as it would there).
class Caller {
public:
    enum class Outcome { ok, aborted, contract_broken };

    Caller(refhost::Session& session, const Options& options) : session_(session), options_(options) {
        call_options_.capacity = options.capacity;
        call_options_.keep_buffer = false;
        for (Function function : options.functions) {
            sites_.push_back(session.new_argument_list());
            takes_number_.push_back(takes_number(function));
            any_number_ = any_number_ || takes_number_.back();
        }
    }

    // Appends the fields for value to out: each function's result, and its
    // status with --status.
    Outcome convert(std::string_view value, std::string& out) {
        double number = any_number_ ? parse_number(value) : 0;
        for (size_t i = 0; i < options_.functions.size(); ++i) {
            Function function = options_.functions[i];
            refhost::CallOptions call = call_options_;
            call.arguments = sites_[i];
            refhost::CallResult result = takes_number_[i] ? session_.call_number(function, number, call)
                                                          : session_.call_text(function, value, call);
            if (!session_.trace.empty()) session_.trace.clear();  // --trace echoes; nothing is kept
            if (session_.aborted) return Outcome::aborted;
            bool number_result = refhost::returns_number(function);
            if (!result.guards_intact ||
                (result.status == 0 && !number_result && (result.length < 0 || result.length > options_.capacity))) {
                broken_ = std::string(refhost::FUNCTION_NAMES[static_cast<size_t>(function)]) +
                          (result.guards_intact ? " gave result length " + std::to_string(result.length) +
                                                      " for capacity " + std::to_string(options_.capacity)
                                                : " wrote outside its result");
                return Outcome::contract_broken;
            }
            if (i > 0) out.push_back(',');
            if (result.status == 0) {
                ++answered;
                if (number_result) {
                    append_field(out, format_number(result.number));
                } else {
                    append_field(out, trim_trailing_blanks(result.text));
                }
            } else {
                ++failed;
            }
            if (options_.status) {
                out.push_back(',');
                out += format_status(result.status);
            }
        }
        return Outcome::ok;
    }

    // The header fields of the appended columns.
    std::string header() const {
        std::string out;
        for (size_t i = 0; i < options_.functions.size(); ++i) {
            std::string name = refhost::FUNCTION_NAMES[static_cast<size_t>(options_.functions[i])];
            if (i > 0) out.push_back(',');
            out += name;
            if (options_.status) out += "," + name + "_status";
        }
        return out;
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

    refhost::Session& session_;
    const Options& options_;
    refhost::CallOptions call_options_;
    std::vector<zov::ArgumentList*> sites_;
    std::vector<bool> takes_number_;
    bool any_number_ = false;
    std::string broken_;
};

class Progress {
public:
    explicit Progress(bool quiet)
        : enabled_(!quiet && ZOV_ISATTY(ZOV_FILENO(stderr))), start_(std::chrono::steady_clock::now()) {}
    void row(uint64_t rows) {
        if (enabled_ && rows % PROGRESS_EVERY == 0) {
            std::fprintf(stderr, "\rzovrun: %llu rows", static_cast<unsigned long long>(rows));
            shown_ = true;
        }
    }
    void clear() {
        if (shown_) std::fprintf(stderr, "\r%40s\r", "");
        shown_ = false;
    }
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
};

void summary(const Options& options, uint64_t rows, const Caller& caller, const Progress& progress) {
    if (options.quiet) return;
    std::fprintf(stderr, "zovrun: %s, %llu answered, %llu failed, %.3f seconds\n", count_of(rows, "row").c_str(),
                 static_cast<unsigned long long>(caller.answered),
                 static_cast<unsigned long long>(caller.failed), progress.seconds());
}

std::string rows_written(uint64_t rows) {
    return "; the output holds the " + count_of(rows, "complete row") + " before it";
}

int outcome_error(Caller::Outcome outcome, const refhost::Session& session, const Caller& caller,
                  const std::string& where) {
    if (outcome == Caller::Outcome::aborted) {
        return report(Exit::module_aborted,
                      "the module aborted with code " + std::to_string(session.abort_code) + " " + where);
    }
    return report(Exit::contract_broken, caller.broken() + " " + where);
}

int write_error() {
    return report(Exit::write_failed, std::string("cannot write the output: ") + std::strerror(errno));
}

int run_values(const Options& options, refhost::Session& session) {
    Caller caller(session, options);
    Progress progress(true);
    Output out(stdout);
    std::string line;
    uint64_t rows = 0;
    for (const std::string& value : options.values) {
        line.clear();
        Caller::Outcome outcome = caller.convert(value, line);
        if (outcome != Caller::Outcome::ok) {
            out.flush();
            return outcome_error(outcome, session, caller, "for value \"" + value + "\"");
        }
        line.push_back('\n');
        out.put(line);
        if (out.failed()) break;
        ++rows;
    }
    if (!out.flush()) return write_error();
    summary(options, rows, caller, progress);
    return 0;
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
    default:
        return place(options, reader.line()) + ": cannot be read: " + std::strerror(errno);
    }
}

// The column's index: an exact match, else the only one that matches with
// ASCII case ignored; -1 when there is none.
long find_column(const CsvReader& header, const std::string& name) {
    for (size_t i = 0; i < header.field_count(); ++i) {
        if (header.field(i) == name) return static_cast<long>(i);
    }
    long found = -1;
    for (size_t i = 0; i < header.field_count(); ++i) {
        if (upper(std::string(header.field(i))) == upper(name)) {
            if (found >= 0) return -1;
            found = static_cast<long>(i);
        }
    }
    return found;
}

struct InputFile {
    std::FILE* file = nullptr;
    bool owned = false;
    ~InputFile() {
        if (owned) std::fclose(file);
    }
};

int run_csv(const Options& options, refhost::Session& session) {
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

    CsvReader reader(input.file);
    CsvReader::Status status = reader.next();
    while (status == CsvReader::Status::record && reader.raw().empty()) status = reader.next();
    if (status == CsvReader::Status::end) {
        return report(Exit::bad_input, place(options, reader.line()) + ": no header line (the file is empty)");
    }
    if (status != CsvReader::Status::record) return report(Exit::bad_input, read_failure(status, reader, options));
    const size_t columns = reader.field_count();
    const long column = find_column(reader, options.column);
    if (column < 0) {
        std::string names;
        for (size_t i = 0; i < columns; ++i) {
            names += (i == 0 ? "" : ", ") + std::string(reader.field(i));
        }
        return report(Exit::no_column, place(options, reader.line()) + ": no column \"" + options.column +
                                           "\" in the header; its columns are: " + names);
    }

    Caller caller(session, options);
    Progress progress(options.quiet);
    Output out(stdout);

    const std::string line_end = reader.line_end().empty() ? std::string("\n") : std::string(reader.line_end());
    std::string line;
    if (reader.bom()) line += "\xEF\xBB\xBF";
    line += reader.raw();
    line += ',';
    line += caller.header();
    line += line_end;
    out.put(line);

    uint64_t rows = 0;
    for (;;) {
        status = reader.next();
        if (status == CsvReader::Status::end) break;
        if (status != CsvReader::Status::record) {
            progress.clear();
            if (!out.flush()) return write_error();
            return report(Exit::bad_input, read_failure(status, reader, options) + rows_written(rows));
        }
        if (reader.raw().empty()) continue;  // a blank line is no record
        if (reader.field_count() != columns) {
            progress.clear();
            if (!out.flush()) return write_error();
            return report(Exit::bad_input, place(options, reader.line()) + ": " +
                                               count_of(reader.field_count(), "field") + " where the header has " +
                                               std::to_string(columns) + rows_written(rows));
        }
        line.assign(reader.raw());
        line.push_back(',');
        Caller::Outcome outcome = caller.convert(reader.field(static_cast<size_t>(column)), line);
        if (outcome != Caller::Outcome::ok) {
            progress.clear();
            if (!out.flush()) return write_error();
            return outcome_error(outcome, session, caller, "at " + place(options, reader.line()) + rows_written(rows));
        }
        line += reader.line_end().empty() ? std::string_view(line_end) : reader.line_end();
        out.put(line);
        if (out.failed()) break;
        progress.row(++rows);
    }
    progress.clear();
    if (!out.flush()) return write_error();
    summary(options, rows, caller, progress);
    return 0;
}

int run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        return report(Exit::usage, error + " (zovrun --help shows the usage)");
    }
    if (options.help) {
        std::fputs(help_text(), stdout);
        return std::fflush(stdout) == 0 ? 0 : report(Exit::write_failed, "cannot write the output");
    }

    refhost::SessionOptions session_options;
    session_options.library_root = options.library.empty() ? refhost::default_library_root() : options.library;
    session_options.echo_log = true;
    session_options.echo_trace = options.trace;
    if (!options.version && !library_readable(session_options.library_root, &error)) {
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
    return options.csv ? run_csv(options, session) : run_values(options, session);
}

}  // namespace
}  // namespace zovrun

int main(int argc, char** argv) {
#if defined(_WIN32)
    // CSV bytes pass through unchanged: no CR LF translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return zovrun::run(argc, argv);
}
