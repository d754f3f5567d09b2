#include "runner/csv.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zovrun {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Finds the first byte in [p, end) that is one of three, sixteen bytes at a
// time where SSE2 is there (every x86-64). Made once per record, so that the
// three stay in registers while its fields are scanned.
class ByteFinder {
public:
    ByteFinder(char a, char b, char c)
        : a_(a), b_(b), c_(c)
#if defined(__SSE2__)
          ,
          want_a_(_mm_set1_epi8(a)), want_b_(_mm_set1_epi8(b)), want_c_(_mm_set1_epi8(c))
#endif
    {
    }

    // The first of the three at or after p, or end.
    [[gnu::always_inline]] inline const char* find(const char* p, const char* end) const {
#if defined(__SSE2__)
        for (; end - p >= 16; p += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hits = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, want_a_), _mm_cmpeq_epi8(bytes, want_b_)),
                _mm_cmpeq_epi8(bytes, want_c_));
            if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
                return p + __builtin_ctz(static_cast<unsigned>(mask));
            }
        }
#endif
        while (p < end && *p != a_ && *p != b_ && *p != c_) ++p;
        return p;
    }

private:
    char a_, b_, c_;
#if defined(__SSE2__)
    __m128i want_a_, want_b_, want_c_;
#endif
};

// True for a first field of a file that could begin a byte order mark.
bool could_begin_byte_order_mark(std::string_view value) {
    return value.size() >= BYTE_ORDER_MARK.size() ? value.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK
                                                  : BYTE_ORDER_MARK.substr(0, value.size()) == value;
}

}  // namespace

bool valid_delimiter(char delimiter) { return delimiter != '"' && delimiter != '\r' && delimiter != '\n'; }

CsvReader::CsvReader(std::FILE* file, CsvFormat format, size_t buffer_size)
    : file_(file), format_(format), buffer_(std::max<size_t>(buffer_size, 1)) {}

// Moves the unread bytes to the front of the buffer, or grows it when they
// fill it, and reads more after them. False when nothing more came.
bool CsvReader::refill() {
    if (eof_ || failed_) return false;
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
    if (n < wanted) (std::ferror(file_) ? failed_ : eof_) = true;
    return n > 0;
}

// Parses the record at begin_. When the bytes end before it does, need_more,
// unless at_end says no more will come: then the end of the bytes ends the
// record. Leaves begin_ and line_ alone, so a parse can start again after a
// refill.
CsvReader::Parse CsvReader::parse(bool at_end) {
    const char* const start = buffer_.data() + begin_;
    const char* const end = buffer_.data() + filled_;
    const char* p = start;
    const char* raw_end = nullptr;
    fields_.clear();
    escaped_.clear();
    quoted_lines_ = 0;
    const ByteFinder field_end(format_.delimiter, '\n', '\r');
    const ByteFinder quoted_stop('"', '\n', '\r');
    for (;;) {  // one field per pass
        if (p < end && *p == '"') {
            const uint64_t opened = line_ + quoted_lines_;
            const char* content = ++p;
            bool escaped = false;
            for (;;) {
                p = quoted_stop.find(p, end);
                if (p == end) {
                    if (!at_end) return Parse::need_more;
                    error_line_ = opened;
                    return Parse::unterminated_quote;
                }
                if (*p == '"') {
                    if (p + 1 == end && !at_end) return Parse::need_more;
                    if (p + 1 == end || p[1] != '"') break;
                    escaped = true;  // a doubled quote stands for one
                    p += 2;
                } else if (*p == '\n') {
                    ++quoted_lines_;
                    ++p;
                } else {  // CR, alone or before LF
                    if (p + 1 == end && !at_end) return Parse::need_more;
                    ++quoted_lines_;
                    p += p + 1 < end && p[1] == '\n' ? 2 : 1;
                }
            }
            fields_.emplace_back(content, static_cast<size_t>(p - content));
            if (escaped) escaped_.push_back(fields_.size() - 1);
            ++p;  // the closing quote
            if (p < end && *p != format_.delimiter && *p != '\n' && *p != '\r') {
                error_line_ = line_ + quoted_lines_;
                return Parse::text_after_quote;
            }
        } else {
            const char* begin = p;
            p = field_end.find(p, end);
            fields_.emplace_back(begin, static_cast<size_t>(p - begin));
        }

        if (p == end) {
            if (!at_end) return Parse::need_more;
            raw_end = p;
            line_end_ = {};
            break;
        }
        if (*p == format_.delimiter) {
            ++p;
            continue;
        }
        raw_end = p;
        if (*p == '\n') {
            line_end_ = "\n";
            ++p;
        } else {
            if (p + 1 == end && !at_end) return Parse::need_more;
            if (p + 1 < end && p[1] == '\n') {
                line_end_ = "\r\n";
                p += 2;
            } else {
                line_end_ = "\r";
                ++p;
            }
        }
        break;
    }
    raw_ = std::string_view(start, static_cast<size_t>(raw_end - start));
    record_size_ = static_cast<size_t>(p - start);
    return Parse::complete;
}

