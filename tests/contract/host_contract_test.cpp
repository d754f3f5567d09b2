// The host contract in its own values: the messages, statuses and abort code
// written out as literals, and the behaviours of the ZIP functions and the
// military ZIP fallback that a fault could hide in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "module/entry.h"
#include "tests/zipmil/zipmil_fixture.h"

namespace {

using refhost::Function;
using zovtest::SIX_OBSERVATIONS;
using zovtest::ZipmilTest;

const std::string INIT_MESSAGE = "The RAVOVOR function could not initialize due to the following problem:";
const std::string SETUP_MESSAGE = "%3zThe RAVOVOR function had the following problem:";

// ZIPs the range table does not place (0, 17, 27, 545, 546, 599), one with a
// missing STATE and a blank STATENAME (10), and one it places (12345: the
// data set is never asked).
const char* const BEHAVIOUR_DATA =
    "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n"
    "0,90,Zero,Z0\n"
    "10,.,,B1\n"
    "17,91,Seventeen,SV\n"
    "27,92,Twenty-seven,TS\n"
    "545,93,Five four five,FF\n"
    "546,94,Five four six,FS\n"
    "599,95,Five nine nine,FN\n"
    "12345,96,Not asked,NA\n";

const refhost::TraceEntry* last_call(const refhost::Session& session, const std::string& service) {
    const refhost::TraceEntry* found = nullptr;
    for (const refhost::TraceEntry& entry : session.trace) found = entry.service == service ? &entry : found;
    return found;
}

class HostContract : public ZipmilTest {
protected:
    void write_index(const std::string& text) {
        std::ofstream(std::filesystem::path(library.root()) / "ZOVHELP" / "ZIPMIL.index", std::ios::binary) << text;
    }
};

// ---------------------------------------------------------------- literals

TEST_F(HostContract, MessagesStatusesAndTheAbortCodeAreTheContractsOwn) {
    struct Case {
        const char* what;
        const char* service;   // the failing service, or "allocation" (the work allocator)
        uint64_t nth;
        int32_t status;        // what it answers (for the allocation: the status reported)
        std::string message;
        bool aborts;
    };
    const Case cases[] = {
        {"record refused", "allocation", 1, static_cast<int32_t>(0x8001D811u), INIT_MESSAGE, true},
        {"session lookup answers oddly", "registry_find", 2, static_cast<int32_t>(0x80001234u), INIT_MESSAGE, true},
        {"registration refused", "registry_add", 1, static_cast<int32_t>(0x80008027u), INIT_MESSAGE, true},
        {"data set not opened", "dataset_open", 1, static_cast<int32_t>(0x80003003u), SETUP_MESSAGE, false},
        {"name buffer refused", "allocation", 2, static_cast<int32_t>(0x8001D811u), SETUP_MESSAGE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(SIX_OBSERVATIONS);
        if (std::string(c.service) == "allocation") {
            session->work_allocator.refuse = {c.nth};
        } else {
            session->failures = {{c.service, c.nth, c.status}};
        }
        const refhost::CallResult r = call(Function::zip_fips, "00014");
        EXPECT_EQ(r.status, 0x1D804);
        EXPECT_EQ(r.number_bits, 0xFFFFD10000000000u);
        EXPECT_EQ(session->log, (std::vector<std::string>{c.message, refhost::status_text(c.status)}));
        const refhost::TraceEntry* text = last_call(*session, "message_text");
        const refhost::TraceEntry* status = last_call(*session, "message_status");
        ASSERT_NE(text, nullptr);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(text->text, c.message);
        // The status message: first argument 0, then the status.
        EXPECT_EQ(status->args, (std::vector<uint64_t>{0, static_cast<uint64_t>(static_cast<int64_t>(c.status))}));
        EXPECT_EQ(session->aborted, c.aborts);
        const refhost::TraceEntry* abort = last_call(*session, "module_abort");
        if (c.aborts) {
            ASSERT_NE(abort, nullptr);
            EXPECT_EQ(abort->args, (std::vector<uint64_t>{1012, 0}));
            EXPECT_EQ(session->abort_code, 1012);
        } else {
            EXPECT_EQ(abort, nullptr);
        }
    }
}

TEST_F(HostContract, FunctionStatusesAndTheMissingValue) {
    open(SIX_OBSERVATIONS);
    const double missing = std::numeric_limits<double>::quiet_NaN();
    struct Case { const char* what; Function f; bool numeric; double number; const char* text; int32_t status; };
    const Case cases[] = {
        {"missing FIPS code, name", Function::fips_name, true, missing, "", 0x1D801},
        {"missing FIPS code, upper-case name", Function::fips_name_upper, true, missing, "", 0x1D801},
        {"missing FIPS code, postal code", Function::fips_state, true, missing, "", 0x1D801},
        {"FIPS code 0", Function::fips_name, true, 0, "", 0x1D804},
        {"postal code not in the index", Function::state_fips, false, 0, "XX", 0x1D804},
        {"postal code placeholder", Function::state_name, false, 0, "--", 0x1D804},
        {"missing ZIP", Function::zip_fips, true, missing, "", 0x1D804},
        {"ZIP of letters", Function::zip_state, false, 0, "ABCDE", 0x1D804},
        {"ZIP in no range nor in the data set", Function::zip_name, false, 0, "00500", 0x1D804},
        {"ZIP in the data set", Function::zip_state, false, 0, "00016", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const refhost::CallResult r = c.numeric ? session->call_number(c.f, c.number) : session->call_text(c.f, c.text);
        EXPECT_EQ(r.status, c.status);
        if (refhost::returns_number(c.f) && c.status != 0) {
            EXPECT_EQ(r.number_bits, 0xFFFFD10000000000u);
        }
        if (!refhost::returns_number(c.f) && c.status != 0) {
            EXPECT_EQ(r.length, 0);
        }
    }
}

TEST_F(HostContract, TheLookupAnswersZeroOrZipNotFound) {
    // The module's own lookup, as linked into this program, over the same
    // host: 0 when the data set holds the ZIP, 0x8001D802 in every other case.
    open(SIX_OBSERVATIONS);
    zov::ArgumentList list{};
    ASSERT_NE(mcn_main(&session->context(), 0), nullptr);
    struct Case { const char* zip; int32_t status; };
    const Case cases[] = {
        {"00014", 0}, {"00010", 0}, {"00015", static_cast<int32_t>(0x8001D802u)},
        {"0001A", static_cast<int32_t>(0x8001D802u)}, {"99999", static_cast<int32_t>(0x8001D802u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zip);
        zov::MilitaryZipCache* found = nullptr;
        EXPECT_EQ(zov::zipmil_lookup(&list, reinterpret_cast<const uint8_t*>(c.zip), &found), c.status);
        EXPECT_EQ(found, record());
    }
    // The not-found answer of the name lookup is 0x80008026: given by a call
    // scope, the session registry decides; given by the session registry, the
    // record is created. Any other failure there is an initialisation failure.
    open(SIX_OBSERVATIONS);
    session->failures = {{"registry_find", 2, static_cast<int32_t>(0x80008026u)}};
    EXPECT_EQ(call(Function::zip_state, "00014").text, "T4");
    EXPECT_FALSE(session->aborted);
    open(SIX_OBSERVATIONS);
    session->failures = {{"registry_find", 2, static_cast<int32_t>(0x80008025u)}};
    EXPECT_EQ(call(Function::zip_state, "00014").status, 0x1D804);
    EXPECT_TRUE(session->aborted);
}

// ---------------------------------------------------------------- ZIP arguments

TEST_F(HostContract, NumbersAreTruncatedAndMinusZeroAndFractionsBelowOneAreZipZero) {
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "keyed" : "binary search");
        open(BEHAVIOUR_DATA, indexed);
        struct Case { double number; int32_t status; const char* state; };
        const Case cases[] = {
            {501.9, 0, "NY"},         // the table: 00501
            {599.9, 0, "FN"},         // 00599 from the data set, not 00600 (PR)
            {545.9, 0, "FF"},         // 00545, not 00546
            {-0.0, 0, "Z0"},          // 00000
            {0.0, 0, "Z0"},
            {0.5, 0, "Z0"},
            {0.999999, 0, "Z0"},
            {17.2, 0, "SV"},
            {99999.0, 0, "AK"},
            {99999.9, 0x1D804, ""},   // above 99999: rejected, not truncated
            {-0.5, 0x1D804, ""},
            {-1.0, 0x1D804, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.number);
            const refhost::CallResult r = session->call_number(Function::zip_state, c.number);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.text, c.state);
        }
    }
}

TEST_F(HostContract, TenCharacterZipsWithoutAHyphenLeaveTheTenthByteUnexamined) {
    open(BEHAVIOUR_DATA);
    struct Case { std::string text; int32_t status; const char* state; };
    const Case cases[] = {
        {"123456789X", 0, "NY"},
        {"123456789-", 0, "NY"},
        {std::string("123456789\xFF", 10), 0, "NY"},
        {"1234567890", 0, "NY"},
        {"12345-6789", 0, "NY"},
        {"12345-678X", 0x1D804, ""},   // after a hyphen, the tenth byte is a digit of the four
        {"12345X6789", 0x1D804, ""},   // no hyphen: the sixth to ninth must be digits
        {"00017-0000", 0, "SV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const refhost::CallResult r = session->call_text(Function::zip_state, c.text);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.state);
    }
}

TEST_F(HostContract, DigitsAreWhatTheHostsClassTableSays) {
    struct Case { const char* what; int table_byte; uint8_t class_bits; const char* zip; int32_t status; const char* state; bool reads; };
    const Case cases[] = {
        {"plain table, from the data set", -1, 0, "00017", 0, "SV", true},
        // '7' not a digit: neither the range table nor the data set is read.
        {"7 not a digit", '7', 0, "00017", 0x1D804, "", false},
        {"7 not a digit, a ZIP the table would place", '7', 0, "12347", 0x1D804, "", false},
        // 'A' a digit: it counts as 65 - 48 = 17, in the range table and in
        // the data set alike.
        {"A a digit, in the data set", 'A', 0x04, "0001A", 0, "TS", true},
        {"A a digit, in the table", 'A', 0x04, "1234A", 0, "NY", false},
        // Other class bits do not make a digit.
        {"7 with other class bits only", '7', 0xFB, "00017", 0x1D804, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(BEHAVIOUR_DATA);
        ASSERT_EQ(call(Function::zip_state, "00000").text, "Z0");  // set up first
        if (c.table_byte >= 0) session->char_class[static_cast<size_t>(c.table_byte)] = c.class_bits;
        session->clear_trace();
        const refhost::CallResult r = call(Function::zip_state, c.zip);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.state);
        EXPECT_EQ(session->count_calls("dataset_read") > 0, c.reads);
    }
}

// ---------------------------------------------------------------- the fallback

// The data set's read routine, wrapped: it notes the handle's read count and
// position before each read, and leaves a position of its own (1000 plus the
// observation) after a good one, or fails the reads asked for.
struct ReadSpy {
    static inline const zov::DatasetRoutines* original = nullptr;
    static inline zov::DatasetRoutines routines{};
    static inline std::vector<std::pair<int64_t, int64_t>> before;  // read count, position
    static inline bool failing = false;

    static int32_t read(zov::ReadRequest* request) {
        before.emplace_back(request->dataset->read_count, request->dataset->position);
        if (failing) return static_cast<int32_t>(0x80003009u);
        const int32_t status = original->read(request);
        if (status == 0) request->position = 1000 + request->observation;
        return status;
    }
    static void install(zov::DatasetHandle* handle) {
        original = handle->routines;
        routines = *original;
        routines.read = &read;
        handle->routines = &routines;
        before.clear();
        failing = false;
    }
};

TEST_F(HostContract, EachGoodReadCountsOnceAndLeavesItsPosition) {
    open(SIX_OBSERVATIONS);
    ASSERT_EQ(call(Function::zip_state, "00014").text, "T4");
    zov::DatasetHandle* handle = record()->read_request.dataset;
    ASSERT_NE(handle, nullptr);
    handle->read_count = 0;
    handle->position = 0;
    ReadSpy::install(handle);
    // Key 20 probes observations 3, 5 and 6; key 9 probes 3 and 1.
    EXPECT_EQ(call(Function::zip_state, "00020").text, "T9");
    EXPECT_EQ(call(Function::zip_state, "00009").status, 0x1D804);
    EXPECT_EQ(ReadSpy::before, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 1003}, {2, 1005}, {3, 1006}, {4, 1003}}));
    EXPECT_EQ(handle->read_count, 5);
    EXPECT_EQ(handle->position, 1001);
    // Failed reads neither count nor move the position; each is reported.
    ReadSpy::failing = true;
    session->clear_trace();
    call(Function::zip_state, "00012");
    EXPECT_EQ(handle->read_count, 5);
    EXPECT_EQ(handle->position, 1001);
    EXPECT_EQ(session->count_calls("read_error_report"), ReadSpy::before.size() - 5);
    handle->routines = ReadSpy::original;
}

