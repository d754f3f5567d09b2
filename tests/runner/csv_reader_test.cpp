// zovrun's CSV reader, read through buffers of many sizes so that every quote,
// CR LF pair and field meets a buffer boundary somewhere; and its field
// conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runner/csv.h"
#include "runner/fields.h"

namespace {

namespace fs = std::filesystem;
using zovrun::CsvReader;

struct Record {
    std::string raw;
    std::string line_end;
    std::vector<std::string> fields;
    uint64_t line;
};

// Reads text whole with a buffer of buffer_size bytes: the records, and the
// status that ended the reading.
CsvReader::Status read_all(const std::string& text, size_t buffer_size, std::vector<Record>* records,
                           uint64_t* error_line = nullptr, bool* bom = nullptr) {
    fs::path path = fs::temp_directory_path() / "zovrun_csv_reader_test.csv";
    std::ofstream(path, std::ios::binary) << text;
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    CsvReader reader(file, buffer_size);
    CsvReader::Status status;
    while ((status = reader.next()) == CsvReader::Status::record) {
        Record record{std::string(reader.raw()), std::string(reader.line_end()), {}, reader.line()};
        for (size_t i = 0; i < reader.field_count(); ++i) record.fields.emplace_back(reader.field(i));
        records->push_back(record);
    }
    if (error_line != nullptr) *error_line = reader.error_line();
    if (bom != nullptr) *bom = reader.bom();
    std::fclose(file);
    fs::remove(path);
    return status;
}

const size_t BUFFER_SIZES[] = {4, 5, 6, 7, 8, 9, 11, 13, 16, 64, 1 << 16};

TEST(CsvReader, ReadsRecordsTheSameThroughEveryBufferSize) {
    const std::string text =
        "\xEF\xBB\xBFid,\"zip, code\",note\r\n"
        "1,\"12345\",\"say \"\"hi\"\"\"\r\n"
        "2,,\"two\r\nlines\"\n"
        "\n"
        "3,a\"b,\"\"\r"
        "4,\"\"\"\",x,\n"
        "5,last,row";
    const std::vector<Record> expected = {
        {"id,\"zip, code\",note", "\r\n", {"id", "zip, code", "note"}, 1},
        {"1,\"12345\",\"say \"\"hi\"\"\"", "\r\n", {"1", "12345", "say \"hi\""}, 2},
        {"2,,\"two\r\nlines\"", "\n", {"2", "", "two\r\nlines"}, 3},
        {"", "\n", {""}, 5},
        {"3,a\"b,\"\"", "\r", {"3", "a\"b", ""}, 6},
        {"4,\"\"\"\",x,", "\n", {"4", "\"", "x", ""}, 7},
        {"5,last,row", "", {"5", "last", "row"}, 8},
    };
    for (size_t size : BUFFER_SIZES) {
        std::vector<Record> records;
        bool bom = false;
        ASSERT_EQ(read_all(text, size, &records, nullptr, &bom), CsvReader::Status::end) << size;
        EXPECT_TRUE(bom) << size;
        ASSERT_EQ(records.size(), expected.size()) << size;
        for (size_t r = 0; r < expected.size(); ++r) {
            EXPECT_EQ(records[r].raw, expected[r].raw) << "buffer " << size << ", record " << r;
            EXPECT_EQ(records[r].line_end, expected[r].line_end) << "buffer " << size << ", record " << r;
            EXPECT_EQ(records[r].fields, expected[r].fields) << "buffer " << size << ", record " << r;
            EXPECT_EQ(records[r].line, expected[r].line) << "buffer " << size << ", record " << r;
        }
    }
}

TEST(CsvReader, ReportsMalformedRecordsWithTheirLine) {
    struct Case {
        std::string text;
        CsvReader::Status status;
        size_t good_records;
        uint64_t error_line;
    };
    const Case cases[] = {
        {"a,b\n1,\"open\nstill open\n", CsvReader::Status::unterminated_quote, 1, 2},
        {"\"", CsvReader::Status::unterminated_quote, 0, 1},
        {"a,b\n1,2\n3,\"x\"y\n", CsvReader::Status::text_after_quote, 2, 3},
        {"a\n\"x\" \n", CsvReader::Status::text_after_quote, 1, 2},
        {"", CsvReader::Status::end, 0, 0},
    };
    for (const Case& c : cases) {
        for (size_t size : BUFFER_SIZES) {
            std::vector<Record> records;
            uint64_t error_line = 0;
            EXPECT_EQ(read_all(c.text, size, &records, &error_line), c.status) << c.text << " buffer " << size;
            EXPECT_EQ(records.size(), c.good_records) << c.text << " buffer " << size;
            if (c.status != CsvReader::Status::end) EXPECT_EQ(error_line, c.error_line) << c.text;
        }
    }
}

TEST(CsvReader, KeepsAnIncompleteByteOrderMarkAsData) {
    std::vector<Record> records;
    bool bom = true;
    ASSERT_EQ(read_all("\xEF\xBBx\n", 4, &records, nullptr, &bom), CsvReader::Status::end);
    EXPECT_FALSE(bom);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].raw, "\xEF\xBBx");
}

TEST(CsvFields, QuotesOnlyWhatNeedsIt) {
    const std::pair<std::string, std::string> cases[] = {
        {"New York", "New York"}, {"", ""},           {"a,b", "\"a,b\""},
        {"say \"x\"", "\"say \"\"x\"\"\""}, {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""},
    };
    for (const auto& [value, field] : cases) {
        std::string out = "prefix:";
        zovrun::append_field(out, value);
        EXPECT_EQ(out, "prefix:" + field);
    }
}

TEST(CsvFields, ParsesNumbersAndMissingValues) {
    const std::pair<const char*, double> numbers[] = {
        {"36", 36}, {" 36 ", 36}, {"\t6\t", 6}, {"+6", 6}, {"-1", -1}, {"6.5e1", 65}, {"501.7", 501.7}, {"-0", -0.0},
    };
    for (const auto& [text, value] : numbers) EXPECT_EQ(zovrun::parse_number(text), value) << text;
    for (const char* text : {"", "  ", "abc", "6a", "1,0", "0x10", "nan", "+", "+-1", "--1"}) {
        double value = zovrun::parse_number(text);
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        EXPECT_EQ(bits, zovrun::MISSING_BITS) << text;
    }
}

TEST(CsvFields, FormatsNumbersAndStatuses) {
    const std::pair<double, const char*> numbers[] = {
        {36, "36"},   {-2, "-2"},       {-0.0, "0"},
        {2.5, "2.5"}, {0.1, "0.1"},     {1e20, "1e+20"},
        {123456789012, "123456789012"},
    };
    for (const auto& [value, text] : numbers) EXPECT_EQ(zovrun::format_number(value), text) << value;
    EXPECT_EQ(zovrun::format_number(zovrun::missing_value()), "");
    EXPECT_EQ(zovrun::format_status(0), "0x00000000");
    EXPECT_EQ(zovrun::format_status(0x1D804), "0x0001D804");
    EXPECT_EQ(zovrun::format_status(static_cast<int32_t>(0x8001D802u)), "0x8001D802");
}

}  // namespace
