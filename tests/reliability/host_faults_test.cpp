// Host failures at every point of the military ZIP fallback's first call. A
// reference call in a fresh session records each host call it makes (every
// service with its occurrence, the data set's read routine, the record
// buffer's conversion routine and every request to the work allocator). Then,
// point by point, a fresh session makes exactly that call fail and the test
// checks the call's answer, the log, the abort, the result buffer and what
// later calls answer, against the rules below. Each service is faulted two
// ways: it fails (is not served and answers a failure), and it does its work
// but answers a failure all the same; a guard judges a host call by its
// effect, so the second way answers as the reference did wherever the
// module does not examine that status. The reference call is made keyed
// through the bundled index and by binary search without it, each with the
// buffer's move and with the direct conversion.
#include <algorithm>
#include <map>
#include <optional>

#include "refhost/dataset_services.h"
#include "support/module_fixture.h"
#include "tests/reliability/reliability_support.h"
#include "zipmil/zipmil.h"

namespace {

using refhost::CallOptions;
using refhost::CallResult;
using refhost::Function;

constexpr int32_t INJECTED = static_cast<int32_t>(0x80004242u);
constexpr int32_t NO_MEMORY = static_cast<int32_t>(0x8001D811u);
constexpr int32_t INVALID_ARG = 0x1D804;
constexpr int32_t ABORT_CODE = 1012;
const std::string INIT_MESSAGE = "The RAVOVOR function could not initialize due to the following problem:";
const std::string SETUP_MESSAGE = "%3zThe RAVOVOR function had the following problem:";
// Observation 593 of the bundled data set, one of the few ZIPs there that the
// compiled-in ranges do not place: found keyed at once, or by number after
// seven probes.
const std::string REFERENCE_ZIP = "96577";
constexpr double REFERENCE_KEY = 96577;

enum class Now { answered, not_found, searched };
enum class Log { none, initialisation, set_up, read_error };
// Calls after it: answered from the one record; answered after creating the
// record anew (the faulted call left none registered); or not found, with no
// record created.
enum class Later { answered, created, not_found };

struct Outcome {
    Now now;            // the faulted call; searched: as the search goes on with the values it holds
    Log log;
    bool aborts;
    Later later;
};

struct Rule {
    const char* point;  // a service, "dataset_read", "buffer_convert", or "allocation" (work allocator)
    uint64_t nth;       // the occurrence in the session; 0 for every one
    Outcome failed;     // the call is not served and answers INJECTED
    std::optional<Outcome> served;  // the call is served, then answers INJECTED (services only)
};

constexpr Outcome ANSWERED{Now::answered, Log::none, false, Later::answered};
constexpr Outcome SET_UP_FAILS{Now::not_found, Log::set_up, false, Later::not_found};

const Rule RULES[] = {
    // The call scope's lookup gives no handle: not found there, and the
    // session lookup decides. Served, it answers "not found" in the reference
    // too, so nothing changes.
    {"registry_find", 1, ANSWERED, ANSWERED},
    // The session lookup answers neither found nor not found: initialisation
    // failure with its status; nothing was created, so a later call creates
    // the record.
    {"registry_find", 2, {Now::not_found, Log::initialisation, true, Later::created}, ANSWERED},
    // The final lookup gives no handle: this call has no record and follows no
    // handle; the record was registered and set up, so later calls find it.
    // Served, it gives the handle with an odd status: the record is taken.
    {"registry_find", 3, {Now::not_found, Log::none, false, Later::answered}, ANSWERED},
    // The record is refused: initialisation failure with STATUS_NO_MEMORY;
    // nothing is registered, so a later call (granted) creates it.
    {"allocation", 1, {Now::not_found, Log::initialisation, true, Later::created}, std::nullopt},
    // No handle written: nothing to register the record under, and no slot
    // the host did not hand out is written; initialisation failure with the
    // reservation's status, and a later call creates the record. A handle
    // written with a failing status is a handle reserved: the call goes on.
    {"registry_reserve", 1, {Now::not_found, Log::initialisation, true, Later::created}, ANSWERED},
    // The registration's status is examined: initialisation failure with it.
    // Not served, the name is not registered and a later call creates another
    // record. Served, the name is registered but the record never set up (the
    // host would have ended the session at the abort): later calls answer not
    // found and create nothing.
    {"registry_add", 1, {Now::not_found, Log::initialisation, true, Later::created},
     Outcome{Now::not_found, Log::initialisation, true, Later::not_found}},
    // The store's status is not examined. A store that failed leaves the name
    // without an object: the final lookup answers not found, with no abort
    // and no message, and later calls find the empty slot and create nothing.
    // A store that worked answers as the reference did.
    {"registry_store", 1, {Now::not_found, Log::none, false, Later::not_found}, ANSWERED},
    // A set-up step fails, or answers a failure: the set-up message with its
    // status, no abort. The record stays registered and not ready: this call
    // and every later one answer not found, with no further message.
    {"dataset_open", 1, SET_UP_FAILS, SET_UP_FAILS},
    {"dataset_attribute", 1, SET_UP_FAILS, SET_UP_FAILS},
    {"dataset_attribute_pointer", 1, SET_UP_FAILS, SET_UP_FAILS},
    {"dataset_find_variable", 0, SET_UP_FAILS, SET_UP_FAILS},
    {"dataset_describe_variable", 0, SET_UP_FAILS, SET_UP_FAILS},
    {"buffer_bind", 0, SET_UP_FAILS, SET_UP_FAILS},
    {"dataset_finish", 1, SET_UP_FAILS, SET_UP_FAILS},
    {"buffer_finish", 1, SET_UP_FAILS, SET_UP_FAILS},
    // The STATENAME buffer is refused: the set-up message with STATUS_NO_MEMORY.
    {"allocation", 2, SET_UP_FAILS, std::nullopt},
    // No index list, or the index refused: binary search, with no message.
    {"dataset_index_list", 1, ANSWERED, ANSWERED},
    {"index_select", 1, ANSWERED, ANSWERED},
    // The keyed read: the key not in the index's form, not positioned, no
    // observation read, or none moved: not found (answering from values that
    // were not moved would be a wrong answer), no message. The search keeps
    // nothing, so later calls answer. The statuses of the key encoding and
    // the positioning are not examined: done, they answer as the reference.
    {"key_encode", 1, {Now::not_found, Log::none, false, Later::answered}, ANSWERED},
    {"index_position", 1, {Now::not_found, Log::none, false, Later::answered}, ANSWERED},
    {"dataset_read_next", 1, {Now::not_found, Log::none, false, Later::answered},
     Outcome{Now::not_found, Log::none, false, Later::answered}},
    // A failed move: not found at once, keyed or by number.
    {"buffer_move", 0, {Now::not_found, Log::none, false, Later::answered},
     Outcome{Now::not_found, Log::none, false, Later::answered}},
    // The conversion routine's result is not looked at: the keyed read finds
    // its ZIP not moved (not found); the binary search goes on with the
    // values it holds.
    {"buffer_convert", 0, {Now::searched, Log::none, false, Later::answered}, std::nullopt},
    // A failed read by number goes to the host's read-error service and the
    // search goes on with the values it holds.
    {"dataset_read", 0, {Now::searched, Log::read_error, false, Later::answered}, std::nullopt},
};

const Rule* rule_for(const std::string& point, uint64_t nth) {
    for (const Rule& rule : RULES) {
        if (point == rule.point && (rule.nth == 0 || rule.nth == nth)) return &rule;
    }
    return nullptr;
}

struct Config {
    const char* name;
    bool indexed;
    bool direct;
};
void PrintTo(const Config& config, std::ostream* out) { *out << config.name; }

// The observation numbers of the bundled data set's ZIPs, in order.
std::vector<double> bundled_zips() {
    refhost::DataFile data;
    std::string error;
    EXPECT_TRUE(refhost::parse_data(zovtest::bundled_csv(), "ZIPMIL.csv", &data, &error)) << error;
    std::vector<double> zips;
    for (int64_t obs = 1; obs <= data.observations; ++obs) zips.push_back(data.number(obs, 0));
    return zips;
}

// The binary search of the rules over zips (observation i holds zips[i - 1])
// when probe number stale moves no new values, so that its comparison sees
// the values held before: the previous probe's, a new record's zero before
// the first. When nothing_first, the first probe has nothing to move and the
// move fails. True when key is found.
bool search_finds(const std::vector<double>& zips, double key, int stale, bool nothing_first) {
    const auto n = static_cast<int64_t>(zips.size());
    int depth = 0;
    while ((int64_t{1} << depth) < n) ++depth;
    int64_t lo = 1, hi = n;
    double held = 0;
    for (int step = 0, probe = 1; lo <= hi && step <= depth; ++step, ++probe) {
        const int64_t mid = (lo + hi) >> 1;
        if (probe != stale) {
            held = zips[static_cast<size_t>(mid - 1)];
        } else if (probe == 1 && nothing_first) {
            return false;
        }
        if (held > key) {
            hi = mid - 1;
        } else if (held < key) {
            lo = mid + 1;
        } else {
            return true;
        }
    }
    return false;
}

// A host call of the reference call: the service (or routine, or
// "allocation") and its occurrence.
struct Point {
    std::string name;
    uint64_t nth;
    int64_t observation;  // for "dataset_read": the observation it reads
};

class HostFaults : public ::testing::TestWithParam<Config> {
protected:
    void SetUp() override {
        if (!GetParam().indexed) library_.write(zovtest::bundled_csv());
    }

