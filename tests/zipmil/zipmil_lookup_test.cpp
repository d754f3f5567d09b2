// The military ZIP fallback through the loaded module and the reference host:
// the cache record's life in the session, the host calls of its set-up, the
// keyed read and the binary search, and every failure of the host.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "refhost/service_routes.h"
#include "tests/zipmil/zipmil_fixture.h"

namespace {

using refhost::Function;
using zovtest::SIX_OBSERVATIONS;
using zovtest::ZipmilTest;

constexpr int32_t INVALID = zov::STATUS_INVALID_ARG;
const std::string INIT_MESSAGE = zov::ZIPMIL_INIT_MESSAGE;
const std::string SETUP_MESSAGE = zov::ZIPMIL_SETUP_MESSAGE;

uint64_t address(const void* p) { return reinterpret_cast<uint64_t>(p); }

TEST_F(ZipmilTest, FirstCallCreatesRegistersAndSetsUpOneRecordInOrder) {
    open(SIX_OBSERVATIONS);
    zov::ArgumentList* list = session->new_argument_list();
    refhost::CallResult r = call(Function::zip_state, "00014", list);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, "T4");

    zov::MilitaryZipCache* cache = record();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(list->site_cache, cache);
    void* registry = &session->session_registry();
    const std::vector<std::string> expected = {
        "registry_find", "registry_find", "registry_reserve", "registry_add", "registry_store",
        "dataset_open", "dataset_index_list", "dataset_attribute", "dataset_attribute_pointer",
        "dataset_find_variable", "buffer_bind", "dataset_find_variable", "buffer_bind",
        "dataset_find_variable", "dataset_describe_variable", "buffer_bind",
        "dataset_find_variable", "dataset_describe_variable", "buffer_bind",
        "dataset_finish", "buffer_finish", "registry_find",
        "dataset_read", "buffer_move"};
    ASSERT_EQ(services(), expected);
    const auto& t = session->trace;
    // The lookups: the call's scope (null) first, then the session registry.
    EXPECT_EQ(t[0].args[0], 0u);
    EXPECT_EQ(t[0].args[3], 12u);
    EXPECT_EQ(t[0].text, "__FNC_ZIPMIL");
    EXPECT_EQ(t[1].args[0], address(registry));
    EXPECT_EQ(t[1].args[5], 0u);
    // Reserve, register and store in the session registry under one handle.
    uint32_t handle = static_cast<uint32_t>(t[3].args[4]);
    EXPECT_EQ(t[2].args[0], address(registry));
    EXPECT_EQ((std::vector<uint64_t>{t[3].args[0], t[3].args[1], t[3].args[3]}),
              (std::vector<uint64_t>{address(registry), 1, 12}));
    EXPECT_EQ(t[3].text, "__FNC_ZIPMIL");
    EXPECT_EQ(t[4].args, (std::vector<uint64_t>{address(registry), handle, address(cache)}));
    EXPECT_NE(handle >> 16, 0u) << "the host's own objects fill block 0";
    // The record is the work allocator's first request; the name buffer its second.
    ASSERT_EQ(session->work_allocator.requests.size(), 2u);
    EXPECT_EQ(session->work_allocator.requests[0].size, 256u);
    EXPECT_EQ(session->work_allocator.requests[0].flags, 0x3006u);
    EXPECT_EQ(session->work_allocator.requests[0].address, cache);
    EXPECT_EQ(session->work_allocator.requests[1].size, 20u);
    EXPECT_EQ(session->work_allocator.requests[1].flags, 0x2004u);
    // Set-up: the open gets the record's address; every later call the handle.
    EXPECT_EQ(t[5].args[0], address(cache));
    EXPECT_EQ(t[5].text, "ZOVHELP.ZIPMIL");
    uint64_t dataset = address(cache->dataset);
    EXPECT_EQ(t[7].args, (std::vector<uint64_t>{dataset, 2, address(&cache->obs_count)}));
    EXPECT_EQ(t[8].args, (std::vector<uint64_t>{dataset, 5, address(&cache->record_buffer)}));
    struct Bind { size_t find; const char* name; uint64_t name_length; size_t bind; uint64_t target; uint64_t length; uint64_t type; };
    const Bind binds[] = {
        {9, "ZIP", 3, 10, address(&cache->zip_value), 8, 1},
        {11, "STATE", 5, 12, address(&cache->state_value), 8, 1},
        {13, "STATENAME", 9, 15, address(cache->statename_buffer), 20, 2},
        {16, "STATECODE", 9, 18, address(cache->statecode), 2, 2},
    };
    for (const Bind& b : binds) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(t[b.find].text, b.name);
        EXPECT_EQ(t[b.find].args[0], dataset);
        EXPECT_EQ(t[b.find].args[2], b.name_length);
        EXPECT_EQ(t[b.find].args[4], 0u);
        const auto& a = t[b.bind].args;
        EXPECT_EQ(a[0], address(cache->record_buffer));
        EXPECT_EQ(a[2], 0u);
        EXPECT_EQ(a[3], b.target);
        EXPECT_EQ(a[4], b.length);
        EXPECT_EQ(a[5], b.type);
        EXPECT_EQ(a[6], 0u);
        EXPECT_EQ(a[7], 0u);
    }
    EXPECT_EQ(t[19].args, (std::vector<uint64_t>{dataset}));
    EXPECT_EQ(t[20].args, (std::vector<uint64_t>{address(cache->record_buffer)}));
    // The record is ready and searches by observation number.
    EXPECT_EQ(address(cache->read_request.dataset), dataset);
    EXPECT_EQ(cache->indexed, 0);
    EXPECT_EQ(cache->obs_count, 6);
    EXPECT_EQ(cache->search_depth, 3);
    EXPECT_EQ(cache->statename_length, 20);
    EXPECT_EQ(cache->statecode_length, 2);
    EXPECT_TRUE(session->log.empty());
    EXPECT_FALSE(session->aborted);
}

