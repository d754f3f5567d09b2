// Streaming CSV input and output for zovrun: a unit of its own (no module, no
// host), with the delimiter, the header mode and the buffer size chosen by the
// caller.
//
// Records are split by the project's CSV tokenizer (csv/tokenizer.h): RFC 4180
// with a chosen delimiter, lines ending in LF, CR LF or a lone CR. A quote
// inside an unquoted field is data.
//
// The reader keeps one record at a time, so memory does not grow with the
// file: its buffer grows only to hold the longest record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "csv/tokenizer.h"

namespace zovrun {

struct CsvFormat {
    // Any byte but a quote, CR or LF (valid_delimiter()).
    char delimiter = ',';
    // The first record that is not a blank line names the columns.
    bool header = true;
};

// True for a byte that can separate fields: anything but '"', '\r' and '\n'.
using zovcsv::valid_delimiter;

inline constexpr size_t CSV_BUFFER_SIZE = 1 << 17;

// Reads records, and applies the rules that need the file's width, the
// number of fields every record must have (the header's; without a header,
// the first record's):
// - A blank line (a line end and nothing before it) in a file one field wide
//   is a record with one empty field. In a wider file it is no record: it is
//   reported as blank, so that a copy can keep it in place. Blank lines before
//   the header are blank too. Without a header, blank lines before the first
//   record are counted (with their line ends, as runs of one kind) until its
//   width is known, then reported in order; when no record follows, they are
//   a file one field wide.
// - A record with another number of fields is reported as field_count.
class CsvReader {
public:
    enum class Status {
        header,              // the header record (header mode only)
        record,              // a record
        blank,               // a blank line that is no record (see above)
        end,                 // no more records
        unterminated_quote,  // the file ends inside a quoted field
        text_after_quote,    // a closing quote is followed by more text in its field
        field_count,         // a record whose field count is not width()
        read_error,          // the file could not be read
    };

    // Reads file (not owned) through a buffer of buffer_size bytes (at least
    // 1; it grows to hold a longer record). A UTF-8 byte order mark at the very
    // start is taken off and reported by bom(). format.delimiter must be valid.
    explicit CsvReader(std::FILE* file, CsvFormat format = {}, size_t buffer_size = CSV_BUFFER_SIZE);
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    // Reads the next record. After an error or end it keeps answering the same.
    Status next();

    // The line just read, valid until the next call: its bytes exactly as in
    // the file, without its line end; its line end ("\n", "\r\n", "\r", or ""
    // at the end of the file); its fields, with the quoting taken off (a blank
    // line has one empty field).
    std::string_view raw() const { return record_.raw; }
    std::string_view line_end() const { return record_.line_end; }
    size_t field_count() const { return record_.fields.size(); }
    std::string_view field(size_t i) const { return record_.fields[i]; }

    // Fields per record: the header's, or without a header the first
    // record's; 0 until that record is read.
    size_t width() const { return width_; }
    const CsvFormat& format() const { return format_; }

    // The line the record (or the failed one) starts on; for a failure inside
    // a record, the line where it was found. 1-based.
    uint64_t line() const { return record_line_; }
    uint64_t error_line() const { return error_line_; }
    bool bom() const { return bom_; }
    // Bytes of the file taken up by the records read so far (for progress).
    uint64_t bytes_read() const { return consumed_; }

private:
    Status read_line();
    bool refill();
    Status replay_held();

    std::FILE* file_;
    CsvFormat format_;
    zovcsv::Tokenizer tokenizer_;
    std::vector<char> buffer_;
    size_t begin_ = 0;       // the unread bytes are [begin_, filled_)
    size_t filled_ = 0;
    bool eof_ = false;
    bool failed_ = false;
    bool started_ = false;
    bool bom_ = false;
    Status final_ = Status::end;  // what every call answers after an end or error
    bool finished_ = false;

    zovcsv::Record record_;        // the line just read
    uint64_t line_ = 1;            // the line of the next byte
    uint64_t record_line_ = 0;
    uint64_t error_line_ = 0;
    uint64_t consumed_ = 0;

    size_t width_ = 0;
    bool header_seen_ = false;
    // Without a header: blank lines before the first record, as runs of one
    // line end each, and the line of the first; replayed once the width is
    // known. A file of a million blank lines holds one run.
    struct HeldRun {
        std::string_view line_end;  // a literal: "\n", "\r\n" or "\r"
        uint64_t count;
    };
    std::vector<HeldRun> held_;
    uint64_t held_line_ = 0;
    size_t replay_at_ = 0;         // the run being replayed
    uint64_t replayed_ = 0;        // lines of it replayed
    bool replaying_ = false;
    Status pending_ = Status::end;  // what follows the held lines
    std::string_view pending_raw_;
    std::string_view pending_line_end_;
    std::vector<std::string_view> pending_fields_;
    uint64_t pending_line_ = 0;
};

// True when value must be quoted as a field: it holds the delimiter, a quote,
// a CR or an LF.
bool needs_quotes(std::string_view value, char delimiter = ',');

// Appends value to out as one field, quoted when it needs it.
void append_field(std::string& out, std::string_view value, char delimiter = ',');

// The same for many fields with one delimiter: a table tells the bytes that
// need quotes.
class FieldQuoter {
public:
    explicit FieldQuoter(char delimiter);
    bool needs_quotes(std::string_view value) const {
        for (char c : value) {
            if (special_[static_cast<unsigned char>(c)]) return true;
        }
        return false;
    }
    void append(std::string& out, std::string_view value) const;
    char delimiter() const { return delimiter_; }

private:
    char delimiter_;
    bool special_[256];
};

// Buffered output to a FILE*. A failed write is kept: nothing more is
// written, flush() answers false and error() gives the errno.
class CsvWriter {
public:
    explicit CsvWriter(std::FILE* file, char delimiter = ',', size_t buffer_size = CSV_BUFFER_SIZE);
    CsvWriter(const CsvWriter&) = delete;
    CsvWriter& operator=(const CsvWriter&) = delete;

    // Bytes as they are: a record's raw bytes, a line end, a byte order mark.
    void write(std::string_view bytes) {
        if (bytes.size() <= buffer_.size() - used_) {
            if (!bytes.empty()) std::char_traits<char>::copy(buffer_.data() + used_, bytes.data(), bytes.size());
            used_ += bytes.size();
        } else {
            write_long(bytes);
        }
    }
    void delimiter() { write(std::string_view(&delimiter_, 1)); }
    // One field, quoted when it needs it. At the very start of the output it
    // is also quoted when it could begin a byte order mark (it starts with
    // one, or is a shorter start of one that the delimiter and the next field
    // may complete), which a reader would take off.
    void field(std::string_view value);
    const FieldQuoter& quoter() const { return quoter_; }

    // Writes what is buffered and flushes the file; false once any write failed.
    bool flush();
    bool failed() const { return failed_; }
    int error() const { return error_; }

private:
    void write_long(std::string_view bytes);
    bool drain();

    std::FILE* file_;
    char delimiter_;
    FieldQuoter quoter_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    uint64_t written_ = 0;  // bytes handed to the file so far
    bool failed_ = false;
    int error_ = 0;
};

}  // namespace zovrun