    std::unique_ptr<refhost::Session> fresh_session() {
        refhost::SessionOptions options;
        options.library_root = GetParam().indexed ? refhost::default_library_root() : library_.root();
        auto session = std::make_unique<refhost::Session>(zovtest::loaded_module(), options);
        EXPECT_TRUE(session->start()) << session->error();
        if (GetParam().direct) refhost::set_direct_move(*session, true);
        session->clear_trace();
        return session;
    }

    static CallResult call(refhost::Session& session, Function f, const std::string& zip, zov::ArgumentList* list,
                           void* scope = nullptr) {
        CallOptions options;
        options.arguments = list;
        options.scope = scope;
        return session.call_text(f, zip, options);
    }

    // Calls after the faulted one: the same list again, new lists (one with a
    // call scope), another ZIP of the data set and a ZIP it does not hold.
    static std::vector<CallResult> later_calls(refhost::Session& session, zov::ArgumentList* list) {
        return {call(session, Function::zip_state, REFERENCE_ZIP, list),
                call(session, Function::zip_name, REFERENCE_ZIP, session.new_argument_list()),
                call(session, Function::zip_state, "96598", session.new_argument_list(), session.new_scope()),
                call(session, Function::zip_fips, "00005", session.new_argument_list())};
    }

    static zov::MilitaryZipCache* record(refhost::Session& session) {
        return static_cast<zov::MilitaryZipCache*>(
            session.registered_object(session.session_registry(), "__FNC_ZIPMIL"));
    }

