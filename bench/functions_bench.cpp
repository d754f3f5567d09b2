// Time of each of the ten functions called straight through the loaded
// module's function table, as the host calls them: one argument list per call
// site, its value pointed at the next row's argument, on mixed workloads of
// mostly valid and some invalid arguments in random order. Beside each, an
// empty call through the same kind of pointer in the same loop, so that the
// difference is the function's own work.
//
// With ZOV_CALLGRIND_CALLS=N in the environment the program runs N calls of
// each case once, collecting only the loops under callgrind (run it with
// --collect-atstart=no; bench/callgrind.sh does), and prints nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "reference/tables.h"
#include "refhost/dataset_services.h"
#include "refhost/refhost.h"
#include "zipmil/zipmil.h"

#include "bench/bench_support.h"

namespace {

// Arguments per workload: a ring far longer than the branch predictor's
// memory of a loop, a power of two so the index is a mask.
constexpr size_t RING = 4096;
constexpr size_t RING_MASK = RING - 1;
constexpr uint64_t SEED = 20240611;

template <typename Result>
using Entry = int32_t (*)(zov::ArgumentList*, Result*);
template <typename Result>
using Slot = Entry<Result> zov::FunctionTable::*;

// The baselines: an empty function of each shape, reached like the module's.
__attribute__((noinline)) int32_t empty_text(zov::ArgumentList*, zov::CharResult*) { return 0; }
__attribute__((noinline)) int32_t empty_number(zov::ArgumentList*, double*) { return 0; }

refhost::Module& loaded_module() { return refhost::default_module(); }

// ---------------------------------------------------------------- workloads

// RING arguments of one form, in random order, each the target of one
// argument list's value pointer.
struct Workload {
    explicit Workload(const char* name, uint8_t flags = 0) : name(name), flags(flags) {}

    const char* name;
    uint8_t flags;  // zov::ARG_NUMERIC for numbers
    std::vector<void*> values;
    std::vector<zov::NumericArg> numbers;
    std::deque<std::string> texts;  // stable addresses
    std::vector<zov::CharArg> chars;

