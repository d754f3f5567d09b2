/*
 * CsvReader pulls bytes from a FILE through a growable buffer and hands the unread bytes to the
 * tokenizer. read_line turns them into one record or an error, and next() applies the header,
 * blank-line and field-count rules on top. Without a header, blank lines before the first record
 * are held as runs and replayed through replay_held once the width is known. needs_quotes,
 * append_field and FieldQuoter decide and apply quoting, and CsvWriter buffers output, passes
 * writes too long for the free space to write_long and keeps the first failed write with its
 * errno.
 */
#include "runner/csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zovrun {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// True for a first field of a file that could begin a byte order mark.
bool could_begin_byte_order_mark(std::string_view value) {
    // A value shorter than the mark counts when it is a prefix of it; "ab" does not count.
    return value.size() >= BYTE_ORDER_MARK.size() ? value.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK
                                                  : BYTE_ORDER_MARK.substr(0, value.size()) == value;
}

}  // namespace

// The tokenizer gets only the delimiter; the header rule stays in next(). A buffer size of 0
// becomes 1.
CsvReader::CsvReader(std::FILE* file, CsvFormat format, size_t buffer_size)
    : file_(file),
      format_(format),
      tokenizer_(zovcsv::Dialect{.delimiter = format.delimiter}),
      buffer_(std::max<size_t>(buffer_size, 1)) {}

// Moves the unread bytes to the front of the buffer, or grows it when they
// fill it, and reads more after them. False when nothing more came.
bool CsvReader::refill() {
    if (eof_ || failed_) return false;
    // Unread bytes are moved to the front first; the buffer doubles only when unread bytes from
    // offset 0 fill it, so a record longer than the buffer grows it 1, 2, 4 and so on.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, filled_ - begin_);
        filled_ -= begin_;
        begin_ = 0;
    } else if (filled_ == buffer_.size()) {
        buffer_.resize(buffer_.size() * 2);
    }
    const size_t wanted = buffer_.size() - filled_;
    const size_t n = std::fread(buffer_.data() + filled_, 1, wanted, file_);
    filled_ += n;
    // A short read sets failed_ on a stream error and eof_ otherwise; true means at least one byte
    // arrived.
    if (n < wanted) (std::ferror(file_) ? failed_ : eof_) = true;
    return n > 0;
}

CsvReader::Status CsvReader::read_line() {
    if (!started_) {
        started_ = true;
        // refill may bring fewer bytes than asked, so it repeats until three bytes are in or input
        // ends.
        while (filled_ < BYTE_ORDER_MARK.size() && refill()) {
        }
        if (std::string_view(buffer_.data(), filled_).substr(0, 3) == BYTE_ORDER_MARK) {
            bom_ = true;
            begin_ = BYTE_ORDER_MARK.size();
            // The mark counts as consumed, so bytes_read stays a file offset.
            consumed_ = BYTE_ORDER_MARK.size();
        }
    }
    // The record's starting line is kept before line_ moves past it.
    record_line_ = line_;
    for (;;) {
        // Only when every buffered byte is used and no more can come: a clean end, or read_error
        // on a failed stream.
        if (begin_ == filled_ && (eof_ || failed_)) {
            record_.raw = {};
            record_.line_end = {};
            record_.fields.clear();
            if (!failed_) return Status::end;
            error_line_ = line_;
            return Status::read_error;
        }
        if (begin_ < filled_) {
            const std::string_view unread(buffer_.data() + begin_, filled_ - begin_);
            // eof_ tells the tokenizer whether an unterminated trailing record is final or may
            // still grow.
            switch (tokenizer_.parse(unread, eof_, line_, &record_)) {
            case zovcsv::Parse::complete:
                begin_ += record_.size;
                consumed_ += record_.size;
                line_ += record_.lines;
                return Status::record;
            case zovcsv::Parse::unterminated_quote:
                error_line_ = record_.error_line;
                return Status::unterminated_quote;
            // The reader's dialect takes a quote inside an unquoted field as
            // data, so the second never comes.
            case zovcsv::Parse::text_after_quote:
            case zovcsv::Parse::quote_in_unquoted_field:
                error_line_ = record_.error_line;
                return Status::text_after_quote;
            // need_more leaves the switch, reads more and parses the grown unread span again.
            case zovcsv::Parse::need_more: break;
            }
            // After a read error, a partial record still in the buffer is reported as read_error
            // rather than parsed.
            if (failed_) {
                error_line_ = line_;
                return Status::read_error;
            }
        }
        refill();
    }
}

