#include "runner/csv.h"

#include <algorithm>
#include <cstring>

namespace zovrun {

CsvReader::CsvReader(std::FILE* file, size_t buffer_size)
    : file_(file), buffer_(buffer_size < 4 ? 4 : buffer_size) {}

// The first bytes are read whole so that a byte order mark can be seen.
void CsvReader::start() {
    started_ = true;
    while (filled_ < 3) {
        size_t n = std::fread(buffer_.data() + filled_, 1, buffer_.size() - filled_, file_);
        if (n == 0) {
            (std::ferror(file_) ? error_ : eof_) = true;
            break;
        }
        filled_ += n;
    }
    if (filled_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) {
        bom_ = true;
        position_ = 3;
    }
}

bool CsvReader::fill() {
    if (eof_ || error_) return false;
    filled_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    position_ = 0;
    if (filled_ == 0) {
        if (std::ferror(file_)) {
            error_ = true;
        } else {
            eof_ = true;
        }
        return false;
    }
    return true;
}


std::string_view CsvReader::field(size_t i) const {
    size_t begin = i == 0 ? 0 : field_ends_[i - 1];
    return std::string_view(values_).substr(begin, field_ends_[i] - begin);
}

// The delimiter at the reading position, taken: a comma, a line end (LF, CR LF
// or a lone CR), the end of the file; or anything else, left in place.
CsvReader::Delimiter CsvReader::take_delimiter() {
    if (!available()) return Delimiter::file_end;
    char c = buffer_[position_];
    if (c == ',') {
        ++position_;
        return Delimiter::comma;
    }
    if (c == '\n') {
        ++position_;
        line_end_ = "\n";
        return Delimiter::line_end;
    }
    if (c != '\r') return Delimiter::other;
    ++position_;
    if (available() && buffer_[position_] == '\n') {
        ++position_;
        line_end_ = "\r\n";
    } else {
        line_end_ = "\r";
    }
    return Delimiter::line_end;
}

CsvReader::Status CsvReader::next() {
    if (!started_) start();
    raw_.clear();
    values_.clear();
    field_ends_.clear();
    line_end_ = {};
    record_line_ = line_;
    if (!available()) return error_ ? Status::read_error : Status::end;

    for (;;) {  // one field per pass
        Delimiter delimiter;
        if (available() && buffer_[position_] == '"') {
            ++position_;
            raw_.push_back('"');
            const uint64_t opened = line_;
            for (;;) {
                if (!available()) {
                    error_line_ = opened;
                    return error_ ? Status::read_error : Status::unterminated_quote;
                }
                const char* begin = buffer_.data() + position_;
                const char* end = buffer_.data() + filled_;
                const char* quote = static_cast<const char*>(std::memchr(begin, '"', static_cast<size_t>(end - begin)));
                const char* stop = quote != nullptr ? quote : end;
                line_ += static_cast<uint64_t>(std::count(begin, stop, '\n'));
                raw_.append(begin, stop);
                values_.append(begin, stop);
                position_ = static_cast<size_t>(stop - buffer_.data());
                if (quote == nullptr) continue;
                ++position_;
                raw_.push_back('"');
                if (!available() || buffer_[position_] != '"') break;
                ++position_;  // a doubled quote stands for one
                raw_.push_back('"');
                values_.push_back('"');
            }
            delimiter = take_delimiter();
            if (delimiter == Delimiter::other) {
                error_line_ = line_;
                return Status::text_after_quote;
            }
        } else {
            while (available()) {
                const char* begin = buffer_.data() + position_;
                const char* end = buffer_.data() + filled_;
                const char* stop = begin;
                while (stop < end && *stop != ',' && *stop != '\n' && *stop != '\r') ++stop;
                raw_.append(begin, stop);
                values_.append(begin, stop);
                position_ = static_cast<size_t>(stop - buffer_.data());
                if (stop != end) break;
            }
            delimiter = take_delimiter();
        }
        field_ends_.push_back(values_.size());

        switch (delimiter) {
        case Delimiter::comma:
            raw_.push_back(',');
            continue;
        case Delimiter::line_end:
            ++line_;
            return Status::record;
        default:
            if (error_) {
                error_line_ = line_;
                return Status::read_error;
            }
            return Status::record;
        }
    }
}

void append_field(std::string& out, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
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

Output::Output(std::FILE* file, size_t buffer_size) : file_(file), limit_(buffer_size) {
    pending_.reserve(buffer_size + 4096);
}

bool Output::flush() {
    if (!pending_.empty() && !failed_) {
        failed_ = std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size();
    }
    pending_.clear();
    if (!failed_ && std::fflush(file_) != 0) failed_ = true;
    return !failed_;
}

}  // namespace zovrun
