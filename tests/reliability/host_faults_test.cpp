// Host failures at every point of the military ZIP fallback's first call. A
// reference call in a fresh session records each host call it makes (every
// service with its occurrence, the data set's read routine, the record
// buffer's conversion routine and every request to the work allocator). Then,
// point by point, a fresh session makes exactly that call fail and the test
// checks the call's answer, the log, the abort, the result buffer and what
// later calls answer, against the rules below. The reference call is made
// keyed through the bundled index and by binary search without it, each with
// the buffer's move and with the direct conversion.
#include <algorithm>
#include <map>

#include "refhost/dataset_services.h"
#include "support/module_fixture.h"
#include "tests/reliability/reliability_support.h"
#include "zipmil/zipmil.h"

namespace {

using refhost::CallOptions;
using refhost::CallResult;
using refhost::Function;

constexpr int32_t INJECTED = static_cast<int32_t>(0x80004242u);
// Observation 593 of the bundled data set, one of the few ZIPs there that the
// compiled-in ranges do not place: found keyed at once, or by number after
// seven probes.
const std::string REFERENCE_ZIP = "96577";
constexpr double REFERENCE_KEY = 96577;

enum class Now { answered, not_found, searched };
enum class Log { none, initialisation, set_up, read_error };
enum class Later { answered, not_found };

struct Rule {
    const char* point;  // a service, "dataset_read", "buffer_convert", or "allocation" (work allocator)
    uint64_t nth;       // the occurrence in the session; 0 for every one
    Now now;            // the faulted call; searched: as the search goes on with the values it holds
    Log log;
    bool aborts;
    Later later;        // calls after it
};

const Rule RULES[] = {
    // The call scope's lookup: only 0 means found; any other answer leaves it
    // to the session lookup, and the call goes on as usual.
    {"registry_find", 1, Now::answered, Log::none, false, Later::answered},
    // The session lookup answers neither found nor not found: initialisation
    // failure with its status. Nothing was created, so a later call creates
    // the record.
    {"registry_find", 2, Now::not_found, Log::initialisation, true, Later::answered},
    // The final lookup gives no handle: this call has no record and follows no
    // handle. The record was registered and set up, so later calls find it.
    {"registry_find", 3, Now::not_found, Log::none, false, Later::answered},
    // The record is refused: initialisation failure with STATUS_NO_MEMORY;
    // nothing is registered, so a later call (granted) creates it.
    {"allocation", 1, Now::not_found, Log::initialisation, true, Later::answered},
    // No handle to register the record under: like a failed registration,
    // initialisation failure with its status, and no slot the host did not
    // hand out is written. Nothing is registered; a later call creates it.
    {"registry_reserve", 1, Now::not_found, Log::initialisation, true, Later::answered},
    // The name is not registered: initialisation failure with its status; a
    // later call creates and registers another record.
    {"registry_add", 1, Now::not_found, Log::initialisation, true, Later::answered},
    // The name is registered but holds no record: initialisation failure with
    // its status; later calls find the name, no record behind it, and answer
    // not found.
    {"registry_store", 1, Now::not_found, Log::initialisation, true, Later::not_found},
    // A set-up step fails: the set-up message with its status, no abort. The
    // record stays registered and not ready: this call and every later one
    // answer not found, with no further message.
    {"dataset_open", 1, Now::not_found, Log::set_up, false, Later::not_found},
    {"dataset_attribute", 1, Now::not_found, Log::set_up, false, Later::not_found},
    {"dataset_attribute_pointer", 1, Now::not_found, Log::set_up, false, Later::not_found},
    {"dataset_find_variable", 0, Now::not_found, Log::set_up, false, Later::not_found},
    {"dataset_describe_variable", 0, Now::not_found, Log::set_up, false, Later::not_found},
    {"buffer_bind", 0, Now::not_found, Log::set_up, false, Later::not_found},
    {"dataset_finish", 1, Now::not_found, Log::set_up, false, Later::not_found},
    {"buffer_finish", 1, Now::not_found, Log::set_up, false, Later::not_found},
    // The STATENAME buffer is refused: the set-up message with STATUS_NO_MEMORY.
    {"allocation", 2, Now::not_found, Log::set_up, false, Later::not_found},
    // No index list, or the index refused: binary search, with no message.
    {"dataset_index_list", 1, Now::answered, Log::none, false, Later::answered},
    {"index_select", 1, Now::answered, Log::none, false, Later::answered},
    // The keyed read: the key not in the index's form, not positioned, no
    // observation read, or none moved: not found (answering from values that
    // were not moved would be a wrong answer), no message. The search keeps
    // nothing, so later calls answer.
    {"key_encode", 1, Now::not_found, Log::none, false, Later::answered},
    {"index_position", 1, Now::not_found, Log::none, false, Later::answered},
    {"dataset_read_next", 1, Now::not_found, Log::none, false, Later::answered},
    // A failed move: not found at once, keyed or by number.
    {"buffer_move", 0, Now::not_found, Log::none, false, Later::answered},
    // The conversion routine's result is not looked at: the keyed read finds
    // its ZIP not moved (not found); the binary search goes on with the
    // values it holds.
    {"buffer_convert", 0, Now::searched, Log::none, false, Later::answered},
    // A failed read by number goes to the host's read-error service and the
    // search goes on with the values it holds.
    {"dataset_read", 0, Now::searched, Log::read_error, false, Later::answered},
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
            session.registered_object(session.session_registry(), zov::ZIPMIL_REGISTRY_NAME));
    }

    // The host keeps objects of its own in the registry; none may be replaced.
    static bool host_objects_intact(refhost::Session& session) {
        for (int i = 0; i < refhost::REGISTRY_SLOTS + 1; ++i) {
            const std::string name = "__HOST_OBJECT" + std::to_string(i);
            if (session.registered_object(session.session_registry(), name) != session.context().session) return false;
        }
        return true;
    }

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
    const std::vector<double> zips = bundled_zips();

    for (const Point& point : points) {
        SCOPED_TRACE(point.name + " #" + std::to_string(point.nth));
        const Rule* rule = rule_for(point.name, point.nth);
        if (rule == nullptr) {
            ADD_FAILURE() << "no rule for this host call";
            continue;
        }
        auto session = fresh_session();
        const bool allocation = point.name == "allocation";
        if (allocation) {
            session->work_allocator.refuse = {point.nth};
        } else {
            session->failures = {{point.name, point.nth, INJECTED}};
        }
        const int32_t status = allocation ? zov::STATUS_NO_MEMORY : INJECTED;

        zov::ArgumentList* list = session->new_argument_list();
        const CallResult r = call(*session, Function::zip_state, REFERENCE_ZIP, list);

        Now now = rule->now;
        if (now == Now::searched) {
            const int stale = static_cast<int>(point.nth);
            const bool found = !GetParam().indexed && search_finds(zips, REFERENCE_KEY, stale, point.name == "dataset_read");
            now = found ? Now::answered : Now::not_found;
        }
        EXPECT_TRUE(r.guards_intact);
        if (now == Now::answered) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.text, reference.text);
            ASSERT_NE(record(*session), nullptr);
            EXPECT_EQ(record(*session)->zip_value, REFERENCE_KEY) << "the values of another observation";
        } else {
            EXPECT_EQ(r.status, zov::STATUS_INVALID_ARG);
            EXPECT_EQ(r.length, 0);
            EXPECT_TRUE(r.untouched);
        }

        switch (rule->log) {
        case Log::none: EXPECT_EQ(session->log, std::vector<std::string>{}); break;
        case Log::initialisation:
            EXPECT_EQ(session->log, (std::vector<std::string>{zov::ZIPMIL_INIT_MESSAGE, session->text_for_status(status)}));
            break;
        case Log::set_up:
            EXPECT_EQ(session->log, (std::vector<std::string>{zov::ZIPMIL_SETUP_MESSAGE, session->text_for_status(status)}));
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
        EXPECT_EQ(session->aborted, rule->aborts);
        if (rule->aborts) {
            EXPECT_EQ(session->abort_code, zov::ZIPMIL_ABORT_CODE);
            // Message, status text, abort, and nothing after the abort.
            const auto& t = session->trace;
            ASSERT_GE(t.size(), 3u);
            EXPECT_EQ((std::vector<std::string>{t[t.size() - 3].service, t[t.size() - 2].service, t.back().service}),
                      (std::vector<std::string>{"message_text", "message_status", "module_abort"}));
        }
        EXPECT_TRUE(host_objects_intact(*session));

        // Later calls, with nothing failing any more.
        session->failures.clear();
        session->work_allocator.refuse.clear();
        const size_t log_lines = session->log.size();
        const size_t aborts = session->count_calls("module_abort");
        const std::vector<CallResult> later = later_calls(*session, list);
        for (size_t i = 0; i < later.size(); ++i) {
            SCOPED_TRACE("later call " + std::to_string(i + 1));
            const bool answers = rule->later == Later::answered || reference_later[i].status != 0;
            EXPECT_EQ(later[i].status, answers ? reference_later[i].status : zov::STATUS_INVALID_ARG);
            EXPECT_EQ(later[i].text, answers ? reference_later[i].text : "");
            EXPECT_TRUE(later[i].guards_intact);
        }
        EXPECT_EQ(session->log.size(), log_lines) << session->log.back();
        EXPECT_EQ(session->count_calls("module_abort"), aborts);
        EXPECT_TRUE(host_objects_intact(*session));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HostFaults,
                         ::testing::Values(Config{"keyed", true, false}, Config{"keyed_direct", true, true},
                                           Config{"binary", false, false}, Config{"binary_direct", false, true}),
                         [](const ::testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
