// zovrun's progress line on a terminal: rows so far and, for a regular file,
// the share read and the time left; overwritten in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zovrun {

// n with its digits in groups of three: 1234567 as "1,234,567". The
// summary and the messages count the same way.
std::string grouped(uint64_t n);

// The text of the line: "1,048,576 rows", or with a known total
// "1,048,576 rows, 42%, 7 s left".
std::string progress_text(uint64_t rows, uint64_t done_bytes, uint64_t total_bytes, double seconds);

class Progress {
public:
    // Shown on standard error when enabled; total_bytes 0 when the input's
    // size is not known (a pipe).
    Progress(bool enabled, uint64_t total_bytes);
    void row(uint64_t rows, uint64_t done_bytes) {
        if (enabled_ && (rows & (CHECK_EVERY - 1)) == 0) update(rows, done_bytes);
    }
    void clear();
    double seconds() const;

    // Whether a progress line belongs on this terminal: standard error is
    // one, and the output does not go to it.
    static bool wanted(bool quiet, bool output_to_stdout);
    // The size of file when it is a regular file, else 0.
    static uint64_t regular_file_size(std::FILE* file);

private:
    static constexpr uint64_t CHECK_EVERY = 1024;  // rows between looks at the clock
    void update(uint64_t rows, uint64_t done_bytes);

    bool enabled_;
    uint64_t total_;
    bool shown_ = false;
    size_t width_ = 0;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
};

}  // namespace zovrun
