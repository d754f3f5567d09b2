/*
 * Draws a one-line progress report on standard error and rewrites it in place with a carriage
 * return. The header's row() calls update only on every 1024th row, and only when the report is
 * enabled. update then draws at most once per 200 ms: it builds the text with progress_text and
 * pads it with blanks to cover the previous line. clear() blanks that line before other output is
 * written. wanted() decides whether to show the report at all, and regular_file_size() supplies
 * the total behind the percentage.
 */
#include "runner/progress.h"

#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#define ZOV_ISATTY(fd) _isatty(fd)
#define ZOV_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define ZOV_ISATTY(fd) isatty(fd)
#define ZOV_FILENO(f) fileno(f)
#endif

namespace zovrun {
namespace {

constexpr auto REDRAW_EVERY = std::chrono::milliseconds(200);

std::string duration(double seconds) {
    // Rounds to the nearest second before choosing a unit, so 3599.6 becomes 3600 and reads "1 h 0
    // min".
    const auto whole = static_cast<uint64_t>(seconds + 0.5);
    if (whole < 1) return "<1 s";
    if (whole < 60) return std::to_string(whole) + " s";
    if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
    return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

}  // namespace

std::string grouped(uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits left, counting it, are a multiple of three:
        // for "1234567" that happens at positions 1 and 4.
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

std::string progress_text(uint64_t rows, uint64_t done_bytes, uint64_t total_bytes, double seconds) {
    std::string text = grouped(rows) + (rows == 1 ? " row" : " rows");
    // An unknown total (0) shows the row count alone, which also avoids dividing by zero.
    if (total_bytes == 0) return text;
    if (done_bytes > total_bytes) done_bytes = total_bytes;  // the file grew
    const double share = static_cast<double>(done_bytes) / static_cast<double>(total_bytes);
    // The cast truncates, so 99.9% shows as 99%.
    text += ", " + std::to_string(static_cast<int>(share * 100)) + "%";
    // The remaining time is elapsed × (1 − share) / share: 25% done after 10 s gives 30 s left.
    // When nothing has been read yet, the estimate is skipped, because share would be 0.
    if (done_bytes > 0 && seconds > 0) text += ", " + duration(seconds * (1 - share) / share) + " left";
    return text;
}

Progress::Progress(bool enabled, uint64_t total_bytes)
    : enabled_(enabled), total_(total_bytes), start_(std::chrono::steady_clock::now()), drawn_(start_) {}

void Progress::update(uint64_t rows, uint64_t done_bytes) {
    const auto now = std::chrono::steady_clock::now();
    // drawn_ starts at start_, so the first line appears no sooner than 200 ms after construction.
    if (now - drawn_ < REDRAW_EVERY) return;
    drawn_ = now;
    std::string line = "zovrun: " + progress_text(rows, done_bytes, total_, seconds());
    // Blanks over what a longer line before left behind.
    const size_t width = line.size();
    // A 25-character line after a 30-character one gets 5 blanks; width_ then keeps the unpadded
    // 25.
    if (width < width_) line.append(width_ - width, ' ');
    width_ = width;
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void Progress::clear() {
    // Writes width_ blanks and returns to column 0, so the next output starts on a clean line.
    if (shown_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    shown_ = false;
}

double Progress::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

bool Progress::wanted(bool quiet, bool output_to_stdout) {
    // No line is drawn when data output goes to the same terminal, because the report would
    // interleave with it.
    return !quiet && ZOV_ISATTY(ZOV_FILENO(stderr)) && !(output_to_stdout && ZOV_ISATTY(ZOV_FILENO(stdout)));
}

uint64_t Progress::regular_file_size(std::FILE* file) {
#if defined(_WIN32)
    struct _stat64 status;
    if (_fstat64(_fileno(file), &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) return 0;
#else
    struct stat status;
    if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
#endif
    // Pipes, devices and a failed stat all give 0, which makes the report show rows only.
    return static_cast<uint64_t>(status.st_size);
}

}  // namespace zovrun