    void add_number(double value) { numbers.push_back({value}); }
    void add_text(std::string text) { texts.push_back(std::move(text)); }
    // Points values at the arguments once they are all in place.
    void seal() {
        if (flags & zov::ARG_NUMERIC) {
            for (zov::NumericArg& number : numbers) values.push_back(&number);
        } else {
            chars.resize(texts.size());
            for (size_t i = 0; i < texts.size(); ++i) {
                chars[i] = zov::CharArg{};
                chars[i].length = static_cast<int64_t>(texts[i].size());
                chars[i].data = reinterpret_cast<const uint8_t*>(texts[i].data());
            }
            for (zov::CharArg& arg : chars) values.push_back(&arg);
        }
        if (values.size() != RING) std::abort();
    }
};

// True about one time in ten: the share of invalid arguments.
bool one_in_ten(std::mt19937_64& random) { return random() % 10 == 0; }

template <typename T>
const T& pick(std::mt19937_64& random, const std::vector<T>& from) {
    return from[random() % from.size()];
}

// FIPS codes 1 to 95 (now and then with a fraction, which truncates), and
// codes without an entry or missing values.
Workload fips_codes() {
    Workload w{"fips_codes", zov::ARG_NUMERIC};
    std::mt19937_64 random(SEED);
    const std::vector<double> invalid = {0.0, -1.0, -17.0, 96.0, 99.0, 250.0, 1e12,
                                         std::numeric_limits<double>::quiet_NaN()};
    for (size_t i = 0; i < RING; ++i) {
        if (one_in_ten(random)) {
            w.add_number(pick(random, invalid));
        } else {
            const double code = static_cast<double>(1 + random() % 95);
            w.add_number(random() % 5 == 0 ? code + 0.5 : code);
        }
    }
    w.seal();
    return w;
}

// The postal index's codes in random case, some followed by blanks; and codes
// not in the index, a blank before the code, a letter after it, one letter.
Workload postal_codes() {
    Workload w{"postal_codes"};
    std::mt19937_64 random(SEED + 1);
    const std::vector<std::string> invalid = {"ZZ", "xx", "--", " TX", "TXA", "T", "", "ca1"};
    for (size_t i = 0; i < RING; ++i) {
        if (one_in_ten(random)) {
            w.add_text(pick(random, invalid));
            continue;
        }
        const char* code = zov::PostalIndex.codes[random() % zov::POSTAL_INDEX_COUNT];
        std::string text;
        for (int b = 0; b < 2; ++b) {
            const char c = code[b];
            text += random() % 2 == 0 ? static_cast<char>(c - 'A' + 'a') : c;
        }
        if (random() % 4 == 0) text.append(1 + random() % 6, ' ');
        w.add_text(text);
    }
    w.seal();
    return w;
}

// A ZIP that the range table places: a random row, then a random ZIP in it,
// so every row is visited.
int32_t placed_zip(std::mt19937_64& random) {
    const size_t row = random() % zov::ZIP_RANGE_COUNT;
    const int32_t lower = zov::ZipRangeTable.lower[row];
    const int32_t upper = zov::ZipRangeTable.upper[row];
    return lower + static_cast<int32_t>(random() % static_cast<uint64_t>(upper - lower + 1));
}

std::string five_digits(int32_t zip) {
    char text[8];
    std::snprintf(text, sizeof text, "%05d", zip);
    return text;
}

// A placed ZIP as text: 5 characters as they are (55 %), followed by blanks
// (15 %), or in a ZIP+4 form of 9 digits (15 %) or with a hyphen (15 %).
std::string placed_zip_text(std::mt19937_64& random) {
    std::string text = five_digits(placed_zip(random));
    const uint64_t form = random() % 20;
    char plus4[8];
    std::snprintf(plus4, sizeof plus4, "%04d", static_cast<int>(random() % 10000));
    if (form < 11) {
        // five characters as they are
    } else if (form < 14) {
        text.append(1 + random() % 5, ' ');
    } else if (form < 17) {
        text += plus4;
    } else {
        text += '-';
        text += plus4;
    }
    return text;
}

// Placed ZIPs as text. Mixed: 90 % placed, 5 % with a letter or a blank among
// the five characters (they pass the length check, the tables do not place
// them and the military ZIP search rejects them before any read), 5 %
// rejected by their length or a bad ZIP+4 suffix.
Workload zip_texts(bool mixed) {
    Workload w{mixed ? "zip_text_mixed" : "zip_text_placed"};
    std::mt19937_64 random(SEED + 2);
    const std::vector<std::string> to_fallback = {"1234A", "A2345", " 1234", "12 45", "0213O-1234"};
    const std::vector<std::string> rejected = {"1234", "123456", "12345-678", "12345 6789", ""};
    for (size_t i = 0; i < RING; ++i) {
        const uint64_t share = random() % 20;
        if (mixed && share == 0) {
            w.add_text(pick(random, to_fallback));
        } else if (mixed && share == 1) {
            w.add_text(pick(random, rejected));
        } else {
            w.add_text(placed_zip_text(random));
        }
    }
    w.seal();
    return w;
}

// Placed ZIPs as numbers (a fifth with a fraction, which truncates). Mixed:
// 90 % placed, 10 % missing, negative or too large.
Workload zip_numbers(bool mixed) {
    Workload w{mixed ? "zip_number_mixed" : "zip_number_placed", zov::ARG_NUMERIC};
    std::mt19937_64 random(SEED + 3);
    const std::vector<double> invalid = {std::numeric_limits<double>::quiet_NaN(), -1.0, -0.5, 99999.5,
                                         100000.0, 1e9, std::numeric_limits<double>::infinity()};
    for (size_t i = 0; i < RING; ++i) {
        if (mixed && one_in_ten(random)) {
            w.add_number(pick(random, invalid));
        } else {
            const double zip = placed_zip(random);
            w.add_number(random() % 5 == 0 ? zip + 0.25 : zip);
        }
    }
    w.seal();
    return w;
}

// ZIPs that the range table does not place and the bundled military ZIP data
// set holds.
Workload fallback_zips() {
    Workload w{"fallback"};
    std::mt19937_64 random(SEED + 4);
    const std::vector<std::string> zips = {"96577", "96595", "96598", "96599"};
    for (size_t i = 0; i < RING; ++i) w.add_text(pick(random, zips));
    w.seal();
    return w;
}

// ---------------------------------------------------------------- cases

// How the session reaches the military ZIP data set: not at all (every
// ZIP placed or rejected before the search would read), by key through its
// index, or by binary search over observation numbers.
enum class Mode { table, keyed, binary };

struct Case {
    std::string name;
    const Workload* workload;
    Mode mode;
    Slot<zov::CharResult> text_slot = nullptr;
    Slot<double> number_slot = nullptr;
};

std::unique_ptr<refhost::Session> open_session(Mode mode) {
    auto session = std::make_unique<refhost::Session>(loaded_module());
    if (!session->start()) {
        std::fprintf(stderr, "cannot start a session: %s\n", session->error().c_str());
        std::abort();
    }
    session->tracing = false;  // the trace would grow with every call
    if (mode == Mode::binary) refhost::data_set_options(*session).index_usable = 0;
    return session;
}

// Calls n arguments of the ring; the count of calls that answered.
template <typename Result>
__attribute__((noinline)) int64_t call_ring(Entry<Result> entry, zov::ArgumentList& arguments,
                                            void* const* values, Result* result, size_t n) {
    const Entry<Result> volatile call = entry;
    int64_t answered = 0;
    for (size_t i = 0; i < n; ++i) {
        arguments.value = values[i & RING_MASK];
        answered += call(&arguments, result) == 0 ? 1 : 0;
    }
    return answered;
}

template <typename Result>
void time_ring(benchmark::State& state, Entry<Result> entry, zov::ArgumentList& arguments, void* const* values,
               Result* result) {
    const Entry<Result> volatile call = entry;
    size_t i = 0;
    for (auto _ : state) {
        arguments.value = values[i++ & RING_MASK];
        benchmark::DoNotOptimize(call(&arguments, result));
    }
}

// A started session with one warmed call site for a case: every argument of
// the ring has been through the module's function once, so the data set is
// open and the call site's cache filled before anything is measured.
class Site {
public:
    explicit Site(const Case& c) : case_(c), session_(open_session(c.mode)) {
        arguments_.flags = c.workload->flags;
        text_.capacity = sizeof buffer_;
        text_.buffer = buffer_;
        answered_ = calls(false, RING);
    }

