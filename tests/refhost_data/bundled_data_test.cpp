// The bundled data library: ZOVHELP.ZIPMIL reads cleanly, has the variables
// and index the module binds, is sorted by ZIP (the module's binary search
// relies on it) and keeps STATE, STATENAME and STATECODE consistent.
#include <gtest/gtest.h>

#include <map>

#include "refhost/datafile.h"
#include "refhost/refhost.h"

namespace {

using refhost::DataFile;

// What every row of a given STATECODE must hold in STATE and STATENAME.
struct Military {
    double state;
    const char* name;
};
// Keyed by STATECODE; names are compared with the field's text blank-padded to its length of 20,
// hence the blank after Europe.
const std::map<std::string, Military> MILITARY = {
    {"AA", {97, "Armed Forces America"}},
    {"AE", {98, "Armed Forces Europe "}},
    {"AP", {99, "Armed Forces Pacific"}},
};

class BundledZipmil : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so no test reads a file that did not parse.
    void SetUp() override {
        std::string error;
        auto path = std::filesystem::path(refhost::default_library_root()) / "ZOVHELP" / "ZIPMIL.csv";
        ASSERT_EQ(refhost::read_data_file(path, &data, &error), refhost::DataFileStatus::ok) << error;
    }
    DataFile data;
};

TEST_F(BundledZipmil, HasTheVariablesAndIndexTheModuleBinds) {
    ASSERT_EQ(data.variables.size(), 4u);
    const struct { const char* name; bool numeric; int32_t length; } expected[] = {
        {"ZIP", true, 8}, {"STATE", true, 8}, {"STATENAME", false, 20}, {"STATECODE", false, 2},
    };
    for (size_t v = 0; v < 4; ++v) {
        SCOPED_TRACE(expected[v].name);
        EXPECT_EQ(data.variables[v].name, expected[v].name);
        EXPECT_EQ(data.variables[v].numeric, expected[v].numeric);
        EXPECT_EQ(data.variables[v].length, expected[v].length);
    }
    // Only variable 0, ZIP, carries an index.
    EXPECT_EQ(data.indexes, std::vector<size_t>{0});
}

TEST_F(BundledZipmil, SortedByZipWithConsistentStates) {
    // Without observations the loop below would pass vacuously.
    ASSERT_GT(data.observations, 0);
    // Starting below 0 lets a first ZIP of 0 pass, and the strict comparison then rules out both
    // disorder and repeats.
    double previous = -1;
    std::map<std::string, int> per_code;
    for (int64_t obs = 1; obs <= data.observations; ++obs) {
        SCOPED_TRACE(obs);
        double zip = data.number(obs, 0);
        EXPECT_GT(zip, previous);
        // A ZIP must be a whole number: the round trip through int64_t keeps only the integer
        // part.
        EXPECT_EQ(zip, static_cast<double>(static_cast<int64_t>(zip)));
        EXPECT_LE(zip, 99999);
        previous = zip;
        std::string code = data.text(obs, 3);
        auto military = MILITARY.find(code);
        // ASSERT, since a code outside the map leaves the iterator at end and the next lines would
        // read through it.
        ASSERT_NE(military, MILITARY.end()) << code;
        EXPECT_EQ(data.number(obs, 1), military->second.state);
        EXPECT_EQ(data.text(obs, 2), military->second.name);
        ++per_code[code];
    }
    // Each of the three codes appears at least once.
    EXPECT_EQ(per_code.size(), 3u);
}

TEST_F(BundledZipmil, HoldsTheZipsTheRangeTableDoesNotPlace) {
    // These ZIPs lie in the range table's gaps 96572 to 96582 and 96584 to 96599, so no range row
    // covers them.
    for (double zip : {96577.0, 96595.0, 96598.0, 96599.0}) {
        SCOPED_TRACE(zip);
        bool found = false;
        for (int64_t obs = 1; obs <= data.observations && !found; ++obs) {
            found = data.number(obs, 0) == zip;
            if (found) {
                EXPECT_EQ(data.text(obs, 3), "AP");
            }
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace
