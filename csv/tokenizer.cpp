#include "csv/tokenizer.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zovcsv {
namespace {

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

// Tokenizer::parse without the unescaping, for one dialect of quotes: the
// strict dialect's check stays out of the other's loop. escaped gets the
// fields holding doubled quotes.
template <bool StrictQuotes>
Parse split(std::string_view bytes, bool at_end, uint64_t line, char delimiter, Record* record,
            std::vector<size_t>* escaped_fields) {
    const char* const start = bytes.data();
    const char* const end = start + bytes.size();
    const char* p = start;
    const char* raw_end = nullptr;
    std::string_view line_end;
    uint64_t quoted_lines = 0;  // line ends inside its quoted fields
    std::vector<std::string_view>& fields = record->fields;
    fields.clear();
    escaped_fields->clear();
    const ByteFinder field_end(delimiter, '\n', '\r');
    const ByteFinder quoted_stop('"', '\n', '\r');
    for (;;) {  // one field per pass
        if (p < end && *p == '"') {
            const uint64_t opened = line + quoted_lines;
            const char* content = ++p;
            bool escaped = false;
            for (;;) {
                p = quoted_stop.find(p, end);
                if (p == end) {
                    if (!at_end) return Parse::need_more;
                    record->error_line = opened;
                    return Parse::unterminated_quote;
                }
                if (*p == '"') {
                    if (p + 1 == end && !at_end) return Parse::need_more;
                    if (p + 1 == end || p[1] != '"') break;
                    escaped = true;  // a doubled quote stands for one
                    p += 2;
                } else if (*p == '\n') {
                    ++quoted_lines;
                    ++p;
                } else {  // CR, alone or before LF
                    if (p + 1 == end && !at_end) return Parse::need_more;
                    ++quoted_lines;
                    p += p + 1 < end && p[1] == '\n' ? 2 : 1;
                }
            }
            fields.emplace_back(content, static_cast<size_t>(p - content));
            if (escaped) escaped_fields->push_back(fields.size() - 1);
            ++p;  // the closing quote
            if (p < end && *p != delimiter && *p != '\n' && *p != '\r') {
                record->error_line = line + quoted_lines;
                return Parse::text_after_quote;
            }
        } else {
            const char* begin = p;
            p = field_end.find(p, end);
            if (StrictQuotes && begin != p && std::memchr(begin, '"', static_cast<size_t>(p - begin))) {
                record->error_line = line + quoted_lines;
                return Parse::quote_in_unquoted_field;
            }
            fields.emplace_back(begin, static_cast<size_t>(p - begin));
        }

        if (p == end) {
            if (!at_end) return Parse::need_more;
            raw_end = p;
            break;
        }
        if (*p == delimiter) {
            ++p;
            continue;
        }
        raw_end = p;
        if (*p == '\n') {
            line_end = "\n";
            ++p;
        } else {
            if (p + 1 == end && !at_end) return Parse::need_more;
            if (p + 1 < end && p[1] == '\n') {
                line_end = "\r\n";
                p += 2;
            } else {
                line_end = "\r";
                ++p;
            }
        }
        break;
    }
    record->raw = std::string_view(start, static_cast<size_t>(raw_end - start));
    record->line_end = line_end;
    record->size = static_cast<size_t>(p - start);
    record->lines = quoted_lines + (line_end.empty() ? 0 : 1);
    return Parse::complete;
}

}  // namespace

Parse Tokenizer::parse(std::string_view bytes, bool at_end, uint64_t line, Record* record) {
    const char delimiter = dialect_.delimiter;
    const Parse parse = dialect_.strict_quotes ? split<true>(bytes, at_end, line, delimiter, record, &escaped_)
                                               : split<false>(bytes, at_end, line, delimiter, record, &escaped_);
    if (parse == Parse::complete && !escaped_.empty()) unescape(record);
    return parse;
}

// The values of fields with doubled quotes, which differ from their bytes.
// A value is never longer than its bytes, so the storage reserved up front
// never moves while the views are made.
void Tokenizer::unescape(Record* record) {
    size_t total = 0;
    for (size_t index : escaped_) total += record->fields[index].size();
    unescaped_.clear();
    unescaped_.reserve(total);
    for (size_t index : escaped_) {
        const std::string_view bytes = record->fields[index];
        const size_t begin = unescaped_.size();
        for (size_t i = 0; i < bytes.size(); ++i) {
            unescaped_.push_back(bytes[i]);
            if (bytes[i] == '"') ++i;  // the second quote of a pair
        }
        record->fields[index] = std::string_view(unescaped_.data() + begin, unescaped_.size() - begin);
    }
}

}  // namespace zovcsv