CsvReader::Status CsvReader::next() {
    if (finished_) return final_;
    if (replaying_) return replay_held();
    for (;;) {
        const Status status = read_line();
        if (status != Status::record) {
            if (!held_.empty()) {
                // Blank lines and nothing else before this: one column.
                if (width_ == 0) width_ = 1;
                // The status that ended input waits until the held blank lines have been replayed.
                pending_ = status;
                return replay_held();
            }
            finished_ = true;
            final_ = status;
            return status;
        }
        if (record_.raw.empty()) {  // a blank line
            // Before the header, blank lines are reported as blank and do not set the width.
            if (format_.header && !header_seen_) return Status::blank;
            if (width_ == 0) {
                // The line of the first held blank, from which replayed lines are numbered.
                if (held_.empty()) held_line_ = record_line_;
                // The reader's buffer moves: the run keeps a literal.
                const std::string_view line_end = record_.line_end;
                const std::string_view end = line_end == "\n" ? "\n" : line_end == "\r\n" ? "\r\n" : "\r";
                // Consecutive blank lines with the same line end share one run: LF, LF, CR LF give
                // runs of 2 and 1.
                if (held_.empty() || held_.back().line_end != end) held_.push_back({end, 0});
                ++held_.back().count;
                continue;
            }
            // Once the width is known, a blank line in a one-column file is a record with one
            // empty field.
            return width_ == 1 ? Status::record : Status::blank;
        }
        if (format_.header && !header_seen_) {
            header_seen_ = true;
            width_ = record_.fields.size();
            return Status::header;
        }
        if (width_ == 0) {
            width_ = record_.fields.size();
            if (!held_.empty()) {
                // The first record itself is saved by replay_held and returned after the held
                // lines.
                pending_ = Status::record;
                return replay_held();
            }
        }
        // A field-count mismatch does not finish the reader; the next call goes on with the
        // following record.
        if (record_.fields.size() != width_) {
            error_line_ = record_line_;
            return Status::field_count;
        }
        return Status::record;
    }
}

// Reports the held blank lines one by one, then what followed them.
CsvReader::Status CsvReader::replay_held() {
    // The record that ended the hold is saved because replay overwrites record_; nothing is read
    // during replay, so the saved views into the buffer stay valid.
    if (!replaying_) {
        replaying_ = true;
        replay_at_ = 0;
        replayed_ = 0;
        pending_raw_ = record_.raw;
        pending_line_end_ = record_.line_end;
        pending_fields_.assign(record_.fields.begin(), record_.fields.end());
        pending_line_ = record_line_;
    }
    if (replay_at_ < held_.size()) {
        record_.raw = {};
        record_.line_end = held_[replay_at_].line_end;
        record_.fields.assign(1, std::string_view());
        // Replayed lines are numbered on from held_line_, one per line.
        record_line_ = held_line_++;
        if (++replayed_ == held_[replay_at_].count) {
            ++replay_at_;
            replayed_ = 0;
        }
        return width_ == 1 ? Status::record : Status::blank;
    }
    replaying_ = false;
    record_.raw = pending_raw_;
    record_.line_end = pending_line_end_;
    record_.fields.swap(pending_fields_);
    record_line_ = pending_line_;
    held_.clear();
    // The runs' memory is given back once replay is over.
    held_.shrink_to_fit();
    // A terminal status makes every later call answer it.
    if (pending_ != Status::record) {
        finished_ = true;
        final_ = pending_;
    }
    return pending_;
}

bool needs_quotes(std::string_view value, char delimiter) {
    for (char c : value) {
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

// Quotes inside are doubled: a"b becomes "a""b".
void append_field(std::string& out, std::string_view value, char delimiter) {
    if (!needs_quotes(value, delimiter)) {
        out.append(value);
        return;
    }
    out.push_back('"');
    for (char c : value) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

FieldQuoter::FieldQuoter(char delimiter) : delimiter_(delimiter) {
    for (int c = 0; c < 256; ++c) {
        // The delimiter is compared as unsigned char, so a delimiter above 0x7F marks its own
        // table entry.
        special_[c] = c == static_cast<unsigned char>(delimiter) || c == '"' || c == '\r' || c == '\n';
    }
}

void FieldQuoter::append(std::string& out, std::string_view value) const {
    if (needs_quotes(value)) {
        append_field(out, value, delimiter_);
    } else {
        out.append(value);
    }
}

CsvWriter::CsvWriter(std::FILE* file, char delimiter, size_t buffer_size)
    : file_(file), delimiter_(delimiter), quoter_(delimiter), buffer_(std::max<size_t>(buffer_size, 1)) {}

// at_start holds only before any byte has been buffered or handed to the file.
void CsvWriter::field(std::string_view value) {
    const bool at_start = used_ == 0 && written_ == 0;
    if (!quoter_.needs_quotes(value) && !(at_start && could_begin_byte_order_mark(value))) {
        write(value);
        return;
    }
    write("\"");
    // Each pass writes up to the next quote, then a doubled quote: x"y is written as x, "", y.
    for (;;) {
        const size_t quote = value.find('"');
        write(value.substr(0, quote));
        if (quote == std::string_view::npos) break;
        write("\"\"");
        value.remove_prefix(quote + 1);
    }
    write("\"");
}

// After a failure the buffered bytes are dropped but still counted in written_, so field() never
// again sees the start of the output.
bool CsvWriter::drain() {
    if (used_ > 0 && !failed_ && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        failed_ = true;
        error_ = errno;
    }
    written_ += used_;
    used_ = 0;
    return !failed_;
}

// Reached when bytes do not fit in the free space: the buffer is drained, then bytes are buffered
// if they fit whole, or written straight to the file.
void CsvWriter::write_long(std::string_view bytes) {
    if (!drain()) return;
    if (bytes.size() <= buffer_.size()) {
        std::memcpy(buffer_.data(), bytes.data(), bytes.size());
        used_ = bytes.size();
    } else {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            failed_ = true;
            error_ = errno;
        }
        written_ += bytes.size();
    }
}

bool CsvWriter::flush() {
    // The file is flushed only when the drain succeeded.
    if (drain() && std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
    }
    return !failed_;
}

}  // namespace zovrun
