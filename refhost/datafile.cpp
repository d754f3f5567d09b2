// The data file reader: typed-header CSV, split by the project's tokenizer, and
// the index sidecar.
#include "refhost/datafile.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "csv/tokenizer.h"

namespace refhost {
namespace {

// Longest observation record: keeps a small malformed file from asking for
// gigabytes (many long character variables times many short lines).
constexpr int32_t RECORD_MAX = 65536;
// Largest data set held in memory, for the same reason.
constexpr size_t DATA_BYTES_MAX = size_t{256} << 20;
// Largest data file and index sidecar read: a larger one is refused before it
// is read, as its text is held whole while it is parsed. A data file's text is
// about the size of its records or smaller; a sidecar is a few names.
constexpr uintmax_t DATA_FILE_MAX = DATA_BYTES_MAX;
constexpr uintmax_t INDEX_FILE_MAX = uintmax_t{1} << 20;
// read_file reports the limit as max >> 20 MiB, so any limit that is not a whole number of MiB
// would be reported wrongly.
static_assert(DATA_FILE_MAX % (1 << 20) == 0 && INDEX_FILE_MAX % (1 << 20) == 0, "named in MiB");

// Errors read file:line: what.
std::string located(std::string_view file, int64_t line, const std::string& what) {
    return std::string(file) + ":" + std::to_string(line) + ": " + what;
}

bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// A name of 1 to DATA_NAME_MAX ASCII letters, digits and underscores, not starting with a digit.
bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > DATA_NAME_MAX || !is_name_start(name[0])) return false;
    for (char c : name) {
        if (!is_name_start(c) && !is_digit(c)) return false;
    }
    return true;
}

// ASCII case is ignored, so ZIP and zip are one name, both for find and for the duplicate check in
// the header.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// The records of a data file: the project's tokenizer with the comma, a quote
// allowed only around a whole field, a byte order mark at the start taken off
// and blank lines (a line end with nothing before it) skipped.
class RecordReader {
public:
    enum class Result { record, end, error };

    // The byte order mark is taken off only at the very start of the text, so a mark later on
    // stays in its field.
    explicit RecordReader(std::string_view text) : text_(text), tokenizer_(zovcsv::Dialect{.strict_quotes = true}) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    }

    // The fields of the record just read, valid until the next call.
    const std::vector<std::string_view>& fields() const { return record_.fields; }

    // *line is the line the record starts on (at Result::end, the line after
    // the text); on Result::error, where the fault is, and *what says what.
    Result next(int64_t* line, std::string* what) {
        // The loop repeats only to pass over blank lines; every other outcome returns.
        for (;;) {
            *line = static_cast<int64_t>(line_);
            if (text_.empty()) return Result::end;
            const zovcsv::Parse parse = tokenizer_.parse(text_, true, line_, &record_);
            if (parse != zovcsv::Parse::complete) {
                *line = static_cast<int64_t>(record_.error_line);
                *what = parse == zovcsv::Parse::unterminated_quote ? "quoted field is not closed"
                        : parse == zovcsv::Parse::text_after_quote ? "text after the closing quote of a field"
                                                                   : "quote inside an unquoted field";
                return Result::error;
            }
            // Advancing by the bytes consumed and the lines spanned keeps later line numbers right
            // after a quoted field that crosses line ends.
            text_.remove_prefix(record_.size);
            line_ += record_.lines;
            // An empty raw record is a blank line: it is skipped, but its line still counts.
            if (!record_.raw.empty()) return Result::record;
        }
    }

private:
    std::string_view text_;
    zovcsv::Tokenizer tokenizer_;
    zovcsv::Record record_;
    uint64_t line_ = 1;
};

