// The compiled reference tables against reference_tables.txt, a transcription
// of the tables in a form of its own: every name, postal code, index entry and
// ZIP range, byte for byte in the tables and end to end through the functions.
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reference/tables.h"
#include "support/module_fixture.h"

namespace {

using refhost::Function;

struct StateRow {
    int32_t fips;
    std::string postal;
    std::string name;
};
struct PostalRow {
    std::string code;
    int32_t fips;
};
struct RangeRow {
    int32_t first;
    int32_t last;
    int32_t fips;
};
struct Transcription {
    std::vector<StateRow> states;
    std::vector<PostalRow> postal;
    std::vector<RangeRow> ranges;
};

// Joins the build-defined ZOV_SOURCE_DIR and a relative path. On Windows, a root that starts with
// '/' gets the drive prefix "Z:", so "/src/zov" becomes "Z:/src/zov/tests/contract/...".
std::string source_path(const std::string& relative) {
    std::string root = ZOV_SOURCE_DIR;
#if defined(_WIN32)
    if (!root.empty() && root[0] == '/') root = "Z:" + root;
#endif
    return root + "/" + relative;
}

Transcription read_transcription() {
    Transcription t;
    // The file is opened in binary mode, so a CR before LF stays visible and is stripped on the
    // next lines whichever line ending the file uses.
    std::ifstream file(source_path("tests/contract/reference_tables.txt"), std::ios::binary);
    // This is EXPECT, not ASSERT, because the function returns a value. A missing file gives an
    // empty transcription, and the caller's size checks then fail.
    EXPECT_TRUE(file.good()) << "reference_tables.txt not found";
    std::string line;
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "state") {
            StateRow row;
            // std::ws skips the blanks before the name, so getline takes the rest of the line with
            // its inner spaces. For example, "state 11 DC District of Columbia" gives the name
            // "District of Columbia".
            fields >> row.fips >> row.postal >> std::ws;
            std::getline(fields, row.name);
            t.states.push_back(row);
        } else if (kind == "postal") {
            PostalRow row;
            fields >> row.code >> row.fips;
            t.postal.push_back(row);
        } else if (kind == "zip") {
            RangeRow row;
            fields >> row.first >> row.last >> row.fips;
            t.ranges.push_back(row);
        } else {
            // Any other first word fails the test, but reading goes on so later lines are still
            // checked.
            ADD_FAILURE() << "unknown line: " << line;
        }
    }
    return t;
}

// A fixed-size entry holding text and NULs after it.
std::string nul_padded(const std::string& text, size_t size) {
    // Copies the text and then resizes it, so "CA" with size 4 becomes "CA\0\0". Text longer than
    // size would be cut.
    std::string entry = text;
    entry.resize(size, '\0');
    return entry;
}

// Cuts the text to the width, then pads it with blanks. For example, "Guam" becomes "Guam"
// followed by 16 blanks, the shape of the functions' 20-byte name results.
std::string blank_filled(const std::string& text, size_t width = 20) {
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

// Each char is cast to unsigned char before toupper, because a negative char value is undefined
// for toupper.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(ReferenceTables, CompiledTablesHoldEveryTranscribedRowExactly) {
    const Transcription t = read_transcription();
    // The counts are pinned first, so a short transcription fails here before its rows are used as
    // indexes into the compiled tables.
    ASSERT_EQ(t.states.size(), 95u);
    ASSERT_EQ(t.postal.size(), 74u);
    ASSERT_EQ(t.ranges.size(), 98u);
    for (size_t i = 0; i < t.states.size(); ++i) {
        const StateRow& row = t.states[i];
        SCOPED_TRACE("FIPS " + std::to_string(row.fips));
        // Rows must run in FIPS order from 1 to 95. The later tests find a state's row with fips -
        // 1 and rely on this order.
        ASSERT_EQ(row.fips, static_cast<int32_t>(i + 1));
        // The whole 22-byte entry is compared, including its NULs, so every byte after the name
        // must be zero.
        EXPECT_EQ(std::string(zov::StateNameTable[i], 22), nul_padded(row.name, 22));
        EXPECT_EQ(std::string(zov::PostalByFips[i], 4), nul_padded(row.postal, 4));
    }
    for (size_t i = 0; i < t.postal.size(); ++i) {
        SCOPED_TRACE("index entry " + std::to_string(i) + " " + t.postal[i].code);
        // The index entries are compared position by position, so the transcription must list them
        // in the compiled index's order.
        EXPECT_EQ(std::string(zov::PostalIndex.codes[i], 4), nul_padded(t.postal[i].code, 4));
        EXPECT_EQ(zov::PostalIndex.fips[i], t.postal[i].fips);
    }
    for (size_t i = 0; i < t.ranges.size(); ++i) {
        SCOPED_TRACE("range " + std::to_string(i));
        EXPECT_EQ(zov::ZipRangeTable.lower[i], t.ranges[i].first);
        EXPECT_EQ(zov::ZipRangeTable.upper[i], t.ranges[i].last);
        EXPECT_EQ(zov::ZipRangeTable.fips[i], t.ranges[i].fips);
    }
}

