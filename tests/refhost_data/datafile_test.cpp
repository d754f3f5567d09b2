// The data file reader: typed header, RFC 4180 quoting, missing values,
// defined lengths, the index sidecar, and an error text "file:line: ..." for
// every kind of malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "refhost/datafile.h"

namespace {

using refhost::DataFile;
using refhost::DataFileStatus;

// Doubles are compared by bit pattern, so -0.0 differs from 0 and the missing value must match
// DATA_MISSING_BITS exactly.
uint64_t bits(double value) {
    uint64_t b;
    std::memcpy(&b, &value, 8);
    return b;
}

// EXPECT rather than ASSERT, so a failed parse is reported yet the data is still returned; "t.csv"
// is the name every error text begins with.
DataFile parsed(std::string_view text) {
    DataFile data;
    std::string error;
    EXPECT_TRUE(refhost::parse_data(text, "t.csv", &data, &error)) << error;
    return data;
}

std::string parse_error(std::string_view text) {
    DataFile data;
    // Any value other than the default serves: finding it unchanged afterwards shows the failed
    // parse wrote nothing to observations.
    data.observations = 77;  // a failed parse leaves the output as it was
    std::string error;
    EXPECT_FALSE(refhost::parse_data(text, "t.csv", &data, &error));
    EXPECT_EQ(data.observations, 77);
    return error;
}

TEST(DataFileParse, HeaderGivesVariablesLayoutAndLengths) {
    // Upper- and lower-case type letters both work; N gives length 8, so offsets run 0, 8, 16 and
    // 16 + 20 = 36, and the record is 36 + 2 = 38 bytes.
    DataFile data = parsed("ZIP:N,STATE:n,STATENAME:C20,STATECODE:c2\n");
    ASSERT_EQ(data.variables.size(), 4u);
    const struct { const char* name; bool numeric; int32_t length; int32_t offset; } expected[] = {
        {"ZIP", true, 8, 0}, {"STATE", true, 8, 8}, {"STATENAME", false, 20, 16}, {"STATECODE", false, 2, 36},
    };
    for (size_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(expected[v].name);
        EXPECT_EQ(data.variables[v].name, expected[v].name);
        EXPECT_EQ(data.variables[v].numeric, expected[v].numeric);
        EXPECT_EQ(data.variables[v].length, expected[v].length);
        EXPECT_EQ(data.variables[v].offset, expected[v].offset);
    }
    EXPECT_EQ(data.record_length, 38);
    EXPECT_EQ(data.observations, 0);
    // find ignores case and matches whole names only: STATEN is a prefix of STATENAME yet gives
    // -1.
    EXPECT_EQ(data.find("statename"), 2);
    EXPECT_EQ(data.find("STATE"), 1);
    EXPECT_EQ(data.find("STATEN"), -1);
}

TEST(DataFileParse, ObservationsAreStoredAsFixedRecords) {
    // Records of 8 + 6 + 2 = 16 bytes, three of them; CRLF ends lines, a quoted field may hold a
    // comma, and empty fields, quoted or not, come back as blanks.
    DataFile data = parsed(
        "ZIP:N,NAME:C6,CODE:C2\r\n"
        "9001,Europe,AE\r\n"
        "96577,\"Pa,c\",AP\r\n"
        "34001,,\"\"\r\n");
    ASSERT_EQ(data.observations, 3);
    ASSERT_EQ(data.records.size(), 3u * 16u);
    // Observations are numbered from 1.
    EXPECT_EQ(data.number(1, 0), 9001.0);
    EXPECT_EQ(data.text(1, 1), "Europe");
    EXPECT_EQ(data.text(2, 1), "Pa,c  ");
    EXPECT_EQ(data.text(2, 2), "AP");
    EXPECT_EQ(data.number(3, 0), 34001.0);
    EXPECT_EQ(data.text(3, 1), "      ");
    EXPECT_EQ(data.text(3, 2), "  ");
}

TEST(DataFileParse, QuotedFields) {
    // Every value is blank-padded to C10; a doubled quote inside quotes gives one quote, and line
    // breaks and blanks inside quotes are kept.
    const struct { const char* field; const char* value; } cases[] = {
        {"\"plain\"", "plain     "},
        {"\"a,b\"", "a,b       "},
        {"\"say \"\"hi\"\"\"", "say \"hi\"  "},
        {"\"two\nlines\"", "two\nlines "},
        {"\"\"", "          "},
        {"\"\"\"\"", "\"         "},
        {"\" pad \"", " pad      "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        DataFile data = parsed(std::string("T:C10,N:N\n") + c.field + ",1\n");
        ASSERT_EQ(data.observations, 1);
        EXPECT_EQ(data.text(1, 0), c.value);
        EXPECT_EQ(data.number(1, 1), 1.0);
    }
}

TEST(DataFileParse, NumericValuesAndMissing) {
    const uint64_t missing = refhost::DATA_MISSING_BITS;
    // Blanks around a number are ignored; an empty field, a lone point and both quoted forms all
    // read as missing, while -0 keeps its sign.
    const struct { const char* field; uint64_t expected; } cases[] = {
        {"12", bits(12)},     {"-3.5", bits(-3.5)},  {"+4", bits(4)},         {".5", bits(0.5)},
        {"5.", bits(5)},      {"1e3", bits(1000)},   {"2.5E-1", bits(0.25)},  {" 7 ", bits(7)},
        {"0", bits(0)},       {"-0", bits(-0.0)},    {"96577", bits(96577)},  {"", missing},
        {".", missing},       {"\".\"", missing},    {"\"\"", missing},       {"  .  ", missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        DataFile data = parsed(std::string("X:N,T:C1\n") + c.field + ",t\n");
        ASSERT_EQ(data.observations, 1);
        EXPECT_EQ(bits(data.number(1, 0)), c.expected);
    }
}

TEST(DataFileParse, LineEndsBlankLinesAndByteOrderMark) {
    // LF, a last line without an end, CRLF, lone CR, and a byte order mark with blank lines
    // between records must all give the same three observations.
    const char* texts[] = {
        "X:N\n1\n2\n3\n",
        "X:N\n1\n2\n3",
        "X:N\r\n1\r\n2\r\n3\r\n",
        "X:N\r1\r2\r3\r",
        "\xEF\xBB\xBFX:N\n1\n\n2\n\r\n3\n\n\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        DataFile data = parsed(text);
        ASSERT_EQ(data.variables.size(), 1u);
        EXPECT_EQ(data.variables[0].name, "X");
        ASSERT_EQ(data.observations, 3);
        EXPECT_EQ(data.number(3, 0), 3.0);
    }
}

TEST(DataFileParse, LongestLengthsAreAccepted) {
    std::string name(32, 'N');
    // 32 characters is the longest name and 32767 the longest length; a name may begin with an
    // underscore.
    DataFile data = parsed(name + ":C32767,_X1:N\n" + std::string(32767, 'a') + ",1\n");
    EXPECT_EQ(data.variables[0].length, 32767);
    EXPECT_EQ(data.text(1, 0), std::string(32767, 'a'));
}

TEST(DataFileParse, MalformedFilesNameFileAndLine) {
    const struct { const char* what; std::string text; std::string error; } cases[] = {
        {"empty file", "", "t.csv:1: no header line"},
        {"only blank lines", "\n\n", "t.csv:3: no header line"},
        {"field without type", "ZIP,STATE:N\n", "t.csv:1: header field \"ZIP\" is not NAME:N or NAME:C<length>"},
        {"unknown type", "ZIP:X\n", "t.csv:1: header field \"ZIP:X\""},
        {"empty type", "ZIP:\n", "t.csv:1: header field \"ZIP:\""},
        {"length not digits", "T:C2a\n", "t.csv:1: header field \"T:C2a\""},
        {"length zero", "T:C0\n", "t.csv:1: length 0 of T is not 1 to 32767"},
        {"length too big", "T:C32768\n", "t.csv:1: length 32768 of T is not 1 to 32767"},
        {"name starts with digit", "1ZIP:N\n", "t.csv:1: \"1ZIP\" is not a valid variable name"},
        {"name with blank", "Z IP:N\n", "t.csv:1: \"Z IP\" is not a valid variable name"},
        {"empty name", ":N\n", "t.csv:1: \"\" is not a valid variable name"},
        {"name too long", std::string(33, 'A') + ":N\n", "t.csv:1: \"" + std::string(33, 'A') + "\" is not a valid"},
        {"duplicate name", "ZIP:N,zip:C2\n", "t.csv:1: variable zip is declared twice"},
        {"records too long", "A:C32767,B:C32767,C:C3\n", "t.csv:1: the variables need more than 65536 bytes"},
        {"too few fields", "A:N,B:C1\n1,a\n2\n", "t.csv:3: 1 fields where the header has 2"},
        {"too many fields", "A:N,B:C1\n1,a,\n", "t.csv:2: 3 fields where the header has 2"},
        {"blank line as a record", "A:N,B:C1\n1,a\n \n", "t.csv:3: 1 fields where the header has 2"},
        {"letters in a number", "A:N\n12a\n", "t.csv:2: variable A: \"12a\" is not a number"},
        {"two points", "A:N\n1.2.3\n", "t.csv:2: variable A: \"1.2.3\" is not a number"},
        {"exponent without digits", "A:N\n1e\n", "t.csv:2: variable A: \"1e\" is not a number"},
        {"sign only", "A:N\n-\n", "t.csv:2: variable A: \"-\" is not a number"},
        {"not a number", "A:N\nnan\n", "t.csv:2: variable A: \"nan\" is not a number"},
        {"infinity", "A:N\ninf\n", "t.csv:2: variable A: \"inf\" is not a number"},
        {"hexadecimal", "A:N\n0x10\n", "t.csv:2: variable A: \"0x10\" is not a number"},
        {"blank inside", "A:N\n1 2\n", "t.csv:2: variable A: \"1 2\" is not a number"},
        {"out of range", "A:N\n1e999\n", "t.csv:2: variable A: \"1e999\" is out of the range of a number"},
        {"text too long", "A:N,T:C3\n1,abc\n2,abcd\n", "t.csv:3: variable T: text of 4 bytes is longer than its length 3"},
        {"quoted text too long", "T:C2\n\"a,b\"\n", "t.csv:2: variable T: text of 3 bytes"},
        {"quote never closed", "A:N,T:C9\n1,a\n2,\"abc\n\n", "t.csv:3: quoted field is not closed"},
        {"text after closing quote", "T:C9\n\"ab\"c\n", "t.csv:2: text after the closing quote of a field"},
        {"quote inside field", "T:C9\nab\"c\"\n", "t.csv:2: quote inside an unquoted field"},
        {"quote in header", "\"A:N\"x\n", "t.csv:1: text after the closing quote"},
        // A record whose quoted field spans lines moves the numbering on.
        {"line after a multi-line field", "T:C9,A:N\n\"a\nb\nc\",1\nx,y\n", "t.csv:5: variable A: \"y\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error = parse_error(c.text);
        // rfind with position 0 can only match at the start, which makes this a starts-with test,
        // so long messages are matched by their beginning.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// One record over two numeric variables and one character variable; the sidecar's result comes
// back through ok because the DataFile is what is returned.
DataFile with_index(std::string_view index_text, std::string* error, bool* ok) {
    DataFile data = parsed("ZIP:N,STATE:N,STATECODE:C2\n1,2,AA\n");
    *ok = refhost::parse_index(index_text, "t.index", &data, error);
    return data;
}

TEST(DataFileIndex, SidecarNamesNumericVariables) {
    // Names ignore case, blank lines and lines starting with # are skipped, blanks and tabs around
    // a name are dropped, and order is kept: STATE then ZIP gives {1, 0}. An empty sidecar means
    // no index.
    const struct { const char* text; std::vector<size_t> indexes; } cases[] = {
        {"ZIP\n", {0}},
        {"ZIP", {0}},
        {"zip\r\n", {0}},
        {"# the keyed variables\n\n  STATE \t\nZIP\n", {1, 0}},
        {"", {}},
        {"\n# nothing\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        bool ok = false;
        DataFile data = with_index(c.text, &error, &ok);
        EXPECT_TRUE(ok) << error;
        EXPECT_EQ(data.indexes, c.indexes);
    }
}

TEST(DataFileIndex, BadSidecarNamesLine) {
    const struct { const char* text; const char* error; } cases[] = {
        {"ZIPCODE\n", "t.index:1: index on unknown variable ZIPCODE"},
        {"ZIP\n\n# x\nSTAT\n", "t.index:4: index on unknown variable STAT"},
        {"STATECODE\n", "t.index:1: index on character variable STATECODE: only numeric variables are indexed"},
        {"ZIP\nzip\n", "t.index:2: variable zip is indexed twice"},
        {"ZIP STATE\n", "t.index:1: index on unknown variable ZIP STATE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        bool ok = true;
        DataFile data = with_index(c.text, &error, &ok);
        EXPECT_FALSE(ok);
        // Exact text here, unlike the prefix check for data files.
        EXPECT_EQ(error, c.error);
        // A failed sidecar adds no index, not even for the valid names before the bad line.
        EXPECT_TRUE(data.indexes.empty());
    }
}

// Files on disk: the data file, its sidecar, and what goes wrong with them.
class DataFileRead : public ::testing::Test {
protected:
    DataFileRead() {
        // A folder per test name keeps tests apart; removing it first clears whatever an earlier,
        // interrupted run left there.
        folder = std::filesystem::temp_directory_path() /
                 ("refhost_datafile_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~DataFileRead() override { std::filesystem::remove_all(folder); }
    void write(const std::string& name, const std::string& text) {
        // Binary mode writes line ends exactly as given.
        std::ofstream(folder / name, std::ios::binary) << text;
    }
    DataFileStatus read(std::string* error, DataFile* data) {
        // The data file is always ZIPMIL.csv; the sidecar is looked for beside it as ZIPMIL.index.
        return refhost::read_data_file(folder / "ZIPMIL.csv", data, error);
    }

    std::filesystem::path folder;
};

TEST_F(DataFileRead, ReadsFileAndSidecar) {
    // Rows out of ZIP order are accepted: the reader does not check sorting.
    write("ZIPMIL.csv", "ZIP:N,STATE:N\n20,1\n10,2\n");
    write("ZIPMIL.index", "ZIP\n");
    DataFile data;
    std::string error;
    ASSERT_EQ(read(&error, &data), DataFileStatus::ok) << error;
    EXPECT_EQ(data.observations, 2);
    EXPECT_EQ(data.indexes, std::vector<size_t>{0});
}

TEST_F(DataFileRead, WithoutSidecarThereIsNoIndex) {
    write("ZIPMIL.csv", "ZIP:N\n1\n");
    DataFile data;
    std::string error;
    ASSERT_EQ(read(&error, &data), DataFileStatus::ok) << error;
    EXPECT_TRUE(data.indexes.empty());
}

// Each step changes the folder left by the one before, and each error names the file at fault, the
// data file or the sidecar.
TEST_F(DataFileRead, FailuresNameTheFile) {
    const std::string csv = (folder / "ZIPMIL.csv").string();
    const std::string index = (folder / "ZIPMIL.index").string();
    DataFile data;
    std::string error;

    EXPECT_EQ(read(&error, &data), DataFileStatus::not_found);
    EXPECT_EQ(error, csv + ": no such file");

    write("ZIPMIL.csv", "ZIP:N\n1\nx\n");
    EXPECT_EQ(read(&error, &data), DataFileStatus::malformed);
    EXPECT_EQ(error, csv + ":3: variable ZIP: \"x\" is not a number");

    write("ZIPMIL.csv", "ZIP:N\n1\n");
    write("ZIPMIL.index", "ZIP\nSTATE\n");
    EXPECT_EQ(read(&error, &data), DataFileStatus::malformed);
    EXPECT_EQ(error, index + ":2: index on unknown variable STATE");

    std::filesystem::remove(folder / "ZIPMIL.index");
    // A directory where the sidecar should be exists but cannot be read as a file, which gives
    // unreadable rather than not_found.
    std::filesystem::create_directory(folder / "ZIPMIL.index");
    EXPECT_EQ(read(&error, &data), DataFileStatus::unreadable);
    EXPECT_EQ(error, index + ": the file cannot be read");

    std::filesystem::remove_all(folder / "ZIPMIL.csv");
    std::filesystem::create_directory(folder / "ZIPMIL.csv");
    EXPECT_EQ(read(&error, &data), DataFileStatus::unreadable);
    EXPECT_EQ(error, csv + ": the file cannot be read");
    // None of the reads above succeeded, not even the one whose data file parsed but whose sidecar
    // failed, and data has no variables afterwards.
    EXPECT_TRUE(data.variables.empty());
}

// The size is checked before a byte is read: a sparse file of 1 GiB costs
// nothing to make, and read whole it would take seconds and gigabytes.
TEST_F(DataFileRead, FilesOverTheirLimitAreRefusedUnread) {
    const std::string csv = (folder / "ZIPMIL.csv").string();
    const std::string index = (folder / "ZIPMIL.index").string();
    constexpr uintmax_t MiB = uintmax_t{1} << 20;
    const struct {
        const char* what;
        uintmax_t csv_size;    // the data file "ZIP:N\n1\n" grown, sparse, to this size
        uintmax_t index_size;  // the sidecar "ZIP\n" and a comment to this size; 0 for none
        DataFileStatus status;
        std::string error;
    } cases[] = {
        {"data file of 1 GiB", 1024 * MiB, 0, DataFileStatus::malformed, csv + ": the file is larger than 256 MiB"},
        {"data file a byte over", 256 * MiB + 1, 0, DataFileStatus::malformed,
         csv + ": the file is larger than 256 MiB"},
        {"sidecar at its limit", 8, MiB, DataFileStatus::ok, ""},
        {"sidecar a byte over", 8, MiB + 1, DataFileStatus::malformed, index + ": the file is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared each round so the data-file cases run with no sidecar left from a previous case.
        std::filesystem::remove(folder / "ZIPMIL.index");
        write("ZIPMIL.csv", "ZIP:N\n1\n");
        // resize_file extends the file without writing its bytes, so the filesystem may keep it
        // sparse; in the sidecar cases 8 is the text's own length, so the data file stays as
        // written.
        std::filesystem::resize_file(folder / "ZIPMIL.csv", c.csv_size);
        // "ZIP\n#" is 5 bytes, so the x's bring the sidecar to exactly index_size; MiB + 1 is one
        // byte over the 1 MiB limit.
        if (c.index_size > 0) write("ZIPMIL.index", "ZIP\n#" + std::string(c.index_size - 5, 'x'));
        DataFile data;
        std::string error;
        EXPECT_EQ(read(&error, &data), c.status);
        EXPECT_EQ(error, c.error);
        // A refused file leaves the default DataFile with no observations; the accepted one holds
        // the single record 1.
        EXPECT_EQ(data.observations, c.status == DataFileStatus::ok ? 1 : 0);
    }
}

}  // namespace