// "NAME:N" or "NAME:C<length>".
bool parse_header_field(std::string_view field, DataVariable* variable, std::string* what) {
    // The last colon splits the field, so "NAME:C20" gives the name NAME and the type C20. A name
    // holding a colon still fails valid_name.
    size_t colon = field.rfind(':');
    std::string_view name = field.substr(0, colon == std::string_view::npos ? field.size() : colon);
    if (colon == std::string_view::npos || colon + 1 == field.size()) {
        *what = "header field \"" + std::string(field) + "\" is not NAME:N or NAME:C<length>";
        return false;
    }
    if (!valid_name(name)) {
        *what = "\"" + std::string(name) + "\" is not a valid variable name (letters, digits and _, "
                "not starting with a digit, at most 32)";
        return false;
    }
    std::string_view type = field.substr(colon + 1);
    variable->name = std::string(name);
    // A numeric variable always takes 8 bytes, the size of a double.
    if (type == "N" || type == "n") {
        variable->numeric = true;
        variable->length = 8;
        return true;
    }
    std::string_view digits = type.substr(1);
    // At most 5 digits keeps the value below 100000 before the range check, so the sum cannot
    // overflow. "C00005" is read as 5, while "C123456" and a bare "C" are refused.
    bool all_digits = !digits.empty() && digits.size() <= 5;
    for (char c : digits) all_digits = all_digits && is_digit(c);
    if ((type[0] != 'C' && type[0] != 'c') || !all_digits) {
        *what = "header field \"" + std::string(field) + "\" is not NAME:N or NAME:C<length>";
        return false;
    }
    int32_t length = 0;
    for (char c : digits) length = length * 10 + (c - '0');
    // This rejects C0 as well as lengths above DATA_TEXT_MAX.
    if (length < 1 || length > DATA_TEXT_MAX) {
        *what = "length " + std::string(digits) + " of " + std::string(name) + " is not 1 to 32767";
        return false;
    }
    variable->numeric = false;
    variable->length = length;
    return true;
}

bool parse_header(const std::vector<std::string_view>& fields, DataFile* data, std::string* what) {
    for (std::string_view field : fields) {
        DataVariable variable;
        if (!parse_header_field(field, &variable, what)) return false;
        if (data->find(variable.name) >= 0) {
            *what = "variable " + variable.name + " is declared twice";
            return false;
        }
        // Comparing against the room left, rather than adding, keeps record_length at or below
        // RECORD_MAX without any chance of overflow.
        if (variable.length > RECORD_MAX - data->record_length) {
            *what = "the variables need more than " + std::to_string(RECORD_MAX) + " bytes per observation";
            return false;
        }
        // Offsets are given out in header order. "ZIP:N,NAME:C20" gives ZIP offset 0 and length 8,
        // NAME offset 8 and length 20, and a record_length of 28.
        variable.offset = data->record_length;
        data->record_length += variable.length;
        data->variables.push_back(std::move(variable));
    }
    return true;
}

// A decimal number: [sign] digits [. digits] [exponent], or with digits only
// after the point; blanks around it are ignored. Empty or "." is missing.
bool parse_number(std::string_view text, double* value, std::string* what) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text == ".") {
        // A missing value is stored as the exact DATA_MISSING_BITS pattern, copied bytewise so
        // that the NaN's bits come through unchanged.
        std::memcpy(value, &DATA_MISSING_BITS, 8);
        return true;
    }
    std::string_view body = text;
    // The grammar is checked by hand first, because from_chars alone would also accept forms such
    // as inf or nan. Under this check ".5", "5." and "+.5e-3" pass, while "1e", "e5" and "1.2.3"
    // fail.
    if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
    size_t i = 0;
    size_t mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    bool ok = mantissa_digits > 0;
    if (ok && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exponent_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exponent_digits;
        ok = exponent_digits > 0;
    }
    if (!ok || i != body.size()) {
        *what = "\"" + std::string(text) + "\" is not a number";
        return false;
    }
    // from_chars takes no leading '+'.
    std::string_view digits = text.front() == '+' ? text.substr(1) : text;
    // A well-formed number that no double can hold, such as 1e400, fails here instead.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        *what = "\"" + std::string(text) + "\" is out of the range of a number";
        return false;
    }
    return true;
}