TEST_F(ZipmilTest, OpenRequestIsZeroExceptItsNamedMembers) {
    open(SIX_OBSERVATIONS);
    call(Function::zip_state, "00014");
    const std::vector<uint8_t>& request = refhost::last_open_request(*session);
    ASSERT_EQ(request.size(), 896u);
    std::vector<uint8_t> expected(896, 0);
    auto put = [&](size_t offset, const void* bytes, size_t n) { std::memcpy(expected.data() + offset, bytes, n); };
    put(0x00, "ZOVHELP ", 8);
    const int16_t member_length = 6;
    put(0x30, &member_length, 2);
    put(0x32, "ZIPMIL \0", 8);
    put(0x52, "DATA    ", 8);
    const uint32_t flags = 0x04000001;
    put(0x78, &flags, 4);
    const int64_t first = 1, last = -1;
    put(0x80, &first, 8);
    put(0x88, &last, 8);
    const uint32_t mode = 1;
    put(0x90, &mode, 4);
    EXPECT_EQ(request, expected);
}

TEST_F(ZipmilTest, CallSitesShareTheSessionsOneRecord) {
    open(SIX_OBSERVATIONS);
    zov::ArgumentList* first = session->new_argument_list();
    ASSERT_EQ(call(Function::zip_state, "00012", first).text, "T2");
    zov::MilitaryZipCache* cache = record();

    // The same list again: no registry call at all.
    session->clear_trace();
    EXPECT_EQ(call(Function::zip_name, "00016", first).text, "Sixteen" + std::string(13, ' '));
    for (const std::string& name : services()) EXPECT_EQ(name.rfind("registry_", 0), std::string::npos) << name;

    // Another list: one lookup fills its site_cache, nothing is set up again.
    zov::ArgumentList* second = session->new_argument_list();
    session->clear_trace();
    EXPECT_EQ(call(Function::zip_state, "00018", second).text, "T8");
    EXPECT_EQ(second->site_cache, cache);
    EXPECT_EQ(session->count_calls("registry_find"), 1u);
    EXPECT_EQ(session->count_calls("dataset_open"), 0u);
    EXPECT_EQ(refhost::open_data_sets(*session), 1u);
    EXPECT_EQ(session->work_allocator.requests.size(), 2u);
}

TEST_F(ZipmilTest, ACallScopeFindsTheRecordOfTheSessionRegistry) {
    open(SIX_OBSERVATIONS);
    refhost::Registry* scope = session->new_scope();
    zov::ArgumentList* list = session->new_argument_list();
    refhost::CallOptions options;
    options.arguments = list;
    options.scope = scope;
    ASSERT_EQ(session->call_text(Function::zip_state, "00020", options).text, "T9");
    const auto& t = session->trace;
    // First and final lookups go through the scope; the record is created in
    // the session registry and found through the scope's parent.
    EXPECT_EQ(t.front().args[0], address(scope));
    EXPECT_EQ(t.front().args[5] != 0, true);
    EXPECT_EQ(list->site_cache, record());

    zov::ArgumentList* other = session->new_argument_list();
    options.arguments = other;
    session->clear_trace();
    EXPECT_EQ(session->call_text(Function::zip_state, "00010", options).text, "T0");
    EXPECT_EQ(services().front(), "registry_find");
    EXPECT_EQ(session->count_calls("registry_find"), 1u);
    EXPECT_EQ(other->site_cache, record());
}

TEST_F(ZipmilTest, BinarySearchProbesAsTheSixObservationExampleShows) {
    open(SIX_OBSERVATIONS);
    call(Function::zip_state, "00010");  // sets up
    struct Case { const char* zip; int32_t status; std::vector<int64_t> probes; };
    const Case cases[] = {
        {"00014", 0, {3}},
        {"00020", 0, {3, 5, 6}},
        {"00010", 0, {3, 1}},
        {"00012", 0, {3, 1, 2}},
        {"00009", INVALID, {3, 1}},
        {"00013", INVALID, {3, 1, 2}},
        {"00021", INVALID, {3, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zip);
        session->clear_trace();
        EXPECT_EQ(call(Function::zip_state, c.zip).status, c.status);
        EXPECT_EQ(probes(), c.probes);
        EXPECT_LE(probes().size(), 4u);
        EXPECT_EQ(session->count_calls("buffer_move"), c.probes.size());
    }
}

TEST_F(ZipmilTest, EmptyAndSingleObservationDataSets) {
    {
        open("ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n");
        EXPECT_EQ(call(Function::zip_state, "00010").status, INVALID);
        EXPECT_TRUE(probes().empty());
        EXPECT_EQ(record()->search_depth, 0);
    }
    zovtest::TempLibrary other;
    other.write("ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n77,97,Seventy-seven,S7\n", false);
    refhost::SessionOptions options;
    options.library_root = other.root();
    session = std::make_unique<refhost::Session>(zovtest::loaded_module(), options);
    ASSERT_TRUE(session->start());
    session->clear_trace();
    EXPECT_EQ(call(Function::zip_state, "00077").text, "S7");
    EXPECT_EQ(probes(), (std::vector<int64_t>{1}));
    session->clear_trace();
    EXPECT_EQ(call(Function::zip_state, "00078").status, INVALID);
    EXPECT_EQ(probes(), (std::vector<int64_t>{1}));
}

TEST_F(ZipmilTest, KeyedReadThroughTheZipIndex) {
    open(SIX_OBSERVATIONS, /*indexed=*/true);
    zov::ArgumentList* list = session->new_argument_list();
    EXPECT_EQ(call(Function::zip_state, "00016", list).text, "T6");
    zov::MilitaryZipCache* cache = record();
    EXPECT_EQ(cache->indexed, 1);
    EXPECT_EQ(session->count_calls("index_select"), 1u);

    session->clear_trace();
    EXPECT_EQ(call(Function::zip_name_upper, "00018", list).text, "EIGHTEEN" + std::string(12, ' '));
    EXPECT_EQ(services(), (std::vector<std::string>{"key_encode", "index_position", "dataset_read_next", "buffer_move"}));
    const auto& t = session->trace;
    EXPECT_EQ(t[0].args[1], 8u);
    uint64_t key = t[0].args[0];
    EXPECT_EQ(t[1].args, (std::vector<uint64_t>{address(cache->dataset), address(&cache->zip_index), key, 69, key, 69}));
    EXPECT_EQ(t[2].args, (std::vector<uint64_t>{address(&cache->read_request)}));
    EXPECT_EQ(cache->read_request.mode, 9u);

    session->clear_trace();
    EXPECT_EQ(call(Function::zip_state, "00017", list).status, INVALID);
    EXPECT_EQ(session->count_calls("buffer_move"), 0u);
}

TEST_F(ZipmilTest, AZipWrittenMinusZeroIsTheKeyZeroInBothModes) {
    const char* csv = "ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n-0,90,Zero,Z0\n5,91,Five,F5\n";
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "keyed" : "binary");
        zovtest::TempLibrary library_of_case;
        library_of_case.write(csv, indexed);
        refhost::SessionOptions options;
        options.library_root = library_of_case.root();
        session = std::make_unique<refhost::Session>(zovtest::loaded_module(), options);
        ASSERT_TRUE(session->start());
        EXPECT_EQ(call(Function::zip_state, "00000").text, "Z0");
        EXPECT_EQ(record()->indexed, indexed ? 1 : 0);
    }
}