    // The host keeps objects of its own in the registry; none may be replaced.
    static bool host_objects_intact(refhost::Session& session) {
        for (int i = 0; i < refhost::REGISTRY_SLOTS + 1; ++i) {
            const std::string name = "__HOST_OBJECT" + std::to_string(i);
            if (session.registered_object(session.session_registry(), name) != session.context().session) return false;
        }
        return true;
    }

    // One fault at point: the call made against it, then the later calls.
    void check_fault(const Point& point, bool served, const Outcome& outcome, const CallResult& reference,
                     const std::vector<CallResult>& reference_later) {
        auto session = fresh_session();
        const bool allocation = point.name == "allocation";
        if (allocation) {
            session->work_allocator.refuse = {point.nth};
        } else {
            session->failures = {{point.name, point.nth, INJECTED, served}};
        }
        const int32_t status = allocation ? NO_MEMORY : INJECTED;

        zov::ArgumentList* list = session->new_argument_list();
        const CallResult r = call(*session, Function::zip_state, REFERENCE_ZIP, list);

        Now now = outcome.now;
        if (now == Now::searched) {
            const int stale = static_cast<int>(point.nth);
            const bool found = !GetParam().indexed && search_finds(zips_, REFERENCE_KEY, stale, point.name == "dataset_read");
            now = found ? Now::answered : Now::not_found;
        }
        EXPECT_TRUE(r.guards_intact);
        if (now == Now::answered) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.text, reference.text);
            ASSERT_NE(record(*session), nullptr);
            EXPECT_EQ(record(*session)->zip_value, REFERENCE_KEY) << "the values of another observation";
        } else {
            EXPECT_EQ(r.status, INVALID_ARG);
            EXPECT_EQ(r.length, 0);
            EXPECT_TRUE(r.untouched);
        }

        switch (outcome.log) {
        case Log::none: EXPECT_EQ(session->log, std::vector<std::string>{}); break;
        case Log::initialisation:
            EXPECT_EQ(session->log, (std::vector<std::string>{INIT_MESSAGE, session->text_for_status(status)}));
            break;
        case Log::set_up:
            EXPECT_EQ(session->log, (std::vector<std::string>{SETUP_MESSAGE, session->text_for_status(status)}));
            break;
        case Log::read_error: {
            // The host's read-error service writes the line, not the module.
            ASSERT_EQ(session->log.size(), 1u) << session->log.front();
            const std::string& line = session->log[0];
            const std::string start = "ERROR: Read of observation " + std::to_string(point.observation) + " ";
            const std::string text = session->text_for_status(status);
            EXPECT_EQ(line.rfind(start, 0), 0u) << line;
            EXPECT_TRUE(line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0)
                << line;
            EXPECT_EQ(session->count_calls("read_error_report"), 1u);
            break;
        }
        }
        for (const refhost::TraceEntry& entry : session->trace) {
            if (entry.service == "message_status") {
                EXPECT_EQ(entry.args.at(0), 0u) << "its first argument";
            }
        }
        EXPECT_EQ(session->aborted, outcome.aborts);
        if (outcome.aborts) {
            EXPECT_EQ(session->abort_code, ABORT_CODE);
            // Message, status text, abort, and nothing after the abort.
            const auto& t = session->trace;
            ASSERT_GE(t.size(), 3u);
            EXPECT_EQ((std::vector<std::string>{t[t.size() - 3].service, t[t.size() - 2].service, t.back().service}),
                      (std::vector<std::string>{"message_text", "message_status", "module_abort"}));
            EXPECT_EQ(t.back().args, (std::vector<uint64_t>{1012, 0}));
        }
        EXPECT_TRUE(host_objects_intact(*session));

