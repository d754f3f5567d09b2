// zovrun's CSV reader and writer with any bytes, any delimiter, both header
// modes and buffer sizes the fuzzer chooses (so that record, field and quote
// boundaries fall anywhere in the reader's buffer).
//
// The reader is checked against a plain model that reads the whole text byte
// by byte: each record's status, raw bytes, line end, fields and line, and for
// malformed input the error and the line it names. Then every record read is
// written back with the writer (another delimiter-aware buffer size) and the
// written text must read back to the same records.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runner/csv.h"

namespace {

using zovfuzz::printable;
using Status = zovrun::CsvReader::Status;

const char* status_name(Status status) {
    switch (status) {
    case Status::header: return "header";
    case Status::record: return "record";
    case Status::blank: return "blank";
    case Status::end: return "end";
    case Status::unterminated_quote: return "unterminated_quote";
    case Status::text_after_quote: return "text_after_quote";
    case Status::field_count: return "field_count";
    case Status::read_error: return "read_error";
    }
    return "?";
}

// One answer of next(), as the reader reports it.
struct Event {
    Status status = Status::end;
    std::string raw;
    std::string line_end;
    std::vector<std::string> fields;
    uint64_t line = 0;  // line(), or for an error error_line()
};

std::string shown(const Event& e) {
    std::string out = std::string(status_name(e.status)) + " line " + std::to_string(e.line) + " raw " +
                      printable(e.raw) + " end " + printable(e.line_end) + " fields";
    for (const std::string& f : e.fields) out += " " + printable(f);
    return out;
}

// ---------------------------------------------------------------- the model

// A line of the text as the format splits it: a record's bytes up to its line
// end (quoted line ends inside), or the error that stops the reading.
struct Line {
    Status status = Status::record;  // record, unterminated_quote or text_after_quote
    std::string raw;
    std::string line_end;
    std::vector<std::string> fields;
    uint64_t line = 0;        // where the record starts
    uint64_t error_line = 0;  // where the fault is
    uint64_t lines = 0;       // line ends it spans, its own included
};

// The length of the line end at text[i] (CR LF, CR or LF), 0 for none.
size_t line_end_at(std::string_view text, size_t i) {
    if (i >= text.size()) return 0;
    if (text[i] == '\n') return 1;
    if (text[i] == '\r') return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    return 0;
}

// Splits text (the byte order mark taken off) into lines, stopping at the
// first malformed one.
std::vector<Line> model_lines(std::string_view text, char delimiter) {
    std::vector<Line> lines;
    size_t i = 0;
    uint64_t line = 1;
    while (i < text.size()) {
        Line l;
        l.line = line;
        const size_t start = i;
        uint64_t here = line;  // the line of text[i]
        bool done = false;
        while (!done) {
            std::string field;
            if (i < text.size() && text[i] == '"') {
                const uint64_t opened = here;
                ++i;
                for (;;) {
                    if (i == text.size()) {
                        l.status = Status::unterminated_quote;
                        l.error_line = opened;
                        lines.push_back(l);
                        return lines;
                    }
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            field += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (const size_t n = line_end_at(text, i)) {
                        field.append(text.substr(i, n));
                        i += n;
                        ++here;
                        continue;
                    }
                    field += text[i++];
                }
                if (i < text.size() && text[i] != delimiter && line_end_at(text, i) == 0) {
                    l.status = Status::text_after_quote;
                    l.error_line = here;
                    lines.push_back(l);
                    return lines;
                }
            } else {
                while (i < text.size() && text[i] != delimiter && line_end_at(text, i) == 0) field += text[i++];
            }
            l.fields.push_back(field);
            if (i < text.size() && text[i] == delimiter) {
                ++i;
                continue;
            }
            l.raw.assign(text.substr(start, i - start));
            const size_t n = line_end_at(text, i);
            l.line_end.assign(text.substr(i, n));
            i += n;
            done = true;
        }
        l.lines = here - line + (l.line_end.empty() ? 0 : 1);
        line += l.lines;
        lines.push_back(l);
    }
    return lines;
}

// What next() answers, in order, up to and including the first end or error.
std::vector<Event> model_events(std::string_view text, const zovrun::CsvFormat& format) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::vector<Line> lines = model_lines(text, format.delimiter);
    std::vector<Event> events;
    size_t width = 0;
    bool header_seen = false;
    std::vector<const Line*> held;  // blank lines before the first record, no header