TEST_F(ZipmilTest, IndexWithoutBothMarksOrRefusedMeansBinarySearch) {
    struct Case { const char* what; int16_t simple; uint32_t usable; bool refuse; size_t selects; };
    const Case cases[] = {
        {"not simple", 2, 1, false, 0},
        {"not usable", 1, 0, false, 0},
        {"refused", 1, 1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zovtest::TempLibrary library_of_case;
        library_of_case.write(SIX_OBSERVATIONS, true);
        refhost::SessionOptions options;
        options.library_root = library_of_case.root();
        session = std::make_unique<refhost::Session>(zovtest::loaded_module(), options);
        ASSERT_TRUE(session->start());
        refhost::data_set_options(*session).index_simple = c.simple;
        refhost::data_set_options(*session).index_usable = c.usable;
        refhost::data_set_options(*session).refuse_index_select = c.refuse;
        session->clear_trace();
        EXPECT_EQ(call(Function::zip_state, "00020").text, "T9");
        EXPECT_EQ(record()->indexed, 0);
        EXPECT_EQ(session->count_calls("index_select"), c.selects);
        EXPECT_EQ(probes(), (std::vector<int64_t>{3, 5, 6}));
        EXPECT_TRUE(session->log.empty());
    }
}

TEST_F(ZipmilTest, EachSetUpStepFailingLogsOnceAndLeavesTheRecordNotReady) {
    struct Case { const char* service; uint64_t nth; };
    const Case cases[] = {
        {"dataset_open", 1}, {"dataset_attribute", 1}, {"dataset_attribute_pointer", 1},
        {"dataset_find_variable", 1}, {"buffer_bind", 1}, {"dataset_find_variable", 2}, {"buffer_bind", 2},
        {"dataset_find_variable", 3}, {"dataset_describe_variable", 1}, {"buffer_bind", 3},
        {"dataset_find_variable", 4}, {"dataset_describe_variable", 2}, {"buffer_bind", 4},
        {"dataset_finish", 1}, {"buffer_finish", 1},
    };
    const int32_t status = static_cast<int32_t>(0x80004242u);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " #" + std::to_string(c.nth));
        open(SIX_OBSERVATIONS);
        session->failures = {{c.service, c.nth, status}};
        zov::ArgumentList* list = session->new_argument_list();
        EXPECT_EQ(call(Function::zip_state, "00014", list).status, INVALID);
        EXPECT_EQ(session->log, (std::vector<std::string>{SETUP_MESSAGE, refhost::status_text(status)}));
        EXPECT_FALSE(session->aborted);
        ASSERT_NE(record(), nullptr);
        EXPECT_EQ(record()->read_request.dataset, nullptr);
        EXPECT_EQ(list->site_cache, record());
        // The set-up ended at the failing step.
        EXPECT_EQ(session->count_calls(c.service), c.nth);
        EXPECT_EQ(session->count_calls("buffer_finish") > 0, std::string(c.service) == "buffer_finish");
        // Later calls, through any list, answer not found without a message.
        session->failures.clear();
        session->clear_trace();
        EXPECT_EQ(call(Function::zip_state, "00014", list).status, INVALID);
        EXPECT_EQ(call(Function::zip_fips, "00016").status, INVALID);
        EXPECT_EQ(session->log.size(), 2u);
        EXPECT_EQ(session->count_calls("dataset_open"), 0u);
        EXPECT_TRUE(probes().empty());
    }
}

TEST_F(ZipmilTest, NameBufferRefusedEndsTheSetUpWithNoMemory) {
    open(SIX_OBSERVATIONS);
    session->work_allocator.refuse = {2};
    EXPECT_EQ(call(Function::zip_state, "00014").status, INVALID);
    EXPECT_EQ(session->log, (std::vector<std::string>{SETUP_MESSAGE, refhost::status_text(zov::STATUS_NO_MEMORY)}));
    EXPECT_FALSE(session->aborted);
    EXPECT_EQ(session->count_calls("buffer_bind"), 2u);
    EXPECT_EQ(record()->read_request.dataset, nullptr);
}

TEST_F(ZipmilTest, IndexListFailureMeansBinarySearchWithoutAMessage) {
    open(SIX_OBSERVATIONS, true);
    session->failures = {{"dataset_index_list", 1, static_cast<int32_t>(0x80000001u)}};
    EXPECT_EQ(call(Function::zip_state, "00020").text, "T9");
    EXPECT_EQ(record()->indexed, 0);
    EXPECT_TRUE(session->log.empty());
}