bool parse_observation(const std::vector<std::string_view>& fields, const DataFile& data, uint8_t* record,
                       std::string* what) {
    // Every record must have exactly as many fields as the header declares.
    if (fields.size() != data.variables.size()) {
        *what = std::to_string(fields.size()) + " fields where the header has " +
                std::to_string(data.variables.size());
        return false;
    }
    for (size_t v = 0; v < fields.size(); ++v) {
        const DataVariable& variable = data.variables[v];
        uint8_t* at = record + variable.offset;
        if (variable.numeric) {
            double value = 0;
            if (!parse_number(fields[v], &value, what)) {
                *what = "variable " + variable.name + ": " + *what;
                return false;
            }
            std::memcpy(at, &value, 8);
            continue;
        }
        const std::string_view text = fields[v];
        // Text longer than the variable's length is refused rather than cut short; shorter text is
        // left-aligned and blank-filled, so "AB" in a C5 variable is stored as "AB" followed by
        // three blanks.
        if (text.size() > static_cast<size_t>(variable.length)) {
            *what = "variable " + variable.name + ": text of " + std::to_string(text.size()) +
                    " bytes is longer than its length " + std::to_string(variable.length);
            return false;
        }
        std::memcpy(at, text.data(), text.size());
        std::memset(at + text.size(), ' ', static_cast<size_t>(variable.length) - text.size());
    }
    return true;
}

enum class ReadWhole { ok, unreadable, too_large };

// Reads the regular file path whole when it holds at most max bytes. Its size
// is checked before anything is read, and the reading stops past max, so a
// file that grows meanwhile is refused too.
ReadWhole read_whole(const std::filesystem::path& path, uintmax_t max, std::string* text) {
    std::error_code failed;
    // Directories and other non-regular paths count as unreadable.
    if (!std::filesystem::is_regular_file(path, failed)) return ReadWhole::unreadable;
    const uintmax_t size = std::filesystem::file_size(path, failed);
    if (failed) return ReadWhole::unreadable;
    if (size > max) return ReadWhole::too_large;
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadWhole::unreadable;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    std::vector<char> chunk(size_t{1} << 16);
    // On the last partial chunk read() fails but gcount() is above 0, so those bytes are still
    // appended; the next read returns nothing and ends the loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto got = static_cast<size_t>(in.gcount());
        // The limit is checked again on every chunk, so a file that grew after its size was taken
        // is still refused.
        if (bytes.size() + got > max) return ReadWhole::too_large;
        bytes.append(chunk.data(), got);
    }
    // Only bad() marks a read error; eof and fail are expected once the end is reached.
    if (in.bad()) return ReadWhole::unreadable;
    *text = std::move(bytes);
    return ReadWhole::ok;
}

// Reads path into *text, or says why not in *error, naming the file.
DataFileStatus read_file(const std::filesystem::path& path, uintmax_t max, std::string* text, std::string* error) {
    switch (read_whole(path, max, text)) {
    case ReadWhole::ok: return DataFileStatus::ok;
    case ReadWhole::unreadable: *error = path.string() + ": the file cannot be read"; return DataFileStatus::unreadable;
    // A file over the limit is reported as malformed, not as unreadable.
    case ReadWhole::too_large: break;
    }
    *error = path.string() + ": the file is larger than " + std::to_string(max >> 20) + " MiB";
    return DataFileStatus::malformed;
}

}  // namespace

double DataFile::number(int64_t observation, size_t variable) const {
    double value;
    // Returns the 8 bytes parse_observation stored, so a missing value comes back with its exact
    // bit pattern.
    std::memcpy(&value, record(observation) + variables[variable].offset, 8);
    return value;
}

std::string DataFile::text(int64_t observation, size_t variable) const {
    const uint8_t* at = record(observation) + variables[variable].offset;
    // The full declared length is returned, trailing blanks included.
    return std::string(reinterpret_cast<const char*>(at), static_cast<size_t>(variables[variable].length));
}

// Matches ignore case and the first match wins; parse_header refuses duplicates, so at most one
// variable can match.
int DataFile::find(std::string_view name) const {
    for (size_t v = 0; v < variables.size(); ++v) {
        if (same_name(variables[v].name, name)) return static_cast<int>(v);
    }
    return -1;
}

