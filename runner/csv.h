// Streaming CSV input and output for zovrun.
//
// Records follow RFC 4180: fields separated by commas, a field may be quoted,
// a quote inside a quoted field is doubled, and a quoted field may hold commas
// and line ends. Lines end in LF, CR LF or a lone CR. A quote inside an
// unquoted field is taken as data. The reader keeps one
// record at a time, so memory does not grow with the file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zovrun {

class CsvReader {
public:
    enum class Status {
        record,              // a record was read
        end,                 // no more records
        unterminated_quote,  // the file ends inside a quoted field
        text_after_quote,    // a closing quote is followed by something other than , or a line end
        read_error,          // the file could not be read
    };

    // Reads file (not owned) through a buffer of buffer_size bytes (at least 4). A UTF-8
    // byte order mark at the very start is taken off and reported by bom().
    explicit CsvReader(std::FILE* file, size_t buffer_size = 1 << 16);

    Status next();

    // The record just read: its bytes exactly as in the file, without its line
    // end; the line end ("\n", "\r\n", "\r", or "" at the end of the file); its
    // fields with the quoting taken off.
    std::string_view raw() const { return raw_; }
    std::string_view line_end() const { return line_end_; }
    size_t field_count() const { return field_ends_.size(); }
    std::string_view field(size_t i) const;

    // The line the record (or the failed one) starts on, and for a failure the
    // line where it was found; 1-based.
    uint64_t line() const { return record_line_; }
    uint64_t error_line() const { return error_line_; }
    bool bom() const { return bom_; }

private:
    enum class Delimiter { comma, line_end, file_end, other };
    void start();
    bool fill();
    // True when a byte is ready at position_ (reading more when needed).
    bool available() { return position_ < filled_ || fill(); }
    Delimiter take_delimiter();

    std::FILE* file_;
    std::vector<char> buffer_;
    size_t position_ = 0;
    size_t filled_ = 0;
    bool eof_ = false;
    bool error_ = false;
    bool started_ = false;
    bool bom_ = false;

    std::string raw_;
    std::string_view line_end_;
    std::string values_;              // every field's bytes, end to end
    std::vector<size_t> field_ends_;  // where each field ends in values_
    uint64_t line_ = 1;               // the line of the next byte
    uint64_t record_line_ = 0;
    uint64_t error_line_ = 0;
};

// Appends value to out as one CSV field, quoted when it holds a comma, a
// quote or a line end.
void append_field(std::string& out, std::string_view value);

// Buffered output to a FILE*; write errors are kept and reported by flush().
class Output {
public:
    explicit Output(std::FILE* file, size_t buffer_size = 1 << 16);
    void put(std::string_view bytes) {
        pending_.append(bytes);
        if (pending_.size() >= limit_) flush();
    }
    // Writes what is pending; false once any write has failed.
    bool flush();
    bool failed() const { return failed_; }

private:
    std::FILE* file_;
    std::string pending_;
    size_t limit_;
    bool failed_ = false;
};

}  // namespace zovrun