TEST_F(ZipmilTest, RecordRefusedAbortsAndRegistersNothing) {
    open(SIX_OBSERVATIONS);
    session->work_allocator.refuse = {1};
    zov::ArgumentList* list = session->new_argument_list();
    EXPECT_EQ(call(Function::zip_name, "00014", list).status, INVALID);
    EXPECT_EQ(session->log, (std::vector<std::string>{INIT_MESSAGE, refhost::status_text(zov::STATUS_NO_MEMORY)}));
    EXPECT_TRUE(session->aborted);
    EXPECT_EQ(session->abort_code, 1012);
    EXPECT_EQ(services(), (std::vector<std::string>{"registry_find", "registry_find", "message_text", "message_status", "module_abort"}));
    EXPECT_EQ(session->trace.back().args, (std::vector<uint64_t>{1012, 0}));
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(list->site_cache, nullptr);
}

TEST_F(ZipmilTest, RegistryAddFailingAbortsWithItsStatusAndSetsNothingUp) {
    open(SIX_OBSERVATIONS);
    const int32_t status = static_cast<int32_t>(0x80008027u);
    session->failures = {{"registry_add", 1, status}};
    EXPECT_EQ(call(Function::zip_state, "00014").status, INVALID);
    EXPECT_EQ(session->log, (std::vector<std::string>{INIT_MESSAGE, refhost::status_text(status)}));
    EXPECT_TRUE(session->aborted);
    EXPECT_EQ(session->count_calls("registry_store"), 1u);
    EXPECT_EQ(session->count_calls("dataset_open"), 0u);
}

TEST_F(ZipmilTest, SecondLookupFailingAbortsWithItsStatusAndCreatesNothing) {
    open(SIX_OBSERVATIONS);
    const int32_t status = static_cast<int32_t>(0x80001234u);
    session->failures = {{"registry_find", 2, status}};
    EXPECT_EQ(call(Function::zip_state, "00014").status, INVALID);
    EXPECT_EQ(session->log, (std::vector<std::string>{INIT_MESSAGE, refhost::status_text(status)}));
    EXPECT_TRUE(session->aborted);
    EXPECT_TRUE(session->work_allocator.requests.empty());
    EXPECT_EQ(session->count_calls("registry_reserve"), 0u);
}

TEST_F(ZipmilTest, ARegistryThatAnswersOneWhenItFindsIsServedWithoutAnAbort) {
    // Every lookup that finds the name answers 1: the record is taken from
    // the handle all the same, by the first call's final lookup and by the
    // first lookup of a call through another list.
    open(SIX_OBSERVATIONS);
    session->failures = {{"registry_find", 0, 1, true}};
    zov::ArgumentList* first = session->new_argument_list();
    EXPECT_EQ(call(Function::zip_state, "00014", first).text, "T4");
    EXPECT_EQ(first->site_cache, record());
    zov::ArgumentList* second = session->new_argument_list();
    session->clear_trace();
    EXPECT_EQ(call(Function::zip_state, "00016", second).text, "T6");
    EXPECT_EQ(second->site_cache, record());
    EXPECT_EQ(services().front(), "registry_find");
    EXPECT_EQ(session->count_calls("registry_find"), 1u);
    EXPECT_TRUE(session->log.empty());
    EXPECT_FALSE(session->aborted);
    EXPECT_EQ(session->work_allocator.requests.size(), 2u);  // one record, one name buffer
}

TEST_F(ZipmilTest, LookupsWithoutARecordBehindTheHandleAnswerNotFound) {
    const int32_t odd = static_cast<int32_t>(0x80001234u);
    {
        // First lookup failing without a handle: the session lookup decides.
        open(SIX_OBSERVATIONS);
        session->failures = {{"registry_find", 1, odd}};
        EXPECT_EQ(call(Function::zip_state, "00014").text, "T4");
        EXPECT_NE(record(), nullptr);
    }
    {
        // Final lookup failing without a handle: not found, and no handle is
        // followed; the record was registered and set up, so the next call
        // finds it.
        open(SIX_OBSERVATIONS);
        session->failures = {{"registry_find", 3, odd}};
        zov::ArgumentList* list = session->new_argument_list();
        EXPECT_EQ(call(Function::zip_state, "00014", list).status, 0x1D804);
        EXPECT_EQ(list->site_cache, nullptr);
        session->failures.clear();
        EXPECT_EQ(call(Function::zip_state, "00014", list).text, "T4");
    }
    {
        // The name is registered with an empty slot: not found, nothing set
        // up, no message, no second record.
        open(SIX_OBSERVATIONS);
        uint32_t handle = 0;
        refhost::serve_registry_reserve(*session, &session->session_registry(), &handle, 0, 0);
        refhost::serve_registry_add(*session, &session->session_registry(), 1, "__FNC_ZIPMIL", 12, handle);
        zov::ArgumentList* list = session->new_argument_list();
        EXPECT_EQ(call(Function::zip_state, "00014", list).status, 0x1D804);
        EXPECT_EQ(list->site_cache, nullptr);
        EXPECT_EQ(session->count_calls("dataset_open"), 0u);
        EXPECT_TRUE(session->work_allocator.requests.empty());
        EXPECT_TRUE(session->log.empty());
    }
}