TEST_F(HostContract, ASessionLookupThatFindsTheRecordCreatesNothing) {
    open(SIX_OBSERVATIONS);
    ASSERT_EQ(call(Function::zip_state, "00014").text, "T4");
    zov::MilitaryZipCache* existing = record();
    const size_t allocations = session->work_allocator.requests.size();
    // Another list whose first lookup does not find the name: the session
    // registry answers 0, so nothing is created or set up, and the final
    // lookup gives the one record.
    session->clear_trace();
    session->failures = {{"registry_find", 1, static_cast<int32_t>(0x80008026u)}};
    zov::ArgumentList* list = session->new_argument_list();
    EXPECT_EQ(call(Function::zip_state, "00016", list).text, "T6");
    EXPECT_EQ(list->site_cache, existing);
    // Key 16 probes observations 3, 5 and 4.
    EXPECT_EQ(services(), (std::vector<std::string>{"registry_find", "registry_find", "registry_find",
                                                            "dataset_read", "buffer_move", "dataset_read",
                                                            "buffer_move", "dataset_read", "buffer_move"}));
    EXPECT_EQ(session->work_allocator.requests.size(), allocations);
    EXPECT_EQ(refhost::open_data_sets(*session), 1u);
    EXPECT_TRUE(session->log.empty());
}