    const auto event_of = [](const Line& l, Status status) {
        return Event{status, l.raw, l.line_end, l.fields, l.line};
    };
    const auto blank = [&](const Line& l) {
        // A blank line is one empty field; a record only in a file one field wide.
        events.push_back(Event{width == 1 ? Status::record : Status::blank, "", l.line_end, {""}, l.line});
    };
    const auto release_held = [&] {
        for (const Line* l : held) blank(*l);
        held.clear();
    };

    for (const Line& l : lines) {
        if (l.status != Status::record) {
            if (!held.empty()) {
                width = 1;
                release_held();
            }
            events.push_back(Event{l.status, "", "", {}, l.error_line});
            return events;
        }
        if (l.raw.empty()) {
            if (format.header && !header_seen) {
                events.push_back(Event{Status::blank, "", l.line_end, {""}, l.line});
            } else if (width == 0) {
                held.push_back(&l);
            } else {
                blank(l);
            }
            continue;
        }
        if (format.header && !header_seen) {
            header_seen = true;
            width = l.fields.size();
            events.push_back(event_of(l, Status::header));
            continue;
        }
        if (width == 0) {
            width = l.fields.size();
            release_held();
        }
        if (l.fields.size() != width) {
            events.push_back(Event{Status::field_count, "", "", {}, l.line});
            return events;
        }
        events.push_back(event_of(l, Status::record));
    }
    if (!held.empty()) {
        width = 1;
        release_held();
    }
    events.push_back(Event{Status::end, "", "", {}, 0});
    return events;
}

// ---------------------------------------------------------------- the reader

std::FILE* open_bytes(const std::string& bytes) {
    // fmemopen refuses an empty buffer on some systems.
    std::FILE* file = bytes.empty() ? std::fopen("/dev/null", "rb")
                                    : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (file == nullptr) std::abort();
    return file;
}

bool is_error(Status status) {
    return status == Status::unterminated_quote || status == Status::text_after_quote ||
           status == Status::field_count || status == Status::read_error;
}

// Reads bytes with the reader: every answer up to and including the first end
// or error. bom: whether it took off a byte order mark.
std::vector<Event> read_events(const std::string& bytes, const zovrun::CsvFormat& format, size_t buffer_size,
                               bool* bom) {
    std::FILE* file = open_bytes(bytes);
    std::vector<Event> events;
    {
        zovrun::CsvReader reader(file, format, buffer_size);
        for (;;) {
            Event e;
            e.status = reader.next();
            if (e.status == Status::end) {
                events.push_back(e);
                break;
            }
            if (is_error(e.status)) {
                e.line = reader.error_line();
                events.push_back(e);
                // An end or a malformed quote is final: the reader keeps answering it.
                if (e.status != Status::field_count) {
                    ZOV_FUZZ_CHECK(reader.next() == e.status, std::string("after ") + status_name(e.status));
                }
                break;
            }
            e.raw.assign(reader.raw());
            e.line_end.assign(reader.line_end());
            for (size_t i = 0; i < reader.field_count(); ++i) e.fields.emplace_back(reader.field(i));
            e.line = reader.line();
            events.push_back(std::move(e));
        }
        if (events.back().status == Status::end) ZOV_FUZZ_CHECK(reader.next() == Status::end, "after the end");
        *bom = reader.bom();
    }
    std::fclose(file);
    return events;
}

void check_same(const std::vector<Event>& got, const std::vector<Event>& want, const std::string& what) {
    for (size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
        ZOV_FUZZ_CHECK(i < got.size() && i < want.size() && got[i].status == want[i].status &&
                           got[i].raw == want[i].raw && got[i].line_end == want[i].line_end &&
                           got[i].fields == want[i].fields && got[i].line == want[i].line,
                       what + ": answer " + std::to_string(i + 1) + " is " +
                           (i < got.size() ? shown(got[i]) : "missing") + ", expected " +
                           (i < want.size() ? shown(want[i]) : "none"));
    }
}

// ---------------------------------------------------------------- the writer