TEST_F(ZipmilTest, AReservationIsJudgedByTheHandleItWrites) {
    const int32_t failing = static_cast<int32_t>(0x80008029u);
    {
        // A handle written with a failing status: registered, stored, served.
        open(SIX_OBSERVATIONS);
        session->failures = {{"registry_reserve", 1, failing, true}};
        EXPECT_EQ(call(Function::zip_state, "00014").text, "T4");
        EXPECT_TRUE(session->log.empty());
        EXPECT_FALSE(session->aborted);
        EXPECT_EQ(session->count_calls("registry_add"), 1u);
    }
    {
        // No handle written: the initialisation message, the status text and
        // the abort; nothing registered or stored, so no slot of the host's
        // is overwritten.
        open(SIX_OBSERVATIONS);
        session->failures = {{"registry_reserve", 1, failing}};
        EXPECT_EQ(call(Function::zip_state, "00014").status, 0x1D804);
        EXPECT_EQ(session->log, (std::vector<std::string>{
                                    "The RAVOVOR function could not initialize due to the following problem:",
                                    "ERROR: The registry is full."}));
        EXPECT_TRUE(session->aborted);
        EXPECT_EQ(session->abort_code, 1012);
        EXPECT_EQ(session->count_calls("registry_add"), 0u);
        EXPECT_EQ(session->count_calls("registry_store"), 0u);
        EXPECT_EQ(session->registered_object(session->session_registry(), "__HOST_OBJECT0"),
                  session->context().session);
    }
}

TEST_F(ZipmilTest, AFailedStoreAnswersNotFoundAndNeverCreatesASecondRecord) {
    open(SIX_OBSERVATIONS);
    session->failures = {{"registry_store", 1, static_cast<int32_t>(0x80008028u)}};
    zov::ArgumentList* list = session->new_argument_list();
    EXPECT_EQ(call(Function::zip_state, "00014", list).status, 0x1D804);
    EXPECT_TRUE(session->log.empty());
    EXPECT_FALSE(session->aborted);
    EXPECT_EQ(list->site_cache, nullptr);
    // Later calls find the name without an object behind it: not found, and
    // neither a second record nor a second registration.
    session->failures.clear();
    EXPECT_EQ(call(Function::zip_state, "00014", list).status, 0x1D804);
    EXPECT_EQ(call(Function::zip_fips, "00016").status, 0x1D804);
    EXPECT_EQ(session->count_calls("registry_add"), 1u);
    EXPECT_EQ(session->count_calls("registry_reserve"), 1u);
    EXPECT_EQ(std::count_if(session->work_allocator.requests.begin(), session->work_allocator.requests.end(),
                            [](const refhost::Allocation& a) { return a.size == 256; }),
              1);
    EXPECT_TRUE(session->log.empty());
    EXPECT_FALSE(session->aborted);
    // A stored record whose store answered a failure is taken.
    open(SIX_OBSERVATIONS);
    session->failures = {{"registry_store", 1, static_cast<int32_t>(0x80008028u), true}};
    EXPECT_EQ(call(Function::zip_state, "00014").text, "T4");
    EXPECT_TRUE(session->log.empty());
}

TEST_F(ZipmilTest, WithoutASessionAZipTheTablesDoNotPlaceIsNotFoundWithNoHostCall) {
    struct Case { const char* what; void (*strip)(zov::HostContext&); };
    const Case cases[] = {
        {"mode word set", [](zov::HostContext& c) { c.mode = 1; }},
        {"mode word's high bits set", [](zov::HostContext& c) { c.mode = uint64_t{1} << 63; }},
        {"no session object", [](zov::HostContext& c) { c.session = nullptr; }},
        {"no work allocator", [](zov::HostContext& c) { c.work_allocator = nullptr; }},
    };
    for (const Case& c : cases) {
        for (const bool served_before : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (served_before ? ", list served before" : ""));
            open(SIX_OBSERVATIONS);
            zov::ArgumentList* list = session->new_argument_list();
            if (served_before) {
                ASSERT_EQ(call(Function::zip_state, "00014", list).text, "T4");
            }
            c.strip(session->context());
            session->clear_trace();
            const size_t allocations = session->work_allocator.requests.size();
            for (const Function f : zov::FUNCTIONS_TAKING<zov::ArgumentKind::zip>) {
                const refhost::CallResult r = call(f, "00014", list);
                EXPECT_EQ(r.status, 0x1D804);
                EXPECT_EQ(r.length, 0);
            }
            EXPECT_EQ(call(Function::zip_fips, "00014").number_bits, 0xFFFFD10000000000u);
            EXPECT_TRUE(session->trace.empty()) << session->trace.front().service;
            for (int v = 0; v < 256; ++v) EXPECT_EQ(session->use_flag(v), 0) << v;
            EXPECT_TRUE(session->log.empty());
            EXPECT_EQ(session->work_allocator.requests.size(), allocations);
            // The tables answer as ever.
            EXPECT_EQ(call(Function::zip_state, "12345", list).text, "NY");
            EXPECT_EQ(call(Function::zip_name_upper, "99501").text, "ALASKA" + std::string(14, ' '));
            EXPECT_EQ(call(Function::zip_fips, "00501").number, 36.0);
            EXPECT_TRUE(session->trace.empty());
        }
    }
}

TEST_F(ZipmilTest, ReadFailuresAreReportedAndTheSearchGoesOn) {
    // A read fails by its status, or by the handle's failure mark alone (the
    // host answers 0 but marks the read failed): reported either way, with
    // the status the read routine gave.
    for (const int32_t status : {static_cast<int32_t>(0x80003009u), 0}) {
        SCOPED_TRACE(status);
        open(SIX_OBSERVATIONS);
        call(Function::zip_state, "00010");
        session->clear_trace();
        session->failures = {{"dataset_read", 1, status}};
        const int64_t counted = record()->read_request.dataset->read_count;
        // The first probe's read fails: the move brings the values still
        // current (observation 1, ZIP 10, from the call before) and the search
        // goes on from them to the right.
        refhost::CallResult r = call(Function::zip_state, "00020");
        EXPECT_EQ(r.text, "T9");
        EXPECT_EQ(probes(), (std::vector<int64_t>{3, 5, 6}));
        ASSERT_EQ(session->count_calls("read_error_report"), 1u);
        for (const refhost::TraceEntry& e : session->trace) {
            if (e.service == "read_error_report") {
                EXPECT_EQ(e.args[0], address(&record()->read_request));
                EXPECT_EQ(static_cast<int32_t>(e.args[1]), status);
                EXPECT_EQ(e.args[2], 1u);
            }
        }
        EXPECT_EQ(record()->read_request.dataset->status, 0);
        // Only the two reads that worked are counted.
        EXPECT_EQ(record()->read_request.dataset->read_count, counted + 2);
    }
}