        // Later calls, with nothing failing any more.
        session->failures.clear();
        session->work_allocator.refuse.clear();
        const size_t log_lines = session->log.size();
        const size_t aborts = session->count_calls("module_abort");
        const size_t records = records_requested(*session);
        const std::vector<CallResult> later = later_calls(*session, list);
        for (size_t i = 0; i < later.size(); ++i) {
            SCOPED_TRACE("later call " + std::to_string(i + 1));
            const bool answers = outcome.later != Later::not_found || reference_later[i].status != 0;
            EXPECT_EQ(later[i].status, answers ? reference_later[i].status : INVALID_ARG);
            EXPECT_EQ(later[i].text, answers ? reference_later[i].text : "");
            EXPECT_TRUE(later[i].guards_intact);
        }
        EXPECT_EQ(records_requested(*session) - records, outcome.later == Later::created ? 1u : 0u)
            << "records created by the later calls";
        EXPECT_EQ(session->log.size(), log_lines) << session->log.back();
        EXPECT_EQ(session->count_calls("module_abort"), aborts);
        EXPECT_TRUE(host_objects_intact(*session));
    }

    // Requests for a 256-byte cache record so far.
    static size_t records_requested(const refhost::Session& session) {
        return static_cast<size_t>(std::count_if(session.work_allocator.requests.begin(),
                                                 session.work_allocator.requests.end(),
                                                 [](const refhost::Allocation& a) { return a.size == 256; }));
    }

    std::vector<double> zips_ = bundled_zips();

    zovtest::LibraryFolder library_;
};

TEST_P(HostFaults, EveryHostCallOfTheFirstLookupFailingInTurn) {
    // The reference: every host call of the first call, and what it and the
    // later calls answer.
    std::vector<Point> points;
    CallResult reference;
    std::vector<CallResult> reference_later;
    {
        auto session = fresh_session();
        zov::ArgumentList* list = session->new_argument_list();
        reference = call(*session, Function::zip_state, REFERENCE_ZIP, list);
        ASSERT_EQ(reference.status, 0);
        ASSERT_EQ(reference.text, "AP");
        std::map<std::string, uint64_t> seen;
        for (const refhost::TraceEntry& entry : session->trace) {
            const int64_t observation = entry.service == "dataset_read" ? static_cast<int64_t>(entry.args.at(1)) : 0;
            points.push_back({entry.service, ++seen[entry.service], observation});
        }
        for (uint64_t n = 1; n <= session->work_allocator.requests.size(); ++n) points.push_back({"allocation", n, 0});
        EXPECT_EQ(session->work_allocator.requests.size(), 2u);  // the record and its STATENAME buffer
        reference_later = later_calls(*session, list);
        ASSERT_TRUE(session->log.empty());
        // The reference call took the path this configuration is for.
        EXPECT_EQ(seen.count("key_encode"), GetParam().indexed ? 1u : 0u);
        EXPECT_EQ(seen["dataset_read"], GetParam().indexed ? 0u : 7u);
        EXPECT_EQ(seen.count("buffer_convert"), GetParam().direct ? 1u : 0u);
        EXPECT_EQ(seen.count("buffer_move"), GetParam().direct ? 0u : 1u);
    }
    for (const Point& point : points) {
        const Rule* rule = rule_for(point.name, point.nth);
        if (rule == nullptr) {
            ADD_FAILURE() << point.name << " #" << point.nth << ": no rule for this host call";
            continue;
        }
        for (const bool served : {false, true}) {
            if (served && !rule->served) continue;
            SCOPED_TRACE(point.name + " #" + std::to_string(point.nth) + (served ? ", served" : ", failed"));
            check_fault(point, served, served ? *rule->served : rule->failed, reference, reference_later);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HostFaults,
                         ::testing::Values(Config{"keyed", true, false}, Config{"keyed_direct", true, true},
                                           Config{"binary", false, false}, Config{"binary_direct", false, true}),
                         [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