// Writes the header and the records of events, each field through the
// writer, and returns the text. A record of one empty field is written as a
// quoted empty field: written as nothing it would be a blank line. With bom
// the text starts with a byte order mark, as zovrun's output does when its
// input has one.
std::string write_records(const std::vector<Event>& events, char delimiter, size_t buffer_size,
                          std::string_view line_end, bool bom) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    if (file == nullptr) std::abort();
    {
        zovrun::CsvWriter writer(file, delimiter, buffer_size);
        if (bom) writer.write("\xEF\xBB\xBF");
        for (const Event& e : events) {
            if (e.status != Status::header && e.status != Status::record) continue;
            if (e.fields.size() == 1 && e.fields[0].empty()) {
                writer.write("\"\"");
            } else {
                for (size_t i = 0; i < e.fields.size(); ++i) {
                    if (i != 0) writer.delimiter();
                    writer.field(e.fields[i]);
                }
            }
            writer.write(line_end);
        }
        ZOV_FUZZ_CHECK(writer.flush() && !writer.failed(), "the writer failed");
    }
    std::fclose(file);
    std::string written(text, size);
    std::free(text);
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    zovrun::CsvFormat format;
    const char delimiter = static_cast<char>(in.ConsumeIntegral<uint8_t>());
    ZOV_FUZZ_CHECK(zovrun::valid_delimiter(delimiter) == (delimiter != '"' && delimiter != '\r' && delimiter != '\n'),
                   "valid_delimiter(" + printable(reinterpret_cast<const uint8_t*>(&delimiter), 1) + ")");
    // The bytes that cannot separate fields stand for the comma.
    format.delimiter = zovrun::valid_delimiter(delimiter) ? delimiter : ',';
    format.header = in.ConsumeBool();
    const auto buffer_size = [&in] {
        return in.ConsumeBool() ? in.ConsumeIntegralInRange<size_t>(1, 16) : in.ConsumeIntegralInRange<size_t>(1, 4096);
    };
    const size_t read_buffer = buffer_size();
    const size_t write_buffer = buffer_size();
    const size_t reread_buffer = buffer_size();
    const std::string_view line_end = in.ConsumeBool() ? "\n" : "\r\n";
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const auto what = [&](const char* step) {
        return std::string(step) + " of " + printable(bytes) + ", delimiter " +
               printable(reinterpret_cast<const uint8_t*>(&format.delimiter), 1) +
               (format.header ? ", header" : ", no header") + ", buffer " + std::to_string(read_buffer);
    };

    bool bom = false;
    const std::vector<Event> got = read_events(bytes, format, read_buffer, &bom);
    check_same(got, model_events(bytes, format), what("reading"));
    ZOV_FUZZ_CHECK(bom == (std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF"), what("byte order mark"));

    // What the writer writes reads back to the same records. Blank lines are
    // not written; without a header, a file of blank lines only has nothing
    // to write back.
    std::vector<Event> records;
    for (const Event& e : got) {
        if (e.status == Status::header || e.status == Status::record) records.push_back(e);
    }
    // A byte order mark in front when the input had one, as zovrun writes.
    const bool write_bom = bom;
    const std::string written = write_records(records, format.delimiter, write_buffer, line_end, write_bom);
    bool written_bom = false;
    const std::vector<Event> again = read_events(written, format, reread_buffer, &written_bom);
    ZOV_FUZZ_CHECK(written_bom == write_bom, what("writing"));
    ZOV_FUZZ_CHECK(!again.empty() && again.back().status == Status::end,
                   what("reading back") + ": " + shown(again.back()) + " in " + printable(written));
    std::vector<Event> back;
    for (const Event& e : again) {
        if (e.status == Status::header || e.status == Status::record) back.push_back(e);
    }
    ZOV_FUZZ_CHECK(back.size() == records.size(), what("reading back") + ": " + std::to_string(back.size()) +
                                                       " records, expected " + std::to_string(records.size()) +
                                                       " in " + printable(written));
    for (size_t i = 0; i < back.size(); ++i) {
        ZOV_FUZZ_CHECK(back[i].status == records[i].status && back[i].fields == records[i].fields,
                       what("reading back") + ": " + shown(back[i]) + " instead of " + shown(records[i]) + " in " +
                           printable(written));
    }
    return 0;
}