// Through the loaded module, over a data library without a military ZIP data
// set, so that a ZIP the tables do not place is not found.
class TranscribedAnswers : public zovtest::ModuleTest {
protected:
    refhost::SessionOptions options() override {
        refhost::SessionOptions o;
        // The library root points at the test directory. With no military ZIP data set there, the
        // tables alone decide every ZIP answer.
        o.library_root = source_path("tests/contract");  // holds no ZOVHELP library
        return o;
    }
};

TEST_F(TranscribedAnswers, FipsCodesGiveTheirNamesAndPostalCodes) {
    const Transcription t = read_transcription();
    session->tracing = false;
    // The loop runs from -2 to 100, so it crosses both ends of the valid range 1..95.
    for (int32_t code = -2; code <= 100; ++code) {
        SCOPED_TRACE("FIPS " + std::to_string(code));
        const refhost::CallResult name = session->call_number(Function::fips_name, code);
        const refhost::CallResult name_upper = session->call_number(Function::fips_name_upper, code);
        const refhost::CallResult postal = session->call_number(Function::fips_state, code);
        // Out of range, only the status is checked, and only for fips_name and fips_state.
        if (code < 1 || code > 95) {
            EXPECT_EQ(name.status, 0x1D804);
            EXPECT_EQ(postal.status, 0x1D804);
            continue;
        }
        const StateRow& row = t.states[static_cast<size_t>(code - 1)];
        EXPECT_EQ(name.status, 0);
        EXPECT_EQ(name.text, blank_filled(row.name));
        EXPECT_EQ(name_upper.text, upper(blank_filled(row.name)));
        // The postal code is compared with no padding, because its result is exactly two bytes.
        EXPECT_EQ(postal.text, row.postal);
    }
}

TEST_F(TranscribedAnswers, EveryLetterPairIsInTheIndexOrRejected) {
    const Transcription t = read_transcription();
    session->tracing = false;
    for (char first = 'A'; first <= 'Z'; ++first) {
        for (char second = 'A'; second <= 'Z'; ++second) {
            const std::string code{first, second};
            SCOPED_TRACE(code);
            const PostalRow* row = nullptr;
            // The scan keeps the last match, so a code listed twice resolves to its later row.
            for (const PostalRow& r : t.postal) row = r.code == code ? &r : row;
            const refhost::CallResult fips = session->call_text(Function::state_fips, code);
            const refhost::CallResult name = session->call_text(Function::state_name, code);
            if (row == nullptr) {
                EXPECT_EQ(fips.status, 0x1D804);
                // A rejected state_fips still returns a number, and it carries the missing-value
                // bit pattern.
                EXPECT_EQ(fips.number_bits, 0xFFFFD10000000000u);
                EXPECT_EQ(name.status, 0x1D804);
                continue;
            }
            EXPECT_EQ(fips.status, 0);
            EXPECT_EQ(fips.number, row->fips);
            EXPECT_EQ(name.text, blank_filled(t.states[static_cast<size_t>(row->fips - 1)].name));
        }
    }
}

TEST_F(TranscribedAnswers, EveryZipIsPlacedByItsRangeOrNotAtAll) {
    const Transcription t = read_transcription();
    // There is one slot per five-digit ZIP, and 0 means no range covers it. If ranges overlap, a
    // later range overwrites an earlier one.
    std::vector<int32_t> fips_of(100000, 0);
    for (const RangeRow& range : t.ranges) {
        for (int32_t zip = range.first; zip <= range.last; ++zip) fips_of[static_cast<size_t>(zip)] = range.fips;
    }
    session->tracing = false;
    // One argument list is made here and passed to every call through options.
    zov::ArgumentList* list = session->new_argument_list();
    refhost::CallOptions options;
    options.arguments = list;
    // ASSERT stops the 100000-call loop at its first mismatch, and << zip names the failing ZIP.
    for (int32_t zip = 0; zip <= 99999; ++zip) {
        const refhost::CallResult r = session->call_number(Function::zip_fips, zip, options);
        const int32_t fips = fips_of[static_cast<size_t>(zip)];
        if (fips == 0) {
            ASSERT_EQ(r.status, 0x1D804) << zip;
        } else {
            ASSERT_EQ(r.status, 0) << zip;
            ASSERT_EQ(r.number, fips) << zip;
        }
    }
    // The first and last ZIP of each range, as text, give its state's postal
    // code and name.
    for (const RangeRow& range : t.ranges) {
        const StateRow& state = t.states[static_cast<size_t>(range.fips - 1)];
        for (const int32_t zip : {range.first, range.last}) {
            char text[8];
            // "%05d" keeps the leading zeros, so 501 becomes "00501". The 8 bytes hold five digits
            // and the NUL.
            std::snprintf(text, sizeof text, "%05d", zip);
            SCOPED_TRACE(text);
            EXPECT_EQ(session->call_text(Function::zip_state, text, options).text, state.postal);
            EXPECT_EQ(session->call_text(Function::zip_name, text, options).text, blank_filled(state.name));
        }
    }
}

}  // namespace