TEST_F(ZipmilTest, FailedMovesAnswerNotFound) {
    struct Case { const char* what; bool indexed; };
    for (const Case c : {Case{"binary search", false}, Case{"keyed read", true}}) {
        SCOPED_TRACE(c.what);
        zovtest::TempLibrary library_of_case;
        library_of_case.write(SIX_OBSERVATIONS, c.indexed);
        refhost::SessionOptions options;
        options.library_root = library_of_case.root();
        session = std::make_unique<refhost::Session>(zovtest::loaded_module(), options);
        ASSERT_TRUE(session->start());
        EXPECT_EQ(call(Function::zip_state, "00014").text, "T4");
        // A failed move must not hand back the previous observation's values.
        session->failures = {{"buffer_move", 0, static_cast<int32_t>(0x80003007u)}};
        EXPECT_EQ(call(Function::zip_state, "00016").status, INVALID);
        EXPECT_EQ(call(Function::zip_fips, "00014").status, INVALID);
    }
}

TEST_F(ZipmilTest, DirectConversionMovesTheRecord) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "keyed" : "binary");
        zovtest::TempLibrary library_of_case;
        library_of_case.write(SIX_OBSERVATIONS, indexed);
        refhost::SessionOptions options;
        options.library_root = library_of_case.root();
        session = std::make_unique<refhost::Session>(zovtest::loaded_module(), options);
        ASSERT_TRUE(session->start());
        refhost::set_direct_move(*session, true);
        EXPECT_EQ(call(Function::zip_state, "00018").text, "T8");
        EXPECT_EQ(call(Function::zip_fips, "00012").number, 92.0);
        EXPECT_GT(session->count_calls("buffer_convert"), 0u);
    }
}

TEST_F(ZipmilTest, MissingZipValuesAreNeverAMatch) {
    // Missing ZIPs sort first; a probe that lands on one moves right.
    open("ZIP:N,STATE:N,STATENAME:C20,STATECODE:C2\n"
         ".,1,Missing one,M1\n.,2,Missing two,M2\n.,3,Missing three,M3\n30,4,Thirty,T3\n40,5,Forty,T4\n");
    struct Case { const char* zip; int32_t status; const char* state; };
    const Case cases[] = {{"00005", INVALID, ""}, {"00030", 0, "T3"}, {"00040", 0, "T4"}, {"00035", INVALID, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zip);
        refhost::CallResult r = call(Function::zip_state, c.zip);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.text, c.state);
    }
}

TEST_F(ZipmilTest, LongStatecodeIsCutToTheFourByteMember) {
    open("ZIP:N,STATE:N,STATENAME:C30,STATECODE:C8\n"
         "10,1,A name much longer than twenty,ABCDEFGH\n");
    refhost::CallResult r = call(Function::zip_state, "00010");
    EXPECT_EQ(r.text, "AB");
    zov::MilitaryZipCache* cache = record();
    EXPECT_EQ(cache->statecode_length, 4);
    EXPECT_EQ(std::memcmp(cache->statecode, "ABCD", 4), 0);
    EXPECT_EQ(cache->obs_count, 1);  // the member after it is intact
    // A name longer than 20 is cut to 20.
    EXPECT_EQ(call(Function::zip_name, "00010").text, "A name much longer t");
}

