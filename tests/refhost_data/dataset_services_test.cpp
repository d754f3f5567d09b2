// The data-set services, called through the session's own service vectors as
// the module calls them: open, index list and selection, attributes,
// variables, bindings, keyed and numbered reads, moves, the direct
// conversion, read-error reports, and handles that are not the session's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "refhost/datafile.h"
#include "refhost/dataset_services.h"
#include "support/module_fixture.h"

namespace {

using namespace refhost;

// The service vectors, typed from the service list.
struct Vectors {
    // The service vectors are looked up in this session's context on every call, so a Vectors
    // built over another Session reaches that session's services instead.
    // HandlesBelongToTheirSession relies on this.
    Session& session;
// Each ZOV_SERVICE entry becomes a member function of the same name. It casts the pointer stored
// at vectors[vector][slot] to a function taking params and calls it with args, so the tests reach
// each service through the same table the module uses rather than by a direct C++ call.
#define ZOV_SERVICE(name, vector, slot, params, args)                                              \
    int32_t name params {                                                                          \
        return reinterpret_cast<int32_t(*) params>(session.context().vectors[vector][slot]) args;  \
    }
#include "host/services.def"
#undef ZOV_SERVICE
};

// Copies the double's eight bytes into an integer so that tests compare bit patterns rather than
// values. This is how the missing-value pattern DATA_MISSING_BITS is checked exactly, since it is
// held as bits rather than as a double.
uint64_t bits(double value) {
    uint64_t b;
    std::memcpy(&b, &value, 8);
    return b;
}

// An OpenRequest as the module builds it.
zov::OpenRequest open_request(const char* library, const char* member, const char* type = "DATA    ") {
    // The whole request is zeroed first so that unset fields and padding are zero bytes.
    // OpenForgives... and OpenGivesAHandle compare last_open_request byte for byte against this
    // struct, so its contents must not vary.
    zov::OpenRequest request;
    std::memset(&request, 0, sizeof request);
    // The library field is blank-padded to its full width, and the name is then copied over the
    // start without a terminator.
    std::memset(request.library, ' ', sizeof request.library);
    std::memcpy(request.library, library, std::strlen(library));
    // member_length always holds the full name length. The copy is capped at the field size, so a
    // name longer than the field is cut while its length still reports every byte. The bytes after
    // a shorter name stay zero from the memset.
    request.member_length = static_cast<int16_t>(std::strlen(member));
    std::memcpy(request.member, member, std::min(std::strlen(member), sizeof request.member));
    // Exactly eight bytes are copied from type, so every caller passes an eight-character,
    // blank-padded member type such as "DATA    " or "VIEW    ".
    std::memcpy(request.member_type, type, 8);
    // These four fields are fixed for every request built here; no test in this file varies them.
    request.open_flags = 0x04000001;
    request.first_observation = 1;
    request.last_observation = -1;
    request.open_mode = 1;
    return request;
}

// Unsorted on purpose, with a repeated ZIP and a missing STATE: the index
// must order it, and keyed reads of a repeated key come in observation order.
constexpr const char* SAMPLE =
    "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2,NOTE:C3\n"
    "20,2,Twenty,TW,x\n"
    "10,1,Ten,TE,\n"
    "30,.,Thirty is a long one,TH,abc\n"
    "10,4,\"Ten, again\",TA,y\n";

// A session whose data library is a fresh temporary folder.
class DataSetServices : public zovtest::ModuleTest {
protected:
    // The steady-clock tick count gives each fixture its own folder name, so tests never see files
    // left by one another. The folder exists before options() hands its path to the session.
    DataSetServices() {
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        root = std::filesystem::temp_directory_path() / ("refhost_data_" + std::to_string(stamp));
        std::filesystem::create_directories(root);
    }
    // Taking an error_code keeps a failed cleanup from throwing out of the destructor; whatever
    // cannot be removed is simply left behind.
    ~DataSetServices() override {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // Points the session's library root at the temporary folder, so a library such as ZOVHELP
    // resolves to root/ZOVHELP.
    SessionOptions options() override {
        SessionOptions o;
        o.library_root = root.string();
        return o;
    }
    // Parent folders are created first, so callers can name a path like "ZOVHELP/ZIPMIL.csv" in a
    // fresh root. Binary mode writes the newlines exactly as they appear in text.
    void write(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative, std::ios::binary) << text;
    }

    // Opens LIB.MEMBER; null (and a failure) when the open does not succeed.
    zov::DatasetHandle* open(const char* library = "ZOVHELP", const char* member = "ZIPMIL") {
        // The request carries the default member type "DATA    "; any other type is refused with
        // HOST_BAD_ARGUMENT.
        zov::OpenRequest request = open_request(library, member);
        // Starts as null so that a failed open, which leaves the handle untouched, gives the
        // caller null.
        void* handle = nullptr;
        int32_t status = host().dataset_open(&handle, &request);
        // On failure the session's message for that status is attached, so the test output names
        // the cause, such as a missing folder or a bad line.
        EXPECT_EQ(status, 0) << session->text_for_status(status);
        return static_cast<zov::DatasetHandle*>(handle);
    }
    zov::DatasetHandle* open_sample() {
        // The sidecar names one indexed variable per line. The index list follows this order, ZIP
        // then STATE, as IndexListDescribesEachIndex checks.
        write("ZOVHELP/ZIPMIL.csv", SAMPLE);
        write("ZOVHELP/ZIPMIL.index", "ZIP\nSTATE\n");
        return open();
    }
    zov::RecordBuffer* buffer_of(void* ds) {
        zov::RecordBuffer* buffer = nullptr;
        // Attribute 5 is the one that yields the record buffer; other attribute numbers, such as
        // 4, are refused.
        EXPECT_EQ(host().dataset_attribute_pointer(ds, 5, &buffer), 0);
        return buffer;
    }
    // A copy of the index node named name, as the module keeps it.
    zov::IndexDescription index_copy(void* ds, std::string_view name) {
        // The list is walked from its head, comparing only name_length bytes, because each name is
        // blank-padded to 32 bytes. The node is returned by value, since index_select accepts such
        // copies and checks them against its own nodes.
        zov::IndexDescription* node = nullptr;
        EXPECT_EQ(host().dataset_index_list(ds, &node), 0);
        for (; node != nullptr; node = node->next) {
            if (std::string_view(node->name, static_cast<size_t>(node->name_length)) == name) return *node;
        }
        // When no name matches, a failure is recorded and a value-initialized node is returned, so
        // the test continues but is already marked failed.
        ADD_FAILURE() << "no index " << name;
        return {};
    }
    // Selects the ZIP index and positions it on key.
    void position(void* ds, zov::IndexDescription* copy, double key) {
        // The key is encoded into eight bytes and passed as both the low and the high bound, which
        // makes a range of that one key. Both lengths must be 69:
        // KeyedReadsNeedASelectedAndPositionedIndex shows that 68 or 0 is refused. The caller must
        // already have selected the same index, because positioning an unselected index fails.
        uint8_t encoded[8];
        encode_key(key, encoded);
        // Because ASSERT_EQ returns from this void helper, a refused position stops the helper but
        // not the calling test, which then sees its reads fail.
        ASSERT_EQ(host().index_position(ds, copy, encoded, 69, encoded, 69), 0);
    }

