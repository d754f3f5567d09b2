// Time of the three ZIP lookups alone, linked in from the module's objects and
// called through a function pointer, on mixed workloads of mostly found and
// some not-found keys in random order; beside each, an empty call of the same
// signature in the same loop.
//
// With ZOV_CALLGRIND_CALLS=N in the environment the program runs N calls of
// each case once, collecting only the loops under callgrind (run it with
// --collect-atstart=no; bench/callgrind.sh does), and prints nothing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "module/entry.h"
#include "reference/lookups.h"
#include "reference/tables.h"
#include "refhost/refhost.h"

#include "bench/bench_support.h"

namespace {

constexpr size_t RING = 4096;  // a power of two, so the index is a mask
constexpr size_t RING_MASK = RING - 1;
constexpr uint64_t SEED = 20240612;

// The empty baselines, one per lookup signature.
__attribute__((noinline)) double empty_key_number(const uint8_t*) { return 0.0; }
__attribute__((noinline)) const char* empty_key_text(const uint8_t*) { return zov::ONE_BLANK; }

bool answered(const char* text) { return text[0] != ' '; }
bool answered(double number) { return !std::isnan(number); }

// ---------------------------------------------------------------- workloads

// RING keys of 8 bytes each, and a pointer to each.
struct Keys {
    std::vector<uint8_t> bytes;
    std::vector<const uint8_t*> pointers;
    void add(const char* text, size_t length) {
        uint8_t key[8] = {};
        std::memcpy(key, text, length);
        bytes.insert(bytes.end(), key, key + 8);
    }
    void seal() {
        for (size_t i = 0; i < bytes.size(); i += 8) pointers.push_back(bytes.data() + i);
        if (pointers.size() != RING) std::abort();
    }
};

// Five-digit ZIPs: a random row of the range table, then a random ZIP in it;
// one in ten a non-digit, at or below 400, or in a gap between rows.
Keys zip_keys() {
    std::mt19937_64 random(SEED + 2);
    const char* const invalid[] = {"1234A", "A2345", " 1234", "00400", "00123", "00500", "96577", "88700"};
    Keys keys;
    for (size_t i = 0; i < RING; ++i) {
        if (random() % 10 == 0) {
            keys.add(invalid[random() % std::size(invalid)], 5);
            continue;
        }
        const size_t row = random() % zov::ZIP_RANGE_COUNT;
        const int32_t lower = zov::ZipRangeTable.lower[row];
        const int32_t upper = zov::ZipRangeTable.upper[row];
        const int32_t zip = lower + static_cast<int32_t>(random() % static_cast<uint64_t>(upper - lower + 1));
        char text[8];
        std::snprintf(text, sizeof text, "%05d", zip);
        keys.add(text, 5);
    }
    keys.seal();
    return keys;
}

// ---------------------------------------------------------------- cases

template <typename Arg, typename Answer>
using Lookup = Answer (*)(Arg);

// Calls n keys of the ring; the count that were found.
template <typename Arg, typename Answer>
__attribute__((noinline)) int64_t call_ring(Lookup<Arg, Answer> lookup, const Arg* values, size_t n) {
    const Lookup<Arg, Answer> volatile call = lookup;
    int64_t found = 0;
    for (size_t i = 0; i < n; ++i) {
        const Answer answer = call(values[i & RING_MASK]);
        benchmark::DoNotOptimize(answer);
        found += answered(answer) ? 1 : 0;
    }
    return found;
}

template <typename Arg, typename Answer>
void time_ring(benchmark::State& state, Lookup<Arg, Answer> lookup, const Arg* values) {
    const Lookup<Arg, Answer> volatile call = lookup;
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(call(values[i++ & RING_MASK]));
}

struct Case {
    std::string name;
    std::function<int64_t(bool empty, size_t n)> calls;
    std::function<void(benchmark::State&, bool empty)> time;
};

template <typename Arg, typename Answer>
Case make_case(const char* lookup_name, const char* workload, Lookup<Arg, Answer> lookup,
               Lookup<Arg, Answer> empty_lookup, const std::vector<Arg>& values) {
    return Case{
        std::string(lookup_name) + "/" + workload,
        [=, &values](bool empty, size_t n) {
            return call_ring<Arg, Answer>(empty ? empty_lookup : lookup, values.data(), n);
        },
        [=, &values](benchmark::State& state, bool empty) {
            const int64_t found = call_ring<Arg, Answer>(lookup, values.data(), RING);  // warm-up
            time_ring<Arg, Answer>(state, empty ? empty_lookup : lookup, values.data());
            state.counters["answered"] = static_cast<double>(found) / RING;
        }};
}

std::vector<Case> all_cases() {
    static const Keys zips = zip_keys();
    return {
        make_case("zip_to_fips", "zip_text", &zov::zip_to_fips, &empty_key_number, zips.pointers),
        make_case("zip_to_name", "zip_text", &zov::zip_to_name, &empty_key_text, zips.pointers),
        make_case("zip_to_postal", "zip_text", &zov::zip_to_postal, &empty_key_text, zips.pointers),
    };
}

int count_instructions(const std::vector<Case>& cases, size_t n) {
    for (const Case& c : cases) {
        c.calls(false, RING);  // warm-up
        for (bool empty : {false, true}) {
            zovbench::collect(empty ? c.name + "/empty_call" : c.name, [&] { c.calls(empty, n); });
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The ZIP lookups read the host's character-class table through the
    // context that the linked-in copy of the module keeps.
    refhost::Session session(refhost::default_module());
    ::mcn_main(&session.context(), 0);

    static const std::vector<Case> cases = all_cases();
    if (const char* calls = std::getenv("ZOV_CALLGRIND_CALLS")) {
        return count_instructions(cases, std::strtoull(calls, nullptr, 10));
    }
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark(c.name.c_str(), [&c](benchmark::State& state) { c.time(state, false); })
            ->ComputeStatistics("min", zovbench::fastest);
        benchmark::RegisterBenchmark((c.name + "/empty_call").c_str(),
                                     [&c](benchmark::State& state) { c.time(state, true); })
            ->ComputeStatistics("min", zovbench::fastest);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
