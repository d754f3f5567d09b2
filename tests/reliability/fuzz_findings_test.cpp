// Faults the fuzzers found, each kept as a case that failed before its fix.
#include <cstring>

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

}  // namespace