    // Builds a fresh Vectors over the fixture's session on every call; it holds only a reference,
    // so this is cheap.
    Vectors host() { return Vectors{*session}; }

    std::filesystem::path root;
};

// The module's cache-record members the sample binds.
struct Targets {
    // ZIP and STATE are bound as eight-byte numerics (type 1), the only numeric length that
    // buffer_bind accepts.
    double zip = 0;
    double state = 0;
    // Twenty bytes, the defined length of STATENAME, so a full-length bind fills it exactly.
    char statename[20];
    char statecode[4];
    Targets() {
        // The '?' fill makes any byte that a move leaves untouched visible in the comparisons.
        std::memset(statename, '?', sizeof statename);
        std::memset(statecode, '?', sizeof statecode);
    }
};

void bind_all(Vectors host, void* ds, zov::RecordBuffer* buffer, Targets* t) {
    // Type 1 is numeric with length 8, and type 2 is character with a length greater than zero, as
    // BindsMustMatchTheVariable establishes. NOTE is left unbound.
    const struct { const char* name; void* target; int32_t length; int32_t type; } binds[] = {
        {"ZIP", &t->zip, 8, 1}, {"STATE", &t->state, 8, 1},
        {"STATENAME", t->statename, 20, 2}, {"STATECODE", t->statecode, 2, 2},
    };
    // Each variable's number is looked up by name before binding, because buffer_bind takes the
    // 1-based number in header order rather than the name.
    for (const auto& b : binds) {
        int32_t number = 0;
        ASSERT_EQ(host.dataset_find_variable(ds, b.name, static_cast<int32_t>(std::strlen(b.name)), &number, 0), 0);
        ASSERT_EQ(host.buffer_bind(buffer, number, 0, b.target, b.length, b.type, 0, 0), 0);
    }
    // The data set is finished and then the buffer, after all binds are made; every test here that
    // moves bound values through bind_all follows this order.
    ASSERT_EQ(host.dataset_finish(ds), 0);
    ASSERT_EQ(host.buffer_finish(buffer), 0);
}

// ---------------------------------------------------------------- open

TEST_F(DataSetServices, OpenGivesAHandleWithAReadRoutine) {
    // A fresh handle has no marks and a read_count of zero, and the session counts it as one open
    // data set. The trace entry for the open names it as LIB.MEMBER.
    zov::DatasetHandle* ds = open_sample();
    ASSERT_NE(ds, nullptr);
    ASSERT_NE(ds->routines, nullptr);
    EXPECT_NE(ds->routines->read, nullptr);
    EXPECT_EQ(ds->marks, 0);
    EXPECT_EQ(ds->read_count, 0);
    EXPECT_EQ(open_data_sets(*session), 1u);
    ASSERT_FALSE(session->trace.empty());
    EXPECT_EQ(session->trace.back().service, "dataset_open");
    EXPECT_EQ(session->trace.back().text, "ZOVHELP.ZIPMIL");

    // Every open is a data set of its own; the last request is kept whole.
    zov::OpenRequest request = open_request("ZOVHELP", "ZIPMIL");
    void* handle = nullptr;
    ASSERT_EQ(host().dataset_open(&handle, &request), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&request);
    EXPECT_EQ(last_open_request(*session), std::vector<uint8_t>(bytes, bytes + sizeof request));
    zov::DatasetHandle* again = static_cast<zov::DatasetHandle*>(handle);
    // Opening the same member twice gives two distinct handles, and the session counts both.
    EXPECT_NE(again, ds);
    EXPECT_EQ(open_data_sets(*session), 2u);
}

TEST_F(DataSetServices, OpenForgivesTheCaseOfFileNames) {
    // Both the folder and the file are written in lower case, and the member is requested in upper
    // case, so the lookup on disk must ignore case on both.
    write("zovhelp/zipmil.csv", "ZIP:N\n1\n");
    write("zovhelp/zipmil.index", "ZIP\n");
    zov::DatasetHandle* ds = open("zovhelp", "ZIPMIL");
    ASSERT_NE(ds, nullptr);
    zov::IndexDescription* node = nullptr;
    ASSERT_EQ(host().dataset_index_list(ds, &node), 0);
    EXPECT_NE(node, nullptr);
}

TEST_F(DataSetServices, FailedOpenNamesTheCauseAndKeepsNothing) {
    // These are the full paths that the expected messages quote back.
    const std::string library = (root / "ZOVHELP").string();
    const std::string csv = (root / "ZOVHELP" / "ZIPMIL.csv").string();
    const std::string index = (root / "ZOVHELP" / "ZIPMIL.index").string();
    const struct {
        const char* what;
        std::vector<std::pair<const char*, std::string>> files;
        zov::OpenRequest request;
        int32_t status;
        std::string text;
    } cases[] = {
        {"no library", {}, open_request("ZOVHELP", "ZIPMIL"), HOST_LIBRARY_NOT_FOUND,
         "ERROR: Library ZOVHELP does not exist: no folder " + library + "."},
        {"no member", {{"ZOVHELP/OTHER.csv", "A:N\n"}}, open_request("ZOVHELP", "ZIPMIL"), HOST_DATASET_NOT_FOUND,
         "ERROR: Data set ZOVHELP.ZIPMIL does not exist: no file " + csv + "."},
        {"bad value", {{"ZOVHELP/ZIPMIL.csv", "ZIP:N\n1\n2\nabc\n"}}, open_request("ZOVHELP", "ZIPMIL"),
         HOST_DATASET_MALFORMED,
         "ERROR: Data set ZOVHELP.ZIPMIL is malformed: " + csv + ":4: variable ZIP: \"abc\" is not a number"},
        {"bad index", {{"ZOVHELP/ZIPMIL.csv", "ZIP:N\n1\n"}, {"ZOVHELP/ZIPMIL.index", "ZIP\nZIPCODE\n"}},
         open_request("ZOVHELP", "ZIPMIL"), HOST_DATASET_MALFORMED,
         "ERROR: Data set ZOVHELP.ZIPMIL is malformed: " + index + ":2: index on unknown variable ZIPCODE"},
        {"not a data member", {{"ZOVHELP/ZIPMIL.csv", "ZIP:N\n1\n"}}, open_request("ZOVHELP", "ZIPMIL", "VIEW    "),
         HOST_BAD_ARGUMENT, "ERROR: Member type \"VIEW    \" is not DATA."},
        {"member escapes the library", {{"ZOVHELP/ZIPMIL.csv", "ZIP:N\n1\n"}}, open_request("ZOVHELP", "../ZIP"),
         HOST_BAD_ARGUMENT, "ERROR: \"ZOVHELP.../ZIP\" is not a valid data set name."},
        {"library escapes the root", {}, open_request("..", "ZIPMIL"), HOST_BAD_ARGUMENT,
         "ERROR: \"...ZIPMIL\" is not a valid data set name."},
        {"empty member", {}, open_request("ZOVHELP", ""), HOST_BAD_ARGUMENT,
         "ERROR: \"ZOVHELP.\" is not a valid data set name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty root, so files written for one case cannot satisfy
        // another.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        for (const auto& [name, text] : c.files) write(name, text);
        zov::OpenRequest request = c.request;
        void* handle = &request;  // untouched by a failed open
        EXPECT_EQ(host().dataset_open(&handle, &request), c.status);
        EXPECT_EQ(handle, &request);
        // text_for_status gives the message recorded for the failure just reported, with the cause
        // spelled out.
        EXPECT_EQ(session->text_for_status(c.status), c.text);
        // A failed open leaves nothing counted as open.
        EXPECT_EQ(open_data_sets(*session), 0u);
    }
}

TEST_F(DataSetServices, UnreadableMemberFailsTheOpen) {
    // A folder named like the member file makes the name resolve while reading fails. The result
    // is HOST_DATASET_UNREADABLE, a status distinct from not found, and the handle stays null.
    std::filesystem::create_directories(root / "ZOVHELP" / "ZIPMIL.csv");
    zov::OpenRequest request = open_request("ZOVHELP", "ZIPMIL");
    void* handle = nullptr;
    EXPECT_EQ(host().dataset_open(&handle, &request), HOST_DATASET_UNREADABLE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(session->text_for_status(HOST_DATASET_UNREADABLE).find("ZIPMIL.csv: the file cannot be read"),
              std::string::npos);
}

// A data set held in memory is opened in place of the library's file, which
// may be missing or differ; a malformed one fails the open as its file would.
TEST_F(DataSetServices, MemoryDataSetsAreServedInPlaceOfFiles) {
    // The file holds one observation, ZIP 99, while the in-memory set is SAMPLE with four, so the
    // count of 4 proves the memory set was served.
    write("ZOVHELP/ZIPMIL.csv", "ZIP:N\n99\n");
    const std::string_view index = "ZIP\n";
    // The memory key is upper case but the open asks for "zovhelp"/"zipmil", so matching against
    // memory data sets also ignores case.
    data_set_options(*session).in_memory.emplace("ZOVHELP.ZIPMIL", parse_memory_data_set(SAMPLE, &index, "ZIPMIL"));
    data_set_options(*session).in_memory.emplace("ZOVHELP.BROKEN",
                                                 parse_memory_data_set("ZIP:N\n1\nabc\n", nullptr, "BROKEN"));
    zov::DatasetHandle* ds = open("zovhelp", "zipmil");
    ASSERT_NE(ds, nullptr);
    int64_t count = 0;
    ASSERT_EQ(host().dataset_attribute(ds, 2, &count), 0);
    EXPECT_EQ(count, 4);
    zov::IndexDescription copy = index_copy(ds, "ZIP");
    EXPECT_EQ(host().index_select(ds, &copy), 0);

    zov::OpenRequest request = open_request("ZOVHELP", "BROKEN");
    void* handle = nullptr;
    EXPECT_EQ(host().dataset_open(&handle, &request), HOST_DATASET_MALFORMED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(session->text_for_status(HOST_DATASET_MALFORMED),
              "ERROR: Data set ZOVHELP.BROKEN is malformed: BROKEN.csv:3: variable ZIP: \"abc\" is not a number");
    // Only the successful open is counted; the broken set was not kept.
    EXPECT_EQ(open_data_sets(*session), 1u);
}

TEST_F(DataSetServices, MemberLengthBeyondTheMemberFieldIsRefused) {
    write("ZOVHELP/ZIPMIL.csv", "ZIP:N\n1\n");
    zov::OpenRequest request = open_request("ZOVHELP", "ZIPMIL");
    // A length of 9 is refused even though the member bytes themselves name an existing file.
    request.member_length = 9;
    void* handle = nullptr;
    EXPECT_EQ(host().dataset_open(&handle, &request), HOST_BAD_ARGUMENT);
    // The module's request: "ZIPMIL", a blank and a zero byte, length 6.
    request = open_request("ZOVHELP", "ZIPMIL");
    // With member_length 6, the blank at byte 6 lies past the name and is ignored, and the open
    // succeeds.
    request.member[6] = ' ';
    EXPECT_EQ(host().dataset_open(&handle, &request), 0);
}

// ---------------------------------------------------------------- attributes and variables

TEST_F(DataSetServices, AttributesCountAndRecordBuffer) {
    zov::DatasetHandle* ds = open_sample();
    int64_t count = -1;
    // Attribute 2 is the observation count, four for SAMPLE.
    EXPECT_EQ(host().dataset_attribute(ds, 2, &count), 0);
    EXPECT_EQ(count, 4);
    // When reported_observations is set, it replaces the real count, and 2^40 shows that the full
    // 64-bit value comes back. Resetting it restores the real count.
    data_set_options(*session).reported_observations = int64_t{1} << 40;
    EXPECT_EQ(host().dataset_attribute(ds, 2, &count), 0);
    EXPECT_EQ(count, int64_t{1} << 40);
    data_set_options(*session).reported_observations.reset();
    // An unknown attribute number and a null output are both refused.
    EXPECT_EQ(host().dataset_attribute(ds, 3, &count), HOST_BAD_ARGUMENT);
    EXPECT_EQ(host().dataset_attribute(ds, 2, nullptr), HOST_BAD_ARGUMENT);

    zov::RecordBuffer* buffer = buffer_of(ds);
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(buffer->source, nullptr);
    // The buffer has no current record until a read has happened.
    EXPECT_EQ(buffer->source->current, nullptr);
    ASSERT_NE(buffer->conversion, nullptr);
    EXPECT_NE(buffer->conversion->convert, nullptr);
    // Direct move is off by default; set_direct_move turns it on.
    EXPECT_EQ(buffer->flags & zov::BUFFER_DIRECT_MOVE, 0);
    EXPECT_EQ(buffer_of(ds), buffer);  // one buffer per data set
    zov::RecordBuffer* other = nullptr;
    // A refused attribute request leaves the output pointer as it was, null here.
    EXPECT_EQ(host().dataset_attribute_pointer(ds, 4, &other), HOST_BAD_ARGUMENT);
    EXPECT_EQ(other, nullptr);
}

TEST_F(DataSetServices, EmptyDataSetCountsZero) {
    // A file with only a header has zero observations, and the first numbered read reports end of
    // data rather than an error.
    write("ZOVHELP/ZIPMIL.csv", "ZIP:N,STATE:N\n");
    zov::DatasetHandle* ds = open();
    int64_t count = -1;
    EXPECT_EQ(host().dataset_attribute(ds, 2, &count), 0);
    EXPECT_EQ(count, 0);
    zov::ReadRequest request{};
    request.dataset = ds;
    request.observation = 1;
    EXPECT_EQ(ds->routines->read(&request), HOST_END_OF_DATA);
}

TEST_F(DataSetServices, VariablesAreFoundByNameAndDescribed) {
    zov::DatasetHandle* ds = open_sample();
    // Variable numbers are 1-based in header order, and defined is the length from the header,
    // with 8 for numerics. "note" finding NOTE shows that case is ignored. "ZIPX" with length 3
    // finds ZIP because only length bytes are compared. "STATE " is not found because a trailing
    // blank is not trimmed.
    const struct { std::string name; int32_t length; int32_t status; int32_t number; int32_t defined; } cases[] = {
        {"ZIP", 3, 0, 1, 8},
        {"STATE", 5, 0, 2, 8},
        {"STATENAME", 9, 0, 3, 20},
        {"STATECODE", 9, 0, 4, 2},
        {"note", 4, 0, 5, 3},
        {"ZIPX", 3, 0, 1, 8},  // only length bytes count
        {"STATEX", 6, HOST_VARIABLE_NOT_FOUND, -1, 0},
        {"STATE ", 6, HOST_VARIABLE_NOT_FOUND, -1, 0},
        {"", 0, HOST_BAD_ARGUMENT, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t number = -1;
        EXPECT_EQ(host().dataset_find_variable(ds, c.name.data(), c.length, &number, 0), c.status);
        // A failed lookup writes -1 to the number output rather than leaving it unchanged.
        EXPECT_EQ(number, c.number);
        if (c.status != 0) continue;
        zov::VariableInfo* info = nullptr;
        ASSERT_EQ(host().dataset_describe_variable(ds, number, &info), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->length, c.defined);
    }
    // The message belongs to the latest failure, "STATE ", so its trailing blank and the following
    // word-space give two blanks before "is".
    EXPECT_EQ(session->text_for_status(HOST_VARIABLE_NOT_FOUND),
              "ERROR: Variable STATE  is not on data set ZOVHELP.ZIPMIL.");
    zov::VariableInfo* info = nullptr;
    // Only the numbers 1 to 5 are valid for the five variables; 0 and 6 are refused and info is
    // left null.
    EXPECT_EQ(host().dataset_describe_variable(ds, 0, &info), HOST_BAD_ARGUMENT);
    EXPECT_EQ(host().dataset_describe_variable(ds, 6, &info), HOST_BAD_ARGUMENT);
    EXPECT_EQ(info, nullptr);
}

// ---------------------------------------------------------------- indexes

TEST_F(DataSetServices, IndexListDescribesEachIndex) {
    zov::DatasetHandle* ds = open_sample();
    zov::IndexDescription* node = nullptr;
    ASSERT_EQ(host().dataset_index_list(ds, &node), 0);
    const char* names[] = {"ZIP", "STATE"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_NE(node, nullptr);
        // Names are held in 32 bytes, blank-padded, with name_length counting only the unpadded
        // bytes.
        std::string padded(32, ' ');
        padded.replace(0, std::strlen(name), name);
        EXPECT_EQ(std::string(node->name, 32), padded);
        EXPECT_EQ(node->name_length, static_cast<int16_t>(std::strlen(name)));
        EXPECT_EQ(node->simple, 1);
        EXPECT_EQ(node->usable, 1u);
        // Each node carries a non-zero host_key; index_select checks this key when given a copy.
        EXPECT_NE(node->host_key, 0u);
        node = node->next;
    }
    EXPECT_EQ(node, nullptr);

    // These options override the simple and usable values reported by later list calls on an
    // already open data set.
    data_set_options(*session).index_simple = 0;
    data_set_options(*session).index_usable = 2;
    ASSERT_EQ(host().dataset_index_list(ds, &node), 0);
    EXPECT_EQ(node->simple, 0);
    EXPECT_EQ(node->usable, 2u);
}

TEST_F(DataSetServices, NoSidecarMeansNoIndex) {
    write("ZOVHELP/ZIPMIL.csv", SAMPLE);
    zov::DatasetHandle* ds = open();
    // The output is preset to a non-null value, so the test proves that a data set without a
    // sidecar writes null rather than leaving the output alone.
    zov::IndexDescription* node = reinterpret_cast<zov::IndexDescription*>(&node);
    EXPECT_EQ(host().dataset_index_list(ds, &node), 0);
    EXPECT_EQ(node, nullptr);
}

TEST_F(DataSetServices, IndexSelectTakesOnlyCopiesOfItsOwnNodes) {
    zov::DatasetHandle* ds = open_sample();
    zov::IndexDescription zip = index_copy(ds, "ZIP");
    zov::IndexDescription state = index_copy(ds, "STATE");
    EXPECT_EQ(host().index_select(ds, &zip), 0);
    EXPECT_EQ(host().index_select(ds, &state), 0);

    zov::IndexDescription forged = zip;
    // Flipping one bit of host_key, or changing the name, gets the copy refused, so index_select
    // checks both against its own nodes.
    forged.host_key ^= 0x10;
    EXPECT_EQ(host().index_select(ds, &forged), HOST_BAD_ARGUMENT);
    forged = zip;
    std::memcpy(forged.name, "ZAP", 3);
    EXPECT_EQ(host().index_select(ds, &forged), HOST_BAD_ARGUMENT);
    EXPECT_EQ(host().index_select(ds, nullptr), HOST_BAD_ARGUMENT);

    // A node of another data set names no index of this one.
    zov::DatasetHandle* other = open();
    zov::IndexDescription foreign = index_copy(other, "ZIP");
    EXPECT_EQ(host().index_select(ds, &foreign), HOST_BAD_ARGUMENT);
    EXPECT_EQ(host().index_select(other, &foreign), 0);

    // With this option set, select fails with a negative status, just as the service's real
    // failures do.
    data_set_options(*session).refuse_index_select = true;
    EXPECT_LT(host().index_select(ds, &zip), 0);
}

// ---------------------------------------------------------------- keyed reads

TEST_F(DataSetServices, KeyedReadsYieldEveryObservationOfTheKey) {
    zov::DatasetHandle* ds = open_sample();
    zov::RecordBuffer* buffer = buffer_of(ds);
    Targets t;
    bind_all(host(), ds, buffer, &t);
    zov::IndexDescription zip = index_copy(ds, "ZIP");
    ASSERT_EQ(host().index_select(ds, &zip), 0);

    // Key 10 appears at observations 2 and 4 and comes back in that order. Keys 15, 0, 31 and -10
    // are absent, so their first read already ends the data.
    const struct { double key; std::vector<int64_t> observations; } cases[] = {
        {10, {2, 4}}, {20, {1}}, {30, {3}}, {15, {}}, {0, {}}, {31, {}}, {-10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        position(ds, &zip, c.key);
        zov::ReadRequest request{};
        request.dataset = ds;
        // READ_BY_KEY reads the next observation within the positioned key range, not an
        // observation number.
        request.mode = zov::READ_BY_KEY;
        for (int64_t expected : c.observations) {
            ASSERT_EQ(host().dataset_read_next(&request), 0);
            EXPECT_EQ(request.position, expected);
            // Each keyed read makes the observation it found current, so the following buffer_move
            // copies it.
            EXPECT_EQ(current_observation(*session, ds), expected);
            ASSERT_EQ(host().buffer_move(buffer, 0), 0);
            EXPECT_EQ(t.zip, c.key);
        }
        EXPECT_EQ(host().dataset_read_next(&request), HOST_END_OF_DATA);
        // Asking again after the end still gives end of data; the range does not wrap around or
        // reset.
        EXPECT_EQ(host().dataset_read_next(&request), HOST_END_OF_DATA);
    }
    // The last key found stays current after the end of its range.
    EXPECT_EQ(current_observation(*session, ds), 3);
}

TEST_F(DataSetServices, KeyedReadsByTheSecondIndex) {
    zov::DatasetHandle* ds = open_sample();
    zov::IndexDescription state = index_copy(ds, "STATE");
    ASSERT_EQ(host().index_select(ds, &state), 0);
    // STATE 4 belongs only to observation 4.
    position(ds, &state, 4);
    zov::ReadRequest request{};
    request.dataset = ds;
    request.mode = zov::READ_BY_KEY;
    ASSERT_EQ(host().dataset_read_next(&request), 0);
    EXPECT_EQ(request.position, 4);
}

TEST_F(DataSetServices, KeyedReadsNeedASelectedAndPositionedIndex) {
    zov::DatasetHandle* ds = open_sample();
    zov::IndexDescription zip = index_copy(ds, "ZIP");
    zov::IndexDescription state = index_copy(ds, "STATE");
    uint8_t key[8];
    encode_key(10, key);
    zov::ReadRequest request{};
    request.dataset = ds;
    request.mode = zov::READ_BY_KEY;

    // Positioning requires a selected index, and reading requires a selected index that has also
    // been positioned.
    EXPECT_EQ(host().index_position(ds, &zip, key, 69, key, 69), HOST_BAD_ARGUMENT);  // not selected
    EXPECT_EQ(host().dataset_read_next(&request), HOST_BAD_ARGUMENT);
    ASSERT_EQ(host().index_select(ds, &zip), 0);
    EXPECT_EQ(host().dataset_read_next(&request), HOST_BAD_ARGUMENT);  // not positioned
    // The index given to index_position must be the one selected; STATE is refused while ZIP is
    // selected.
    EXPECT_EQ(host().index_position(ds, &state, key, 69, key, 69), HOST_BAD_ARGUMENT);
    EXPECT_EQ(host().index_position(ds, &zip, key, 68, key, 69), HOST_BAD_ARGUMENT);
    EXPECT_EQ(host().index_position(ds, &zip, key, 69, key, 0), HOST_BAD_ARGUMENT);
    EXPECT_EQ(host().index_position(ds, &zip, nullptr, 69, key, 69), HOST_BAD_ARGUMENT);
    ASSERT_EQ(host().index_position(ds, &zip, key, 69, key, 69), 0);
    // Selecting again drops the position.
    ASSERT_EQ(host().index_select(ds, &zip), 0);
    EXPECT_EQ(host().dataset_read_next(&request), HOST_BAD_ARGUMENT);
    // Mode 7 is neither of the read modes and is refused.
    request.mode = 7;
    EXPECT_EQ(host().dataset_read_next(&request), HOST_BAD_ARGUMENT);
}

TEST_F(DataSetServices, KeyRangeCoversLowToHigh) {
    zov::DatasetHandle* ds = open_sample();
    zov::IndexDescription zip = index_copy(ds, "ZIP");
    ASSERT_EQ(host().index_select(ds, &zip), 0);
    uint8_t low[8];
    uint8_t high[8];
    encode_key(11, low);
    encode_key(30, high);
    // Both bounds are inclusive: with the range 11 to 30, the ZIP values 20 (observation 1) and 30
    // (observation 3) are read in key order, and both 10s fall outside it.
    ASSERT_EQ(host().index_position(ds, &zip, low, 69, high, 69), 0);
    zov::ReadRequest request{};
    request.dataset = ds;
    request.mode = zov::READ_BY_KEY;
    std::vector<int64_t> read;
    while (host().dataset_read_next(&request) == 0) read.push_back(request.position);
    EXPECT_EQ(read, (std::vector<int64_t>{1, 3}));
    // An inverted range holds nothing.
    ASSERT_EQ(host().index_position(ds, &zip, high, 69, low, 69), 0);
    EXPECT_EQ(host().dataset_read_next(&request), HOST_END_OF_DATA);
}

// ---------------------------------------------------------------- reads by number

TEST_F(DataSetServices, ReadRoutineReadsByNumberAndLeavesTheHandleToTheCaller) {
    zov::DatasetHandle* ds = open_sample();
    zov::ReadRequest request{};
    request.dataset = ds;
    request.mode = zov::READ_BY_OBSERVATION;
    request.flags = zov::READ_FLAG_COUNTED;
    // The status and position fields of the handle are given sentinel values, to show that the
    // read routine writes neither. Results go to the request and the marks instead.
    ds->status = 1234;
    ds->position = 5678;
    const struct { int64_t observation; int32_t status; } cases[] = {
        {1, 0}, {4, 0}, {2, 0}, {5, HOST_END_OF_DATA}, {0, HOST_BAD_ARGUMENT}, {-1, HOST_BAD_ARGUMENT}, {3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.observation);
        request.observation = c.observation;
        request.position = -1;
        session->clear_trace();
        EXPECT_EQ(ds->routines->read(&request), c.status);
        ASSERT_EQ(session->trace.size(), 1u);
        EXPECT_EQ(session->trace[0].service, "dataset_read");
        // Each call traces exactly one dataset_read entry, whose arguments are the request pointer
        // and the observation, both widened to 64 bits.
        EXPECT_EQ(session->trace[0].args, (std::vector<uint64_t>{widen(&request), widen(c.observation)}));
        EXPECT_EQ(request.position, c.status == 0 ? c.observation : -1);
        // The failure mark is set by any failed read and cleared again by the next successful one.
        EXPECT_EQ(ds->marks & zov::DATASET_MARK_FAILED, c.status == 0 ? 0 : zov::DATASET_MARK_FAILED);
        EXPECT_EQ(ds->status, 1234);
        EXPECT_EQ(ds->position, 5678);
        EXPECT_EQ(ds->read_count, 0);
    }
    EXPECT_EQ(current_observation(*session, ds), 3);  // a failed read leaves the current one
}

TEST_F(DataSetServices, ReadNextByNumber) {
    zov::DatasetHandle* ds = open_sample();
    zov::ReadRequest request{};
    request.dataset = ds;
    request.mode = zov::READ_BY_OBSERVATION;
    // In READ_BY_OBSERVATION mode, read_next reads the number held in request.observation.
    request.observation = 4;
    EXPECT_EQ(host().dataset_read_next(&request), 0);
    EXPECT_EQ(request.position, 4);
    request.observation = 9;
    EXPECT_EQ(host().dataset_read_next(&request), HOST_END_OF_DATA);
    EXPECT_EQ(ds->marks & zov::DATASET_MARK_FAILED, zov::DATASET_MARK_FAILED);
}

TEST_F(DataSetServices, InjectedReadFailures) {
    zov::DatasetHandle* ds = open_sample();
    zov::ReadRequest request{};
    request.dataset = ds;
    request.observation = 1;
    // With this entry, the second read fails with HOST_READ_FAILED while the reads on either side
    // of it succeed. The third read clears the failure mark again.
    session->failures = {{"dataset_read", 2, HOST_READ_FAILED}};
    EXPECT_EQ(ds->routines->read(&request), 0);
    EXPECT_EQ(ds->routines->read(&request), HOST_READ_FAILED);
    EXPECT_EQ(ds->marks & zov::DATASET_MARK_FAILED, zov::DATASET_MARK_FAILED);
    EXPECT_EQ(ds->routines->read(&request), 0);
    EXPECT_EQ(ds->marks & zov::DATASET_MARK_FAILED, 0);

    // A failure with status 0: only the mark tells.
    session->failures = {{"dataset_read", 0, 0}};
    request.observation = 2;
    request.position = -1;
    EXPECT_EQ(ds->routines->read(&request), 0);
    EXPECT_EQ(ds->marks & zov::DATASET_MARK_FAILED, zov::DATASET_MARK_FAILED);
    EXPECT_EQ(request.position, -1);
    EXPECT_EQ(current_observation(*session, ds), 1);
}

// ---------------------------------------------------------------- binds and moves

TEST_F(DataSetServices, MoveFillsEveryBoundTarget) {
    zov::DatasetHandle* ds = open_sample();
    zov::RecordBuffer* buffer = buffer_of(ds);
    Targets t;
    bind_all(host(), ds, buffer, &t);
    zov::ReadRequest request{};
    request.dataset = ds;

    const struct { int64_t observation; double zip; uint64_t state; const char* name; const char* code; } cases[] = {
        {1, 20, bits(2), "Twenty              ", "TW??"},
        {3, 30, DATA_MISSING_BITS, "Thirty is a long one", "TH??"},
        {4, 10, bits(4), "Ten, again          ", "TA??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.observation);
        request.observation = c.observation;
        ASSERT_EQ(ds->routines->read(&request), 0);
        ASSERT_EQ(host().buffer_move(buffer, 0), 0);
        EXPECT_EQ(t.zip, c.zip);
        EXPECT_EQ(bits(t.state), c.state);
        EXPECT_EQ(std::string(t.statename, 20), c.name);
        EXPECT_EQ(std::string(t.statecode, 4), c.code);
    }
}

TEST_F(DataSetServices, CharacterBindsCutOrBlankFill) {
    zov::DatasetHandle* ds = open_sample();
    zov::RecordBuffer* buffer = buffer_of(ds);
    const struct { const char* variable; int32_t length; const char* expected; } cases[] = {
        {"STATENAME", 5, "Thirt"},
        {"STATENAME", 20, "Thirty is a long one"},
        {"STATENAME", 24, "Thirty is a long one    "},
        {"STATECODE", 1, "T"},
        {"STATECODE", 4, "TH  "},
        {"NOTE", 3, "abc"},
        {"NOTE", 1, "a"},
    };
    // Each target gets eight '#' bytes on both sides, so any write outside the bound length shows
    // up in the guards.
    constexpr size_t GUARD = 8;
    std::vector<std::vector<char>> targets;
    for (const auto& c : cases) {
        // Every target is created before its bind, and the vector's outer elements may move, but
        // each inner buffer's data stays where it was bound.
        targets.emplace_back(static_cast<size_t>(c.length) + 2 * GUARD, '#');
        int32_t number = 0;
        ASSERT_EQ(host().dataset_find_variable(ds, c.variable, static_cast<int32_t>(std::strlen(c.variable)), &number, 0), 0);
        // These binds are made without dataset_finish or buffer_finish, and the move still fills
        // them.
        ASSERT_EQ(host().buffer_bind(buffer, number, 0, targets.back().data() + GUARD, c.length, 2, 0, 0), 0);
    }
    zov::ReadRequest request{};
    request.dataset = ds;
    request.observation = 3;
    ASSERT_EQ(ds->routines->read(&request), 0);
    ASSERT_EQ(host().buffer_move(buffer, 0), 0);
    for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].variable) + " " + std::to_string(cases[i].length));
        const std::vector<char>& target = targets[i];
        std::string guard(GUARD, '#');
        EXPECT_EQ(std::string(target.data(), GUARD), guard);
        // A bind shorter than the value cuts it, as with "Thirt", and a longer one blank-fills it,
        // as with four trailing blanks after the twenty characters.
        EXPECT_EQ(std::string(target.data() + GUARD, static_cast<size_t>(cases[i].length)), cases[i].expected);
        EXPECT_EQ(std::string(target.data() + GUARD + cases[i].length, GUARD), guard);
    }
}

TEST_F(DataSetServices, BindsMustMatchTheVariable) {
    zov::DatasetHandle* ds = open_sample();
    zov::RecordBuffer* buffer = buffer_of(ds);
    char target[32];
    const struct { const char* what; int32_t number; void* target; int32_t length; int32_t type; int32_t status; } cases[] = {
        {"numeric", 1, target, 8, 1, 0},
        {"character", 3, target, 20, 2, 0},
        {"numeric as character", 1, target, 8, 2, HOST_BAD_ARGUMENT},
        {"character as numeric", 3, target, 8, 1, HOST_BAD_ARGUMENT},
        {"numeric shorter than 8", 1, target, 4, 1, HOST_BAD_ARGUMENT},
        {"numeric longer than 8", 1, target, 16, 1, HOST_BAD_ARGUMENT},
        {"character of length 0", 3, target, 0, 2, HOST_BAD_ARGUMENT},
        {"unknown type", 3, target, 20, 3, HOST_BAD_ARGUMENT},
        {"number 0", 0, target, 8, 1, HOST_BAD_ARGUMENT},
        {"number past the last", 6, target, 8, 1, HOST_BAD_ARGUMENT},
        {"no target", 1, nullptr, 8, 1, HOST_BAD_ARGUMENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host().buffer_bind(buffer, c.number, 0, c.target, c.length, c.type, 0, 0), c.status);
    }
}

TEST_F(DataSetServices, MoveWithoutACurrentObservationFails) {
    zov::DatasetHandle* ds = open_sample();
    zov::RecordBuffer* buffer = buffer_of(ds);
    Targets t;
    bind_all(host(), ds, buffer, &t);
    // With nothing read yet there is no current observation; the move fails and the targets keep
    // their '?' fill.
    EXPECT_LT(host().buffer_move(buffer, 0), 0);
    EXPECT_EQ(std::string(t.statename, 20), std::string(20, '?'));

    // A read that fails before any succeeded leaves none current either.
    zov::ReadRequest request{};
    request.dataset = ds;
    request.observation = 9;
    // Observation 9 is past the end, so the read fails, and no observation becomes current from
    // it.
    EXPECT_NE(ds->routines->read(&request), 0);
    EXPECT_LT(host().buffer_move(buffer, 0), 0);
}

// ---------------------------------------------------------------- direct conversion

TEST_F(DataSetServices, DirectConversionMovesTheHandedOverRecord) {
    zov::DatasetHandle* ds = open_sample();
    zov::RecordBuffer* buffer = buffer_of(ds);
    Targets t;
    bind_all(host(), ds, buffer, &t);
    // Turning on direct move sets BUFFER_DIRECT_MOVE on the existing buffer.
    set_direct_move(*session, true);
    zov::ReadRequest request{};
    request.dataset = ds;

    EXPECT_EQ(buffer->flags & zov::BUFFER_DIRECT_MOVE, zov::BUFFER_DIRECT_MOVE);
    EXPECT_EQ(buffer->source->current, nullptr);  // nothing read yet
    request.observation = 4;
    ASSERT_EQ(ds->routines->read(&request), 0);
    // In direct mode, a successful read publishes the record it read as source->current.
    ASSERT_NE(buffer->source->current, nullptr);

    // What the module does instead of buffer_move.
    buffer->direct_state = 0;
    buffer->direct_source = buffer->source->current;
    session->clear_trace();
    // The conversion routine takes its own object, copies the record at direct_source into the
    // bound targets, and traces one buffer_convert entry.
    EXPECT_EQ(buffer->conversion->convert(buffer->conversion), 0);
    EXPECT_EQ(t.zip, 10);
    EXPECT_EQ(bits(t.state), bits(4));
    EXPECT_EQ(std::string(t.statename, 20), "Ten, again          ");
    ASSERT_EQ(session->trace.size(), 1u);
    EXPECT_EQ(session->trace[0].service, "buffer_convert");

    // The source follows reads; a pointer that is not a record is refused.
    request.observation = 1;
    ASSERT_EQ(ds->routines->read(&request), 0);
    // After reading observation 1, current points to the new record, so the next conversion gives
    // ZIP 20.
    buffer->direct_source = buffer->source->current;
    EXPECT_EQ(buffer->conversion->convert(buffer->conversion), 0);
    EXPECT_EQ(t.zip, 20);
    // A pointer one byte into the record, or one to an unrelated object, is refused. The targets
    // keep the previous values, which is why ZIP is still 20.
    buffer->direct_source = static_cast<const uint8_t*>(buffer->source->current) + 1;
    EXPECT_EQ(buffer->conversion->convert(buffer->conversion), HOST_BAD_ARGUMENT);
    buffer->direct_source = &t;
    EXPECT_EQ(buffer->conversion->convert(buffer->conversion), HOST_BAD_ARGUMENT);
    EXPECT_EQ(t.zip, 20);

    // Once direct move is off, the flag clears and reads stop publishing current, which returns to
    // null.
    set_direct_move(*session, false);
    ASSERT_EQ(ds->routines->read(&request), 0);
    EXPECT_EQ(buffer->flags & zov::BUFFER_DIRECT_MOVE, 0);
    EXPECT_EQ(buffer->source->current, nullptr);
}

// ---------------------------------------------------------------- read errors

TEST_F(DataSetServices, ReadErrorReportLogsDataSetAndStatus) {
    zov::DatasetHandle* ds = open_sample();
    zov::ReadRequest request{};
    request.dataset = ds;
    request.observation = 12;
    session->log.clear();
    // The observation and the data set name come from the request, and the status is printed in
    // hex followed by its status_text. The call itself returns 0.
    EXPECT_EQ(host().read_error_report(&request, HOST_END_OF_DATA, 1), 0);
    ASSERT_EQ(session->log.size(), 1u);
    EXPECT_EQ(session->log[0],
              "ERROR: Read of observation 12 of data set ZOVHELP.ZIPMIL failed with status 0x80003008: " +
                  status_text(HOST_END_OF_DATA));
}

// ---------------------------------------------------------------- handles not the session's

TEST_F(DataSetServices, ForeignHandlesAreRefused) {
    zov::DatasetHandle* ds = open_sample();
    zov::RecordBuffer* buffer = buffer_of(ds);
    // Look-alikes: the right shapes, zeroed, not made by the host.
    zov::DatasetHandle fake_ds{};
    fake_ds.routines = ds->routines;
    zov::RecordBuffer fake_buffer = *buffer;
    zov::ConversionObject fake_conversion = *buffer->conversion;
    zov::ReadRequest foreign{};
    foreign.dataset = &fake_ds;
    foreign.observation = 1;
    foreign.mode = zov::READ_BY_OBSERVATION;
    zov::IndexDescription index = index_copy(ds, "ZIP");
    uint8_t key[8] = {};
    int64_t count = 0;
    zov::RecordBuffer* out_buffer = nullptr;
    int32_t number = 0;
    zov::VariableInfo* info = nullptr;
    zov::IndexDescription* node = nullptr;
    double target = 0;
    // Starts at the fake, so the null-request open can be shown to leave its output untouched.
    void* dataset = &fake_ds;
    Vectors h = host();

    const struct { const char* what; std::function<int32_t()> call; } cases[] = {
        {"dataset_index_list", [&] { return h.dataset_index_list(dataset, &node); }},
        {"index_select", [&] { return h.index_select(dataset, &index); }},
        {"index_position", [&] { return h.index_position(dataset, &index, key, 69, key, 69); }},
        {"dataset_attribute", [&] { return h.dataset_attribute(dataset, 2, &count); }},
        {"dataset_attribute_pointer", [&] { return h.dataset_attribute_pointer(dataset, 5, &out_buffer); }},
        {"dataset_find_variable", [&] { return h.dataset_find_variable(dataset, "ZIP", 3, &number, 0); }},
        {"dataset_describe_variable", [&] { return h.dataset_describe_variable(dataset, 1, &info); }},
        {"dataset_finish", [&] { return h.dataset_finish(dataset); }},
        {"buffer_bind", [&] { return h.buffer_bind(&fake_buffer, 1, 0, &target, 8, 1, 0, 0); }},
        {"buffer_finish", [&] { return h.buffer_finish(&fake_buffer); }},
        {"buffer_move", [&] { return h.buffer_move(&fake_buffer, 0); }},
        {"dataset_read_next", [&] { return h.dataset_read_next(&foreign); }},
        {"read_error_report", [&] { return h.read_error_report(&foreign, -1, 1); }},
        {"read routine", [&] { return ds->routines->read(&foreign); }},
        {"conversion routine", [&] { return fake_conversion.convert(&fake_conversion); }},
        {"null data set", [&] { return h.dataset_attribute(nullptr, 2, &count); }},
        {"null buffer", [&] { return h.buffer_move(nullptr, 0); }},
        {"null request", [&] { return h.dataset_read_next(nullptr); }},
        {"null request to the read routine", [&] { return ds->routines->read(nullptr); }},
        {"null open request", [&] { return h.dataset_open(&dataset, nullptr); }},
        {"null open handle", [&] {
             zov::OpenRequest request = open_request("ZOVHELP", "ZIPMIL");
             return h.dataset_open(nullptr, &request);
         }},
    };
    session->log.clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), HOST_BAD_ARGUMENT);
    }
    // None of the refused calls wrote to their outputs.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out_buffer, nullptr);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(target, 0);
    EXPECT_EQ(dataset, &fake_ds);
    // No refusal writes to the session log, and the open count still shows only the real data set.
    EXPECT_TRUE(session->log.empty());
    EXPECT_EQ(open_data_sets(*session), 1u);
}

