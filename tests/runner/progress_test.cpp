// The text of zovrun's progress line.
#include <gtest/gtest.h>

#include "runner/progress.h"

namespace {

TEST(Progress, ShowsRowsShareAndTimeLeft) {
    struct Case {
        uint64_t rows;
        uint64_t done;
        uint64_t total;  // 0: a pipe, size unknown
        // Elapsed seconds: with done of total read, 250 of 1000 in 3 s leaves 750 × 3 / 250 = 9 s.
        double seconds;
        const char* text;
    };
    // Shares and times are cut down, not rounded: 999 of 1000 shows 99%, and 1 of 1000 in 7.2 s
    // leaves 7192.8 s, shown as 1 h 59 min.
    const Case cases[] = {
        {1, 10, 0, 0.5, "1 row"},
        {1048576, 5, 0, 3, "1,048,576 rows"},
        {999, 0, 1000, 0, "999 rows, 0%"},
        {65536, 250, 1000, 3, "65,536 rows, 25%, 9 s left"},
        {1234567, 999, 1000, 10, "1,234,567 rows, 99%, <1 s left"},
        {100, 100, 1000, 20, "100 rows, 10%, 3 min 0 s left"},
        {100, 1, 1000, 7.2, "100 rows, 0%, 1 h 59 min left"},
        {100, 2000, 1000, 5, "100 rows, 100%, <1 s left"},  // the file grew while read
    };
    for (const Case& c : cases) {
        // The expected text follows as the failure message, so a failing case names itself.
        EXPECT_EQ(zovrun::progress_text(c.rows, c.done, c.total, c.seconds), c.text) << c.text;
    }
}

}  // namespace