    // Empty mode: the shape's empty function in place of the module's.
    int64_t calls(bool empty, size_t n) {
        void* const* values = case_.workload->values.data();
        if (case_.number_slot != nullptr) {
            return call_ring<double>(empty ? &empty_number : session_->table()->*case_.number_slot, arguments_,
                                     values, &number_, n);
        }
        return call_ring<zov::CharResult>(empty ? &empty_text : session_->table()->*case_.text_slot, arguments_,
                                          values, &text_, n);
    }
    void time(benchmark::State& state, bool empty) {
        void* const* values = case_.workload->values.data();
        if (case_.number_slot != nullptr) {
            time_ring<double>(state, empty ? &empty_number : session_->table()->*case_.number_slot, arguments_,
                              values, &number_);
        } else {
            time_ring<zov::CharResult>(state, empty ? &empty_text : session_->table()->*case_.text_slot,
                                       arguments_, values, &text_);
        }
    }
    // Share of the ring's arguments that answered with status 0.
    double answered() const { return static_cast<double>(answered_) / RING; }
    // Whether the data set is searched the way the case says.
    bool mode_as_asked() const {
        if (case_.mode == Mode::table) return true;
        auto* record = static_cast<const zov::MilitaryZipCache*>(
            session_->registered_object(session_->session_registry(), zov::ZIPMIL_REGISTRY_NAME));
        if (record == nullptr || record->read_request.dataset == nullptr) return false;
        return (record->indexed != 0) == (case_.mode == Mode::keyed);
    }

private:
    const Case& case_;
    std::unique_ptr<refhost::Session> session_;
    zov::ArgumentList arguments_{};
    zov::CharResult text_{};
    uint8_t buffer_[200] = {};
    double number_ = 0;
    int64_t answered_ = 0;
};

std::vector<Case> all_cases() {
    static const Workload fips = fips_codes();
    static const Workload postal = postal_codes();
    static const Workload zip_text_mixed = zip_texts(true);
    static const Workload zip_text_placed = zip_texts(false);
    static const Workload zip_number_mixed = zip_numbers(true);
    static const Workload zip_number_placed = zip_numbers(false);
    static const Workload fallback = fallback_zips();
    using T = zov::FunctionTable;
    std::vector<Case> cases;
    auto text = [&](const char* function, Slot<zov::CharResult> slot, const Workload& w, Mode mode,
                    const char* suffix = "") {
        cases.push_back({std::string(function) + "/" + w.name + suffix, &w, mode, slot, nullptr});
    };
    auto number = [&](const char* function, Slot<double> slot, const Workload& w, Mode mode,
                      const char* suffix = "") {
        cases.push_back({std::string(function) + "/" + w.name + suffix, &w, mode, nullptr, slot});
    };
    text("fips_name_upper", &T::fips_name_upper, fips, Mode::table);
    text("fips_name", &T::fips_name, fips, Mode::table);
    text("fips_state", &T::fips_state, fips, Mode::table);
    number("state_fips", &T::state_fips, postal, Mode::table);
    text("state_name_upper", &T::state_name_upper, postal, Mode::table);
    text("state_name", &T::state_name, postal, Mode::table);
    for (const Workload* w : {&zip_text_mixed, &zip_text_placed, &zip_number_mixed, &zip_number_placed}) {
        number("zip_fips", &T::zip_fips, *w, Mode::table);
        text("zip_name_upper", &T::zip_name_upper, *w, Mode::table);
        text("zip_name", &T::zip_name, *w, Mode::table);
        text("zip_state", &T::zip_state, *w, Mode::table);
    }
    for (Mode mode : {Mode::keyed, Mode::binary}) {
        const char* suffix = mode == Mode::keyed ? "_keyed" : "_binary";
        number("zip_fips", &T::zip_fips, fallback, mode, suffix);
        text("zip_name_upper", &T::zip_name_upper, fallback, mode, suffix);
        text("zip_name", &T::zip_name, fallback, mode, suffix);
        text("zip_state", &T::zip_state, fallback, mode, suffix);
    }
    return cases;
}

void run_case(benchmark::State& state, const Case& c, bool empty) {
    Site site(c);
    if (!site.mode_as_asked()) {
        state.SkipWithError("the military ZIP data set is not searched as the case asks");
        return;
    }
    site.time(state, empty);
    state.counters["answered"] = site.answered();
}

// N calls of every case and of its empty baseline, each loop collected and
// dumped under its name.
int count_instructions(size_t n) {
    for (const Case& c : all_cases()) {
        Site site(c);
        if (!site.mode_as_asked()) return 1;
        for (bool empty : {false, true}) {
            zovbench::collect(empty ? c.name + "/empty_call" : c.name, [&] { site.calls(empty, n); });
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* calls = std::getenv("ZOV_CALLGRIND_CALLS")) {
        return count_instructions(std::strtoull(calls, nullptr, 10));
    }
    static const std::vector<Case> cases = all_cases();
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& state) { run_case(state, c, false); })
            ->ComputeStatistics("min", zovbench::fastest);
        benchmark::RegisterBenchmark((c.name + "/empty_call").c_str(),
                                     [&c](benchmark::State& state) { run_case(state, c, true); })
            ->ComputeStatistics("min", zovbench::fastest);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