// The values of fields with doubled quotes, which differ from their bytes.
// A value is never longer than its bytes, so the storage reserved up front
// never moves while the views are made.
void CsvReader::unescape_fields() {
    if (escaped_.empty()) return;
    size_t total = 0;
    for (size_t index : escaped_) total += fields_[index].size();
    unescaped_.clear();
    unescaped_.reserve(total);
    for (size_t index : escaped_) {
        const std::string_view bytes = fields_[index];
        const size_t begin = unescaped_.size();
        for (size_t i = 0; i < bytes.size(); ++i) {
            unescaped_.push_back(bytes[i]);
            if (bytes[i] == '"') ++i;  // the second quote of a pair
        }
        fields_[index] = std::string_view(unescaped_.data() + begin, unescaped_.size() - begin);
    }
}

CsvReader::Status CsvReader::read_line() {
    if (!started_) {
        started_ = true;
        while (filled_ < BYTE_ORDER_MARK.size() && refill()) {
        }
        if (std::string_view(buffer_.data(), filled_).substr(0, 3) == BYTE_ORDER_MARK) {
            bom_ = true;
            begin_ = BYTE_ORDER_MARK.size();
            consumed_ = BYTE_ORDER_MARK.size();
        }
    }
    record_line_ = line_;
    for (;;) {
        if (begin_ == filled_ && (eof_ || failed_)) {
            raw_ = {};
            line_end_ = {};
            fields_.clear();
            if (!failed_) return Status::end;
            error_line_ = line_;
            return Status::read_error;
        }
        if (begin_ < filled_) {
            switch (parse(eof_)) {
            case Parse::complete:
                begin_ += record_size_;
                consumed_ += record_size_;
                line_ += quoted_lines_ + (line_end_.empty() ? 0 : 1);
                return Status::record;
            case Parse::unterminated_quote: return Status::unterminated_quote;
            case Parse::text_after_quote: return Status::text_after_quote;
            case Parse::need_more: break;
            }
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
                pending_ = status;
                return replay_held();
            }
            finished_ = true;
            final_ = status;
            return status;
        }
        if (raw_.empty()) {  // a blank line
            if (format_.header && !header_seen_) return Status::blank;
            if (width_ == 0) {
                if (held_.empty()) held_line_ = record_line_;
                held_ += line_end_;
                continue;
            }
            return width_ == 1 ? Status::record : Status::blank;
        }
        unescape_fields();
        if (format_.header && !header_seen_) {
            header_seen_ = true;
            width_ = fields_.size();
            return Status::header;
        }
        if (width_ == 0) {
            width_ = fields_.size();
            if (!held_.empty()) {
                pending_ = Status::record;
                return replay_held();
            }
        }
        if (fields_.size() != width_) {
            error_line_ = record_line_;
            return Status::field_count;
        }
        return Status::record;
    }
}

// Reports the held blank lines one by one, then what followed them.
CsvReader::Status CsvReader::replay_held() {
    if (!replaying_) {
        replaying_ = true;
        replay_at_ = 0;
        pending_raw_ = raw_;
        pending_line_end_ = line_end_;
        pending_fields_.assign(fields_.begin(), fields_.end());
        pending_line_ = record_line_;
    }
    if (replay_at_ < held_.size()) {
        const size_t n = held_[replay_at_] == '\r' && replay_at_ + 1 < held_.size() && held_[replay_at_ + 1] == '\n'
                             ? 2
                             : 1;
        raw_ = {};
        line_end_ = std::string_view(held_).substr(replay_at_, n);
        fields_.assign(1, std::string_view());
        record_line_ = held_line_++;
        replay_at_ += n;
        return width_ == 1 ? Status::record : Status::blank;
    }
    replaying_ = false;
    raw_ = pending_raw_;
    line_end_ = pending_line_end_;
    fields_.swap(pending_fields_);
    record_line_ = pending_line_;
    held_.clear();
    held_.shrink_to_fit();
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

void CsvWriter::field(std::string_view value) {
    const bool at_start = used_ == 0 && written_ == 0;
    if (!quoter_.needs_quotes(value) && !(at_start && could_begin_byte_order_mark(value))) {
        write(value);
        return;
    }
    write("\"");
    for (;;) {
        const size_t quote = value.find('"');
        write(value.substr(0, quote));
        if (quote == std::string_view::npos) break;
        write("\"\"");
        value.remove_prefix(quote + 1);
    }
    write("\"");
}

bool CsvWriter::drain() {
    if (used_ > 0 && !failed_ && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        failed_ = true;
        error_ = errno;
    }
    written_ += used_;
    used_ = 0;
    return !failed_;
}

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
    if (drain() && std::fflush(file_) != 0) {
        failed_ = true;
        error_ = errno;
    }
    return !failed_;
}

}  // namespace zovrun