TEST_F(ZipmilTest, ShortStatenameIsBlankFilledToTheNameWidth) {
    // A STATENAME defined shorter than a name result: the name without its
    // trailing blanks, then blanks up to min(capacity, 20), each byte of the
    // upper-cased result (the fill too) through the host's table.
    open("ZIP:N,STATE:N,STATENAME:C8,STATECODE:C2\n10,1,Guam,G1\n12,2,Okinawa1,O2\n");
    session->upcase_table[' '] = '_';
    struct Case { Function f; const char* zip; int64_t capacity; std::string text; };
    const Case cases[] = {
        {Function::zip_name, "00010", 200, "Guam                "},
        {Function::zip_name, "00010", 20, "Guam                "},
        {Function::zip_name, "00010", 6, "Guam  "},
        {Function::zip_name, "00012", 200, "Okinawa1            "},
        {Function::zip_name, "00012", 3, "Oki"},
        {Function::zip_name_upper, "00010", 200, "GUAM________________"},
        {Function::zip_name_upper, "00012", 9, "OKINAWA1_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zip) + " capacity " + std::to_string(c.capacity));
        refhost::CallOptions options;
        options.capacity = c.capacity;
        refhost::CallResult r = session->call_text(c.f, c.zip, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.buffer.substr(c.text.size()), std::string(r.buffer.size() - c.text.size(), '\xEE'));
    }
    // With the host's character set asking for it, text_upcase upper-cases
    // the 20 bytes of name and fill.
    session->set_charset(true);
    session->clear_trace();
    EXPECT_EQ(call(Function::zip_name_upper, "00010").text, "GUAM                ");
    std::vector<uint64_t> upcased;
    for (const refhost::TraceEntry& entry : session->trace) {
        if (entry.service == "text_upcase") upcased.push_back(entry.args.at(1));
    }
    EXPECT_EQ(upcased, std::vector<uint64_t>{20});
}

TEST_F(ZipmilTest, ObservationCountBeyond31BitsGetsTheLargestBound) {
    open(SIX_OBSERVATIONS);
    refhost::data_set_options(*session).reported_observations = (int64_t{1} << 32) + 6;
    call(Function::zip_state, "00014");
    EXPECT_EQ(record()->search_depth, 63);
}

TEST_F(ZipmilTest, UnreadableLibraryAnswersNotFoundAfterOneMessage) {
    open(nullptr);
    EXPECT_EQ(call(Function::zip_state, "96577").status, INVALID);
    ASSERT_EQ(session->log.size(), 2u);
    EXPECT_EQ(session->log[0], SETUP_MESSAGE);
    EXPECT_NE(session->log[1].find("ZIPMIL"), std::string::npos) << session->log[1];
    EXPECT_EQ(call(Function::zip_name, "96598").status, INVALID);
    EXPECT_EQ(session->log.size(), 2u);
}

// ---------------------------------------------------------------- hosts that answer unusually

// Puts routine in place of the session's service (vector, slot) and returns
// the routine it replaces, so a test host can serve the call and then bend
// the answer.
template <typename Routine>
Routine replace_service(refhost::Session& session, int vector, int slot, Routine routine) {
    zov::ServiceRoutine& entry = session.context().vectors[vector][slot];
    const auto replaced = reinterpret_cast<Routine>(entry);
    entry = reinterpret_cast<zov::ServiceRoutine>(routine);
    return replaced;
}

using RegistryFind = int32_t (*)(void*, int32_t, const char*, int32_t, uint32_t*, void**);
RegistryFind served_find = nullptr;
enum class FoundAnswer { names_no_registry, names_an_empty_block };
FoundAnswer found_answer = FoundAnswer::names_no_registry;

// registry_find served, then, when it found the name, pointing at nothing.
int32_t find_naming_nothing(void* scope, int32_t zero, const char* name, int32_t length, uint32_t* handle,
                            void** registry) {
    const int32_t status = served_find(scope, zero, name, length, handle, registry);
    if (status == 0) {
        if (found_answer == FoundAnswer::names_no_registry && registry != nullptr) *registry = nullptr;
        if (found_answer == FoundAnswer::names_an_empty_block) *handle = 63u << 16;  // block 63 was never made
    }
    return status;
}

// A registry that finds the name but whose answer leads to no object: no
// record is taken, so every call answers not found; the record the first
// call made is set up once and never a second time, and nothing aborts.
TEST_F(ZipmilTest, AFoundNameLeadingToNoObjectAnswersNotFound) {
    for (const FoundAnswer answer : {FoundAnswer::names_no_registry, FoundAnswer::names_an_empty_block}) {
        SCOPED_TRACE(static_cast<int>(answer));
        open(SIX_OBSERVATIONS);
        found_answer = answer;
        served_find = replace_service(*session, 39, 166, &find_naming_nothing);
        zov::ArgumentList* list = session->new_argument_list();
        for (const char* zip : {"00014", "00016"}) {
            EXPECT_EQ(call(Function::zip_state, zip, list).status, INVALID);
            EXPECT_EQ(list->site_cache, nullptr);
        }
        EXPECT_EQ(session->count_calls("dataset_open"), 1u);
        EXPECT_NE(record(), nullptr);
        EXPECT_FALSE(session->aborted);
        EXPECT_TRUE(session->log.empty());
    }
}

using IndexList = int32_t (*)(void*, zov::IndexDescription**);
IndexList served_index_list = nullptr;
int16_t listed_name_length = 3;

int32_t index_list_with_name_length(void* dataset, zov::IndexDescription** first) {
    const int32_t status = served_index_list(dataset, first);
    for (zov::IndexDescription* node = *first; node != nullptr; node = node->next) node->name_length = listed_name_length;
    return status;
}

// An index name length outside the name field: the name is read within the
// field only. Negative reads as no name (not ZIP: binary search); beyond the
// field, the whole field, "ZIP" and its blanks (keyed reads).
TEST_F(ZipmilTest, AnIndexNameLengthOutsideTheFieldIsReadWithinIt) {
    struct Case {
        int16_t name_length;
        int32_t indexed;
    };
    for (const Case c : {Case{3, 1}, Case{-1, 0}, Case{INT16_MIN, 0}, Case{33, 1}, Case{INT16_MAX, 1}}) {
        SCOPED_TRACE(c.name_length);
        open(SIX_OBSERVATIONS, true);
        listed_name_length = c.name_length;
        served_index_list = replace_service(*session, 212, 44, &index_list_with_name_length);
        EXPECT_EQ(call(Function::zip_state, "00014").text, "T4");
        EXPECT_EQ(record()->indexed, c.indexed);
        EXPECT_EQ(session->count_calls("index_select"), static_cast<size_t>(c.indexed));
    }
}

using DescribeVariable = int32_t (*)(void*, int32_t, zov::VariableInfo**);
DescribeVariable served_describe = nullptr;
zov::VariableInfo negative_length_info{};
bool describe_with_null = true;

int32_t describe_without_length(void* dataset, int32_t number, zov::VariableInfo** info) {
    const int32_t status = served_describe(dataset, number, info);
    *info = describe_with_null ? nullptr : &negative_length_info;
    return status;
}

// A description the host answers without a usable length (none at all, or a
// negative length): the variable's length is taken as 0, so no bytes are
// asked for the name buffer and the bind asks for 0 bytes, which this host
// refuses: the set-up fails with its message and every ZIP is not found.
TEST_F(ZipmilTest, ADescriptionWithoutAUsableLengthBindsNoBytes) {
    negative_length_info.length = -5;
    for (const bool null_info : {true, false}) {
        SCOPED_TRACE(null_info ? "no description" : "negative length");
        open(SIX_OBSERVATIONS);
        describe_with_null = null_info;
        served_describe = replace_service(*session, 48, 42, &describe_without_length);
        EXPECT_EQ(call(Function::zip_state, "00014").status, INVALID);
        ASSERT_EQ(session->work_allocator.requests.size(), 2u);
        EXPECT_EQ(session->work_allocator.requests[1].size, 0u);
        EXPECT_EQ(session->work_allocator.requests[1].flags, 0x2004u);
        EXPECT_EQ(record()->statename_length, 0);
        ASSERT_EQ(session->log.size(), 2u);
        EXPECT_EQ(session->log[0], SETUP_MESSAGE);
        EXPECT_FALSE(session->aborted);
    }
}

// A negative observation count: the deepest bound, no probe, not found.
TEST_F(ZipmilTest, ANegativeObservationCountIsSearchedNowhere) {
    open(SIX_OBSERVATIONS);
    refhost::data_set_options(*session).reported_observations = -3;
    EXPECT_EQ(call(Function::zip_state, "00014").status, INVALID);
    EXPECT_EQ(record()->search_depth, 63);
    EXPECT_TRUE(probes().empty());
    EXPECT_EQ(session->count_calls("read_error_report"), 0u);
}

// The direct conversion needs the record buffer's source and conversion
// objects: without either, the move goes through buffer_move, with the same
// answer.
TEST_F(ZipmilTest, DirectConversionWithoutItsObjectsMovesThroughTheService) {
    for (const bool without_source : {true, false}) {
        SCOPED_TRACE(without_source ? "no source" : "no conversion");
        open(SIX_OBSERVATIONS);
        refhost::set_direct_move(*session, true);
        EXPECT_EQ(call(Function::zip_state, "00018").text, "T8");
        zov::RecordBuffer* buffer = record()->record_buffer;
        zov::RecordSource* source = buffer->source;
        zov::ConversionObject* conversion = buffer->conversion;
        if (without_source) buffer->source = nullptr;
        if (!without_source) buffer->conversion = nullptr;
        session->clear_trace();
        EXPECT_EQ(call(Function::zip_state, "00012").text, "T2");
        EXPECT_EQ(call(Function::zip_fips, "00020").number, 96.0);
        EXPECT_EQ(session->count_calls("buffer_convert"), 0u);
        EXPECT_GT(session->count_calls("buffer_move"), 0u);
        buffer->source = source;
        buffer->conversion = conversion;
    }
}

const zov::DatasetRoutines* served_routines = nullptr;

// The handle's read routine served, then the counted flag taken off the
// request, as a host may do with its own request block.
int32_t read_taking_the_flag_off(zov::ReadRequest* request) {
    const int32_t status = served_routines->read(request);
    request->flags &= ~zov::READ_FLAG_COUNTED;
    return status;
}

// The read's counting and its failure report follow the request's counted
// flag as the read left it: a routine that takes the flag off gets neither a
// count nor a report, and the search goes on all the same.
TEST_F(ZipmilTest, AReadThatTakesTheCountedFlagOffIsNeitherCountedNorReported) {
    open(SIX_OBSERVATIONS);
    EXPECT_EQ(call(Function::zip_state, "00010").text, "T0");
    zov::DatasetHandle* handle = record()->read_request.dataset;
    const int64_t counted = handle->read_count;
    served_routines = handle->routines;
    const zov::DatasetRoutines taking_the_flag_off = {served_routines->reserved_routine, &read_taking_the_flag_off};
    handle->routines = &taking_the_flag_off;

    session->clear_trace();
    EXPECT_EQ(call(Function::zip_state, "00018").text, "T8");
    EXPECT_EQ(probes(), (std::vector<int64_t>{3, 5}));
    EXPECT_EQ(handle->read_count, counted);
    EXPECT_EQ(handle->position, 5);  // the position is taken all the same

    // Every read fails now: the moves bring observation 5 (ZIP 18) each time,
    // so the search runs off the right end, and no failure is reported.
    session->failures = {{"dataset_read", 0, static_cast<int32_t>(0x80003009u)}};
    session->clear_trace();
    EXPECT_EQ(call(Function::zip_state, "00020").status, INVALID);
    EXPECT_EQ(probes(), (std::vector<int64_t>{3, 5, 6}));
    EXPECT_EQ(session->count_calls("read_error_report"), 0u);
    EXPECT_EQ(handle->read_count, counted);
    handle->routines = served_routines;
}

using AttributePointer = int32_t (*)(void*, int32_t, zov::RecordBuffer**);
using BufferBind = int32_t (*)(zov::RecordBuffer*, int32_t, int32_t, void*, int32_t, int32_t, int64_t, int64_t);
using BufferFinish = int32_t (*)(zov::RecordBuffer*);
AttributePointer served_attribute_pointer = nullptr;

int32_t no_record_buffer(void* dataset, int32_t selector, zov::RecordBuffer** value) {
    const int32_t status = served_attribute_pointer(dataset, selector, value);
    *value = nullptr;
    return status;
}
int32_t bind_to_no_buffer(zov::RecordBuffer*, int32_t, int32_t, void*, int32_t, int32_t, int64_t, int64_t) { return 0; }
int32_t finish_no_buffer(zov::RecordBuffer*) { return 0; }

// A host with no record buffer (attribute 5 answers none, binds and the
// finish accept it): the search reads by observation number, but nothing is
// moved and no move service is called, so the bound ZIP stays as the new
// record had it (0).
TEST_F(ZipmilTest, WithoutARecordBufferReadsMoveNothing) {
    open(SIX_OBSERVATIONS);
    served_attribute_pointer = replace_service(*session, 212, 63, &no_record_buffer);
    replace_service(*session, 212, 61, &bind_to_no_buffer);
    replace_service(*session, 212, 62, &finish_no_buffer);
    EXPECT_EQ(call(Function::zip_state, "00014").status, INVALID);
    EXPECT_TRUE(session->log.empty());
    EXPECT_EQ(record()->record_buffer, nullptr);
    EXPECT_EQ(probes(), (std::vector<int64_t>{3, 5, 6}));
    EXPECT_EQ(record()->zip_value, 0.0);
    EXPECT_EQ(session->count_calls("buffer_move"), 0u);
    EXPECT_EQ(session->count_calls("buffer_convert"), 0u);
}

}  // namespace
