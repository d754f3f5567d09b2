// zovrun's CSV reader and writer, through buffers of many sizes so that every
// quote, CR LF pair and field meets a buffer boundary somewhere, with other
// delimiters and without a header; and its field conversions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runner/csv.h"
#include "runner/fields.h"

namespace {

namespace fs = std::filesystem;
using zovrun::CsvFormat;
using zovrun::CsvReader;
using Status = CsvReader::Status;

struct Line {
    Status status;
    std::string raw;
    std::string line_end;
    std::vector<std::string> fields;
    uint64_t line;
};

struct Reading {
    std::vector<Line> lines;  // every header, record, blank and field_count line
    Status last;              // the status that ended the reading
    uint64_t error_line = 0;
    bool bom = false;
    uint64_t bytes_read = 0;
};

// Reads text whole in format with a buffer of buffer_size bytes.
Reading read_all(const std::string& text, CsvFormat format, size_t buffer_size) {
    fs::path path = fs::temp_directory_path() / "zovrun_csv_reader_test.csv";
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    Reading reading;
    {
        CsvReader reader(file, format, buffer_size);
        for (;;) {
            Status status = reader.next();
            if (status != Status::header && status != Status::record && status != Status::blank &&
                status != Status::field_count) {
                reading.last = status;
                reading.error_line = reader.error_line();
                EXPECT_EQ(reader.next(), status) << "an end or error is final";
                break;
            }
            Line line{status, std::string(reader.raw()), std::string(reader.line_end()), {}, reader.line()};
            for (size_t i = 0; i < reader.field_count(); ++i) line.fields.emplace_back(reader.field(i));
            reading.lines.push_back(line);
        }
        reading.bom = reader.bom();
        reading.bytes_read = reader.bytes_read();
    }
    std::fclose(file);
    fs::remove(path);
    return reading;
}

const size_t BUFFER_SIZES[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 16, 64, 1 << 17};

std::string describe(const std::string& text, size_t buffer_size) {
    std::string shown;
    for (char c : text) shown += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return "\"" + shown + "\", buffer " + std::to_string(buffer_size);
}

constexpr CsvFormat COMMA = {',', true};
constexpr CsvFormat SEMICOLON = {';', true};
constexpr CsvFormat TAB_NO_HEADER = {'\t', false};
constexpr CsvFormat BAR_NO_HEADER = {'|', false};
constexpr CsvFormat COMMA_NO_HEADER = {',', false};

// Each case's lines come out the same through every buffer size, so every
// quote, CR LF pair and field meets a buffer boundary somewhere.
TEST(CsvReader, ReadsLinesTheSameThroughEveryBufferSize) {
    struct Case {
        CsvFormat format;
        std::string text;
        std::vector<Line> lines;
        bool bom;
    };
    const Case cases[] = {
        // Quoting, line ends of every kind, a blank line kept in place in a
        // wider file, a last line without its line end.
        {COMMA,
         "\xEF\xBB\xBFid,\"zip, code\",note\r\n"
         "1,\"12345\",\"say \"\"hi\"\"\"\r\n"
         "2,,\"two\r\nlines\"\n"
         "\n"
         "3,a\"b,\"\"\r"
         "4,\"\"\"\",\n"
         "5,last,row",
         {
             {Status::header, "id,\"zip, code\",note", "\r\n", {"id", "zip, code", "note"}, 1},
             {Status::record, "1,\"12345\",\"say \"\"hi\"\"\"", "\r\n", {"1", "12345", "say \"hi\""}, 2},
             {Status::record, "2,,\"two\r\nlines\"", "\n", {"2", "", "two\r\nlines"}, 3},
             {Status::blank, "", "\n", {""}, 5},
             {Status::record, "3,a\"b,\"\"", "\r", {"3", "a\"b", ""}, 6},
             {Status::record, "4,\"\"\"\",", "\n", {"4", "\"", ""}, 7},
             {Status::record, "5,last,row", "", {"5", "last", "row"}, 8},
         },
         true},
        // Another delimiter: commas are data, semicolons are quoted; bare CR
        // line ends count as lines.
        {SEMICOLON,
         "a;b\r\"x;y\";1,5\r\r\"q\"\"r\";\"\r\"\r",
         {
             {Status::header, "a;b", "\r", {"a", "b"}, 1},
             {Status::record, "\"x;y\";1,5", "\r", {"x;y", "1,5"}, 2},
             {Status::blank, "", "\r", {""}, 3},
             {Status::record, "\"q\"\"r\";\"\r\"", "\r", {"q\"r", "\r"}, 4},
         },
         false},
        // One column: a blank line is a record with one empty field, after the
        // header as anywhere; blank lines before the header are no records.
        {COMMA,
         "\nzip\n\n12345\r\n\r\n96577",
         {
             {Status::blank, "", "\n", {""}, 1},
             {Status::header, "zip", "\n", {"zip"}, 2},
             {Status::record, "", "\n", {""}, 3},
             {Status::record, "12345", "\r\n", {"12345"}, 4},
             {Status::record, "", "\r\n", {""}, 5},
             {Status::record, "96577", "", {"96577"}, 6},
         },
         false},
        // No header, one column: the blank lines before the first record are
        // records too, once its width is known.
        {TAB_NO_HEADER,
         "\n\r\n12345\n\n96577\n",
         {
             {Status::record, "", "\n", {""}, 1},
             {Status::record, "", "\r\n", {""}, 2},
             {Status::record, "12345", "\n", {"12345"}, 3},
             {Status::record, "", "\n", {""}, 4},
             {Status::record, "96577", "\n", {"96577"}, 5},
         },
         false},
        // No header, wider: the blank lines are kept as blank lines.
        {BAR_NO_HEADER,
         "\r\n\ra|b\n\nc|\"d\"",
         {
             {Status::blank, "", "\r\n", {""}, 1},
             {Status::blank, "", "\r", {""}, 2},
             {Status::record, "a|b", "\n", {"a", "b"}, 3},
             {Status::blank, "", "\n", {""}, 4},
             {Status::record, "c|\"d\"", "", {"c", "d"}, 5},
         },
         false},
        // No header and only blank lines: one column of empty fields.
        {COMMA_NO_HEADER,
         "\n\r\n\r",
         {
             {Status::record, "", "\n", {""}, 1},
             {Status::record, "", "\r\n", {""}, 2},
             {Status::record, "", "\r", {""}, 3},
         },
         false},
        // Quoted line ends of each kind count as lines.
        {COMMA,
         "h\r\"a\rb\"\r\"c\r\nd\"\n\"e\nf\"\rx",
         {
             {Status::header, "h", "\r", {"h"}, 1},
             {Status::record, "\"a\rb\"", "\r", {"a\rb"}, 2},
             {Status::record, "\"c\r\nd\"", "\n", {"c\r\nd"}, 4},
             {Status::record, "\"e\nf\"", "\r", {"e\nf"}, 6},
             {Status::record, "x", "", {"x"}, 8},
         },
         false},
        // A record of another width is reported; the reading goes on.
        {COMMA,
         "a,b\n1,2\n3\n4,5,6\n7,8\n",
         {
             {Status::header, "a,b", "\n", {"a", "b"}, 1},
             {Status::record, "1,2", "\n", {"1", "2"}, 2},
             {Status::field_count, "3", "\n", {"3"}, 3},
             {Status::field_count, "4,5,6", "\n", {"4", "5", "6"}, 4},
             {Status::record, "7,8", "\n", {"7", "8"}, 5},
         },
         false},
        {COMMA_NO_HEADER,
         "1,2\n3\n",
         {
             {Status::record, "1,2", "\n", {"1", "2"}, 1},
             {Status::field_count, "3", "\n", {"3"}, 2},
         },
         false},
    };
    for (const Case& c : cases) {
        for (size_t size : BUFFER_SIZES) {
            Reading reading = read_all(c.text, c.format, size);
            const std::string where = describe(c.text, size);
            EXPECT_EQ(reading.last, Status::end) << where;
            EXPECT_EQ(reading.bom, c.bom) << where;
            EXPECT_EQ(reading.bytes_read, c.text.size()) << where;
            ASSERT_EQ(reading.lines.size(), c.lines.size()) << where;
            for (size_t r = 0; r < c.lines.size(); ++r) {
                const Line& got = reading.lines[r];
                const Line& want = c.lines[r];
                EXPECT_EQ(got.status, want.status) << where << ", line " << r;
                EXPECT_EQ(got.raw, want.raw) << where << ", line " << r;
                EXPECT_EQ(got.line_end, want.line_end) << where << ", line " << r;
                EXPECT_EQ(got.fields, want.fields) << where << ", line " << r;
                EXPECT_EQ(got.line, want.line) << where << ", line " << r;
            }
        }
    }
}

TEST(CsvReader, ReportsMalformedRecordsWithTheirLine) {
    struct Case {
        CsvFormat format;
        std::string text;
        Status status;
        size_t good_lines;  // lines read before the failure
        uint64_t error_line;
    };
    const Case cases[] = {
        {COMMA, "a,b\n1,\"open\nstill open\n", Status::unterminated_quote, 1, 2},
        {COMMA, "a,b\r1,\"open\rstill open\r", Status::unterminated_quote, 1, 2},
        {COMMA, "a,b\r\n1,2\r\n3,\"x\r\"\r\n4,\"open\r\n", Status::unterminated_quote, 3, 5},
        {COMMA, "\"", Status::unterminated_quote, 0, 1},
        {COMMA, "a,b\n1,2\n3,\"x\"y\n", Status::text_after_quote, 2, 3},
        {COMMA, "a\n\"x\" \n", Status::text_after_quote, 1, 2},
        // The quote opens on line 2; the text after it is on line 4.
        {COMMA, "a\r\"x\r\ry\"z\r", Status::text_after_quote, 1, 4},
        {SEMICOLON, "a;b\n\"1\",2\n", Status::text_after_quote, 1, 2},
        // Held blank lines come out before the failure, as one column.
        {COMMA_NO_HEADER, "\n\n\"x", Status::unterminated_quote, 2, 3},
        {COMMA, "", Status::end, 0, 0},
        {COMMA_NO_HEADER, "", Status::end, 0, 0},
    };
    for (const Case& c : cases) {
        for (size_t size : BUFFER_SIZES) {
            Reading reading = read_all(c.text, c.format, size);
            const std::string where = describe(c.text, size);
            EXPECT_EQ(reading.last, c.status) << where;
            EXPECT_EQ(reading.lines.size(), c.good_lines) << where;
            if (c.status != Status::end) {
                EXPECT_EQ(reading.error_line, c.error_line) << where;
            }
        }
    }
}

TEST(CsvReader, KeepsAnIncompleteByteOrderMarkAsData) {
    for (size_t size : BUFFER_SIZES) {
        Reading reading = read_all("\xEF\xBBx\n", COMMA, size);
        EXPECT_FALSE(reading.bom);
        ASSERT_EQ(reading.lines.size(), 1u);
        EXPECT_EQ(reading.lines[0].raw, "\xEF\xBBx");
    }
}

TEST(CsvReader, ReadsRecordsFarLongerThanItsBuffer) {
    // Records of 1 MB are read whole and pass through.
    const std::string big(1 << 20, 'x');
    const std::string text = "a,b\n1,\"" + big + "\"\n" + big + ",2\n";
    Reading reading = read_all(text, COMMA, 64);
    ASSERT_EQ(reading.last, Status::end);
    ASSERT_EQ(reading.lines.size(), 3u);
    EXPECT_EQ(reading.lines[1].fields[1], big);
    EXPECT_EQ(reading.lines[2].raw, big + ",2");
}

TEST(CsvFields, QuotesOnlyWhatNeedsIt) {
    struct Case {
        char delimiter;
        std::string value;
        std::string field;
    };
    const Case cases[] = {
        {',', "New York", "New York"}, {',', "", ""},
        {',', "a,b", "\"a,b\""},       {',', "say \"x\"", "\"say \"\"x\"\"\""},
        {',', "two\nlines", "\"two\nlines\""}, {',', "cr\r", "\"cr\r\""},
        {';', "a,b", "a,b"},           {';', "a;b", "\"a;b\""},
        {'\t', "a\tb", "\"a\tb\""},    {'\t', "a b", "a b"},
    };
    for (const Case& c : cases) {
        std::string out = "prefix:";
        zovrun::append_field(out, c.value, c.delimiter);
        EXPECT_EQ(out, "prefix:" + c.field);
        EXPECT_EQ(zovrun::needs_quotes(c.value, c.delimiter), c.value != c.field) << c.value;
    }
    for (char delimiter : {'"', '\r', '\n'}) EXPECT_FALSE(zovrun::valid_delimiter(delimiter));
    for (char delimiter : {',', ';', '\t', '|', ' ', '\0'}) EXPECT_TRUE(zovrun::valid_delimiter(delimiter));
}

// The writer gives the same bytes through every buffer size, long writes
// included; a failed write is kept.
TEST(CsvWriter, WritesTheSameThroughEveryBufferSize) {
    const std::string long_text(300, 'L');
    const std::string expected = "a;b;\"x;y\";\"say \"\"hi\"\"\";" + long_text + ";\"" + long_text + ";\"\r\n";
    for (size_t size : BUFFER_SIZES) {
        fs::path path = fs::temp_directory_path() / "zovrun_csv_writer_test.csv";
        std::FILE* file = std::fopen(path.string().c_str(), "wb");
        {
            zovrun::CsvWriter out(file, ';', size);
            out.write("a;b");
            for (std::string_view value : {std::string_view("x;y"), std::string_view("say \"hi\"")}) {
                out.delimiter();
                out.field(value);
            }
            out.delimiter();
            out.field(long_text);
            out.delimiter();
            out.field(long_text + ";");
            out.write("\r\n");
            EXPECT_TRUE(out.flush()) << size;
        }
        std::fclose(file);
        std::ifstream in(path, std::ios::binary);
        std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        fs::remove(path);
        EXPECT_EQ(written, expected) << size;
    }
#if !defined(_WIN32)
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        zovrun::CsvWriter out(full, ',', 16);
        out.write(long_text);
        EXPECT_FALSE(out.flush());
        EXPECT_TRUE(out.failed());
        EXPECT_EQ(out.error(), ENOSPC);
        std::fclose(full);
    }
#endif
}

TEST(CsvFields, FormatsStatuses) {
    EXPECT_EQ(zovrun::format_status(0), "0x00000000");
    EXPECT_EQ(zovrun::format_status(0x1D804), "0x0001D804");
    EXPECT_EQ(zovrun::format_status(static_cast<int32_t>(0x8001D802u)), "0x8001D802");
}

}  // namespace
