// What the benchmark programs share: instruction counting under callgrind
// and the fastest-repetition statistic.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#define CALLGRIND_DUMP_STATS_AT(name) ((void)(name))
#endif

namespace zovbench {

// Runs loop with callgrind collecting, and dumps what it counted under name.
template <typename Loop>
void collect(const std::string& name, Loop&& loop) {
    CALLGRIND_TOGGLE_COLLECT;
    loop();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name.c_str());
}

// The fastest of the repetitions: on a shared machine noise only ever adds
// time, so the minimum is the steadiest figure.
inline double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace zovbench