// The first record is the header and every later one is an observation. The result is built in a
// local DataFile and moved into *data only on success, so on failure *data is left as it was.
bool parse_data(std::string_view text, std::string_view file_name, DataFile* data, std::string* error) {
    RecordReader reader(text);
    DataFile parsed;
    int64_t line = 1;
    std::string what;
    RecordReader::Result result = reader.next(&line, &what);
    if (result == RecordReader::Result::end) {
        *error = located(file_name, line, "no header line");
        return false;
    }
    if (result == RecordReader::Result::error || !parse_header(reader.fields(), &parsed, &what)) {
        *error = located(file_name, line, what);
        return false;
    }
    const size_t length = static_cast<size_t>(parsed.record_length);
    while ((result = reader.next(&line, &what)) == RecordReader::Result::record) {
        // The limit is checked before the record is grown, so the buffer never exceeds
        // DATA_BYTES_MAX.
        if (parsed.records.size() + length > DATA_BYTES_MAX) {
            what = "the data set needs more than " + std::to_string(DATA_BYTES_MAX >> 20) + " MiB";
            break;
        }
        // The buffer grows by one record and the observation is parsed into that new tail;
        // observations is counted only once the parse succeeds.
        parsed.records.resize(parsed.records.size() + length);
        uint8_t* record = parsed.records.data() + parsed.records.size() - length;
        if (!parse_observation(reader.fields(), parsed, record, &what)) break;
        ++parsed.observations;
    }
    // Breaking out of the loop leaves result at record, so the size limit and a bad observation
    // reach this error report, along with a tokenizer error, each with its line.
    if (result != RecordReader::Result::end) {
        *error = located(file_name, line, what);
        return false;
    }
    *data = std::move(parsed);
    return true;
}

// One variable name per line, trimmed of blanks and tabs (and a trailing \r from CRLF line ends).
// Blank lines and lines starting with # are skipped, and lines count from 1. data->indexes is
// replaced only when every line names a distinct numeric variable.
bool parse_index(std::string_view text, std::string_view file_name, DataFile* data, std::string* error) {
    std::vector<size_t> indexes;
    int64_t line = 0;
    while (!text.empty()) {
        ++line;
        size_t end = text.find('\n');
        std::string_view entry = text.substr(0, end);
        // A last line with no line end is used up whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!entry.empty() && (entry.back() == '\r' || entry.back() == ' ' || entry.back() == '\t')) {
            entry.remove_suffix(1);
        }
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        if (entry.empty() || entry.front() == '#') continue;
        int variable = data->find(entry);
        if (variable < 0) {
            *error = located(file_name, line, "index on unknown variable " + std::string(entry));
            return false;
        }
        if (!data->variables[static_cast<size_t>(variable)].numeric) {
            *error = located(file_name, line, "index on character variable " + std::string(entry) +
                                                  ": only numeric variables are indexed");
            return false;
        }
        for (size_t existing : indexes) {
            if (existing == static_cast<size_t>(variable)) {
                *error = located(file_name, line, "variable " + std::string(entry) + " is indexed twice");
                return false;
            }
        }
        indexes.push_back(static_cast<size_t>(variable));
    }
    data->indexes = std::move(indexes);
    return true;
}

DataFileStatus read_data_file(const std::filesystem::path& path, DataFile* data, std::string* error) {
    std::error_code ignored;
    const std::string name = path.string();
    // A missing file is told apart as not_found before any read is tried.
    if (!std::filesystem::exists(path, ignored)) {
        *error = name + ": no such file";
        return DataFileStatus::not_found;
    }
    std::string text;
    if (const DataFileStatus read = read_file(path, DATA_FILE_MAX, &text, error); read != DataFileStatus::ok) {
        return read;
    }
    DataFile parsed;
    if (!parse_data(text, name, &parsed, error)) return DataFileStatus::malformed;

    std::filesystem::path sidecar = path;
    // The sidecar sits beside the data file under the same name, so zips.csv pairs with
    // zips.index. It is optional, but a sidecar that exists must read and parse cleanly.
    sidecar.replace_extension(".index");
    if (std::filesystem::exists(sidecar, ignored)) {
        std::string index_text;
        if (const DataFileStatus read = read_file(sidecar, INDEX_FILE_MAX, &index_text, error);
            read != DataFileStatus::ok) {
            return read;
        }
        if (!parse_index(index_text, sidecar.string(), &parsed, error)) return DataFileStatus::malformed;
    }
    *data = std::move(parsed);
    return DataFileStatus::ok;
}

}  // namespace refhost