// A data set opened in one session is a stranger to the next.
TEST_F(DataSetServices, HandlesBelongToTheirSession) {
    zov::DatasetHandle* ds = open_sample();
    // A second session over the same module and library root starts with no open data sets, so ds
    // is unknown to it.
    Session other(zovtest::loaded_module(), options());
    Vectors h{other};
    int64_t count = 0;
    EXPECT_EQ(h.dataset_attribute(ds, 2, &count), HOST_BAD_ARGUMENT);
    EXPECT_EQ(open_data_sets(other), 0u);
}

// ---------------------------------------------------------------- the bundled library

class BundledLibrary : public zovtest::ModuleTest {};

TEST_F(BundledLibrary, ServesTheMilitaryZipCodesTheRangeTableLeavesOut) {
    // This fixture sets no library root of its own, so ZOVHELP.ZIPMIL comes from what the session
    // provides by default.
    Vectors h{*session};
    zov::OpenRequest open = open_request("ZOVHELP", "ZIPMIL");
    // The module's own request form: "ZIPMIL" followed by a blank, with member_length 6.
    open.member[6] = ' ';
    void* ds = nullptr;
    // On failure, the malformed-data message is printed, as the likeliest cause for a bundled set.
    ASSERT_EQ(h.dataset_open(&ds, &open), 0) << session->text_for_status(HOST_DATASET_MALFORMED);
    zov::IndexDescription* node = nullptr;
    ASSERT_EQ(h.dataset_index_list(ds, &node), 0);
    ASSERT_NE(node, nullptr);
    // The bundled set has exactly one index, ZIP.
    EXPECT_EQ(std::string(node->name, 3), "ZIP");
    EXPECT_EQ(node->next, nullptr);
    zov::IndexDescription zip = *node;
    ASSERT_EQ(h.index_select(ds, &zip), 0);
    zov::RecordBuffer* buffer = nullptr;
    ASSERT_EQ(h.dataset_attribute_pointer(ds, 5, &buffer), 0);
    Targets t;
    bind_all(h, ds, buffer, &t);

    // Each of these four keys gives exactly one observation, with STATE 99, name "Armed Forces
    // Pacific" and code "AP"; a second read ends the data.
    for (double key : {96577.0, 96595.0, 96598.0, 96599.0}) {
        SCOPED_TRACE(key);
        uint8_t encoded[8];
        encode_key(key, encoded);
        ASSERT_EQ(h.index_position(ds, &zip, encoded, 69, encoded, 69), 0);
        zov::ReadRequest request{};
        request.dataset = static_cast<zov::DatasetHandle*>(ds);
        request.mode = zov::READ_BY_KEY;
        ASSERT_EQ(h.dataset_read_next(&request), 0);
        ASSERT_EQ(h.buffer_move(buffer, 0), 0);
        EXPECT_EQ(t.zip, key);
        EXPECT_EQ(t.state, 99.0);
        EXPECT_EQ(std::string(t.statename, 20), "Armed Forces Pacific");
        // STATECODE is bound with length 2, so only its first two bytes are compared; the other
        // two keep their '?'.
        EXPECT_EQ(std::string(t.statecode, 2), "AP");
        EXPECT_EQ(h.dataset_read_next(&request), HOST_END_OF_DATA);
    }
}

}  // namespace
