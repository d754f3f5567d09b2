// Faults the fuzzers found, each kept as a case that failed before its fix.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runner/csv.h"
#include "support/module_fixture.h"
#include "tests/reliability/reliability_support.h"

namespace {

using refhost::Function;

// A STATECODE defined shorter than the two bytes of zip_state's result: the
// bytes the host never moved into the record must not reach the result; the
// code is blank-filled like every other short text result.
TEST(FuzzFindings, ShortStatecodeIsBlankFilled) {
    struct Case {
        const char* type;
        const char* value;
        int64_t capacity;
        const char* text;
    };
    const Case cases[] = {
        {"C1", "X", 2, "X "}, {"C1", "X", 200, "X "}, {"C1", "X", 1, "X"},
        {"C2", "XY", 2, "XY"}, {"C3", "XYZ", 2, "XY"}, {"C8", "ABCDEFGH", 2, "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " capacity " + std::to_string(c.capacity));
        zovtest::LibraryFolder library;
        library.write(std::string("ZIP:N,STATE:N,STATENAME:C20,STATECODE:") + c.type + "\n10,91,Ten," + c.value + "\n");
        refhost::SessionOptions options;
        options.library_root = library.root();
        refhost::Session session(zovtest::loaded_module(), options);
        ASSERT_TRUE(session.start());
        refhost::CallOptions call;
        call.capacity = c.capacity;
        const refhost::CallResult r = session.call_text(Function::zip_state, "00010", call);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.length, static_cast<int64_t>(std::strlen(c.text)));
        EXPECT_TRUE(r.guards_intact);
    }
}

// zovrun's CSV writer: a first record whose first field begins like a byte
// order mark (or whose first field and delimiter do) was written bare, so the
// file began with the mark's bytes and a reader took them off. At the start
// of the output such a field is quoted; each record reads back the same.
TEST(FuzzFindings, WrittenFileNeverBeginsWithAByteOrderMarkItDidNotWrite) {
    struct Case {
        char delimiter;
        std::vector<std::string> fields;
        const char* written;
    };
    const Case cases[] = {
        {'\xBF', {"\xEF\xBB", "x"}, "\"\xEF\xBB\"\xBFx\n"},
        {'\xEF', {"", "\xBB\xBFq"}, "\"\"\xEF\xBB\xBFq\n"},
        {'\xBB', {"\xEF", "\xBF"}, "\"\xEF\"\xBB\xBF\n"},
        {',', {"\xEF\xBB\xBFname", "zip"}, "\"\xEF\xBB\xBFname\",zip\n"},
        {',', {"\xEFx", "zip"}, "\xEFx,zip\n"},  // no mark can begin there
        {',', {"name", ""}, "name,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields[0]);
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        {
            zovrun::CsvWriter writer(file, c.delimiter, 4);
            for (size_t i = 0; i < c.fields.size(); ++i) {
                if (i != 0) writer.delimiter();
                writer.field(c.fields[i]);
            }
            writer.write("\n");
            ASSERT_TRUE(writer.flush());
        }
        std::rewind(file);
        std::string written(64, '\0');
        written.resize(std::fread(written.data(), 1, written.size(), file));
        EXPECT_EQ(written, c.written);

        std::rewind(file);
        {
            zovrun::CsvFormat format;
            format.delimiter = c.delimiter;
            zovrun::CsvReader reader(file, format, 3);
            ASSERT_EQ(reader.next(), zovrun::CsvReader::Status::header);
            EXPECT_FALSE(reader.bom());
            ASSERT_EQ(reader.field_count(), c.fields.size());
            for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_EQ(reader.field(i), c.fields[i]);
        }
        std::fclose(file);
    }
}

}  // namespace
