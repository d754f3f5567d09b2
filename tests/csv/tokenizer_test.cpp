// The CSV tokenizer: one record from the front of some bytes, in both quote
// dialects, with the lines it spans and the line of each fault; and, for
// streaming readers, need_more for every cut of a record before its end.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "csv/tokenizer.h"

namespace {

using zovcsv::Parse;

constexpr uint64_t FIRST_LINE = 7;  // the line the bytes start on

struct Case {
    const char* what;
    bool strict;
    char delimiter;
    std::string_view bytes;  // a record and maybe more after it; parsed with at_end
    Parse parse;
    // For a record: its raw bytes, line end, fields, size and lines spanned.
    std::string_view raw;
    std::string_view line_end;
    std::vector<std::string_view> fields;
    size_t size;
    uint64_t lines;
    uint64_t error_line;  // for an error
};

const Case CASES[] = {
    {"plain fields", false, ',', "a,b,c\nnext", Parse::complete, "a,b,c", "\n", {"a", "b", "c"}, 6, 1, 0},
    {"empty fields", false, ',', ",,\r\n", Parse::complete, ",,", "\r\n", {"", "", ""}, 4, 1, 0},
    {"quoted fields", false, ',', "\"x,y\",\"say \"\"hi\"\"\",\"\"\r\nnext", Parse::complete,
     "\"x,y\",\"say \"\"hi\"\"\",\"\"", "\r\n", {"x,y", "say \"hi\"", ""}, 23, 1, 0},
    {"line ends inside quotes", false, ',', "\"1\n2\r\n3\r4\",z\rnext", Parse::complete, "\"1\n2\r\n3\r4\",z",
     "\r", {"1\n2\r\n3\r4", "z"}, 13, 4, 0},
    {"blank line", false, ',', "\nnext", Parse::complete, "", "\n", {""}, 1, 1, 0},
    {"lone CR", false, ',', "a\rb", Parse::complete, "a", "\r", {"a"}, 2, 1, 0},
    {"last record without a line end", false, ',', "a,\"b\"", Parse::complete, "a,\"b\"", "", {"a", "b"}, 5, 0, 0},
    {"other delimiter", false, ';', "a,b;\"c;d\"\n", Parse::complete, "a,b;\"c;d\"", "\n", {"a,b", "c;d"}, 10, 1, 0},
    {"quote inside an unquoted field is data", false, ',', "ab\"c\",d\n", Parse::complete, "ab\"c\",d", "\n",
     {"ab\"c\"", "d"}, 8, 1, 0},
    {"strict: doubled quotes inside quotes", true, ',', "\"a\"\"b\",c\n", Parse::complete, "\"a\"\"b\",c", "\n",
     {"a\"b", "c"}, 9, 1, 0},
    {"strict: quote inside an unquoted field", true, ',', "ab\"c\n", Parse::quote_in_unquoted_field, "", "", {}, 0, 0,
     FIRST_LINE},
    {"strict: on the record's second line", true, ',', "\"a\nb\",c\"d\n", Parse::quote_in_unquoted_field, "", "", {},
     0, 0, FIRST_LINE + 1},
    {"text after a closing quote", false, ',', "\"ab\"c\n", Parse::text_after_quote, "", "", {}, 0, 0, FIRST_LINE},
    {"text after a quote closed two lines on", false, ',', "x,\"a\r\nb\rc\" d", Parse::text_after_quote, "", "", {},
     0, 0, FIRST_LINE + 2},
    {"quote never closed", false, ',', "x,\"\n\nabc", Parse::unterminated_quote, "", "", {}, 0, 0, FIRST_LINE},
    {"quote opened on a later line, never closed", false, ',', "\"a\nb\",\"c", Parse::unterminated_quote, "", "", {},
     0, 0, FIRST_LINE + 1},
};

TEST(CsvTokenizer, OneRecordFromTheFront) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        zovcsv::Tokenizer tokenizer({.delimiter = c.delimiter, .strict_quotes = c.strict});
        zovcsv::Record record;
        ASSERT_EQ(tokenizer.parse(c.bytes, true, FIRST_LINE, &record), c.parse);
        if (c.parse != Parse::complete) {
            EXPECT_EQ(record.error_line, c.error_line);
            continue;
        }
        EXPECT_EQ(record.raw, c.raw);
        EXPECT_EQ(record.line_end, c.line_end);
        EXPECT_EQ(record.fields, c.fields);
        EXPECT_EQ(record.size, c.size);
        EXPECT_EQ(record.lines, c.lines);
    }
}

// A reader holding only part of a record asks for more, wherever the cut
// falls: inside a field, between a quote and its double, between CR and LF.
TEST(CsvTokenizer, ACutRecordNeedsMore) {
    for (const Case& c : CASES) {
        if (c.parse != Parse::complete || c.line_end.empty()) continue;
        SCOPED_TRACE(c.what);
        zovcsv::Tokenizer tokenizer({.delimiter = c.delimiter, .strict_quotes = c.strict});
        zovcsv::Record record;
        for (size_t cut = 1; cut < c.size; ++cut) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(tokenizer.parse(c.bytes.substr(0, cut), false, FIRST_LINE, &record), Parse::need_more);
        }
        // With the whole record, and even with nothing after it, it is complete.
        ASSERT_EQ(tokenizer.parse(c.bytes.substr(0, c.size), false, FIRST_LINE, &record),
                  c.line_end == "\r" ? Parse::need_more : Parse::complete);
        ASSERT_EQ(tokenizer.parse(c.bytes, false, FIRST_LINE, &record), Parse::complete);
        EXPECT_EQ(record.fields, c.fields);
        EXPECT_EQ(record.size, c.size);
    }
}

}  // namespace
