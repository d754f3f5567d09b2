// The project's one CSV tokenizer: splits bytes in memory into one record's
// fields. Every CSV reader is built on it (zovrun's streaming reader, the
// reference host's data files); what a reader does around a record (a byte
// order mark, blank lines, a header, the number of fields, its error texts)
// is the reader's own.
//
// Records follow RFC 4180 with a chosen delimiter: fields are separated by the
// delimiter, a field may be quoted, a quote inside a quoted field is doubled,
// and a quoted field may hold delimiters and line ends. Lines end in LF, CR LF
// or a lone CR, and each of the three counts as one line wherever it stands,
// inside a quoted field too. A quote inside an unquoted field is data, or an
// error in the strict dialect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zovcsv {

// True for a byte that can separate fields: anything but '"', '\r' and '\n'.
constexpr bool valid_delimiter(char delimiter) { return delimiter != '"' && delimiter != '\r' && delimiter != '\n'; }

struct Dialect {
    char delimiter = ',';  // valid_delimiter()
    // A quote inside an unquoted field is an error (quote_in_unquoted_field)
    // rather than data.
    bool strict_quotes = false;
};

enum class Parse {
    complete,                 // a record
    need_more,                // the bytes end before the record does
    unterminated_quote,       // the bytes end inside a quoted field
    text_after_quote,         // a closing quote is followed by more text in its field
    quote_in_unquoted_field,  // strict dialect only
};

// One record as parse() found it.
struct Record {
    // The record's bytes exactly as given, without its line end; its line end
    // ("\n", "\r\n", "\r", or "" where the bytes end); its fields with the
    // quoting taken off. A blank line (a line end and nothing before it) has
    // an empty raw and one empty field. The views point into the bytes given
    // to parse() or, for a field with doubled quotes, into the tokenizer: they
    // last until the next parse() and while those bytes stay in place.
    std::string_view raw;
    std::string_view line_end;
    std::vector<std::string_view> fields;
    size_t size = 0;        // bytes of the record with its line end
    uint64_t lines = 0;     // line ends it spans, its own included
    uint64_t error_line = 0;  // for a failed parse, the line of the fault
};

class Tokenizer {
public:
    explicit Tokenizer(Dialect dialect = {}) : dialect_(dialect) {}

    // Parses the record at the start of bytes (not empty), whose first byte
    // is on line `line`. When the bytes end before the record does, need_more
    // unless at_end says no more will come: then the end of the bytes ends
    // the record (or is an unterminated quote). A need_more can be answered by
    // calling again with the same record's bytes and more after them.
    // record->fields is reused, so a reader keeps its capacity from record to
    // record; record is complete only for Parse::complete, and error_line is
    // set only for an error.
    Parse parse(std::string_view bytes, bool at_end, uint64_t line, Record* record);

    const Dialect& dialect() const { return dialect_; }

private:
    void unescape(Record* record);

    Dialect dialect_;
    std::vector<size_t> escaped_;  // fields holding doubled quotes
    std::string unescaped_;        // their values, end to end
};

}  // namespace zovcsv