TEST_F(HostContract, OnlyAnIndexNamedZipIsSelectedAndARefusedOneIsPassedOver) {
    struct Case {
        const char* what;
        const char* index;       // the sidecar
        bool listed_twice;
        uint64_t refused_select; // the index_select call that fails (0: none)
        size_t selects;
        bool keyed;
    };
    const Case cases[] = {
        {"an index on another variable only", "STATE\nZIPX\n", false, 0, 0, false},
        {"ZIP after another index", "STATE\nZIP\n", false, 0, 1, true},
        {"ZIP listed twice, the first refused", "ZIP\n", true, 1, 2, true},
        {"ZIP listed twice, both refused", "ZIP\n", true, 0xFFFF, 2, false},
        {"ZIP refused, nothing after it", "STATE\nZIP\n", false, 1, 1, false},
    };
    const std::string data = "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2,ZIPX:N\n"
                             "10,91,Ten,T0,1\n12,92,Twelve,T2,2\n14,93,Fourteen,T4,3\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        library.write(data, false);
        write_index(c.index);
        open(nullptr);
        refhost::data_set_options(*session).index_listed_twice = c.listed_twice;
        if (c.refused_select == 0xFFFF) {
            refhost::data_set_options(*session).refuse_index_select = true;
        } else if (c.refused_select != 0) {
            session->failures = {{"index_select", c.refused_select, static_cast<int32_t>(0x80003001u)}};
        }
        EXPECT_EQ(call(Function::zip_state, "00012").text, "T2");
        ASSERT_NE(record(), nullptr);
        EXPECT_EQ(session->count_calls("index_select"), c.selects);
        for (const refhost::TraceEntry& entry : session->trace) {
            if (entry.service != "index_select") continue;
            EXPECT_EQ(entry.args.at(1), reinterpret_cast<uint64_t>(&record()->zip_index)) << "a copy, not the node";
        }
        EXPECT_EQ(record()->indexed, c.keyed ? 1 : 0);
        EXPECT_EQ(session->count_calls("key_encode"), c.keyed ? 1u : 0u);
        EXPECT_EQ(session->count_calls("dataset_read") > 0, !c.keyed);
        EXPECT_TRUE(session->log.empty());
    }
}

TEST_F(HostContract, AMissingStateAndABlankNameComeBackWithStatusZero) {
    for (const bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "keyed" : "binary search");
        open(BEHAVIOUR_DATA, indexed);
        const refhost::CallResult fips = call(Function::zip_fips, "00010");
        EXPECT_EQ(fips.status, 0);
        EXPECT_EQ(fips.number_bits, 0xFFFFD10000000000u);
        const refhost::CallResult name = call(Function::zip_name, "00010");
        EXPECT_EQ(name.status, 0);
        EXPECT_EQ(name.text, std::string(20, ' '));
        const refhost::CallResult upper = call(Function::zip_name_upper, "00010");
        EXPECT_EQ(upper.status, 0);
        EXPECT_EQ(upper.text, std::string(20, ' '));
        EXPECT_EQ(call(Function::zip_state, "00010").text, "B1");
    }
}

}  // namespace
