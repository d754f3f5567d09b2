#include "runner/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zovrun {
namespace {

// The new file's name for the signal handler, which may not allocate.
char pending_removal[4096];

extern "C" void remove_and_reraise(int signal_number) {
    if (pending_removal[0] != '\0') std::remove(pending_removal);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void remove_on_interrupt(const std::string& path) {
    if (path.size() >= sizeof pending_removal) return;
    std::memcpy(pending_removal, path.c_str(), path.size() + 1);
    for (int signal_number : {SIGINT, SIGTERM}) std::signal(signal_number, remove_and_reraise);
#if !defined(_WIN32)
    std::signal(SIGHUP, remove_and_reraise);
#endif
}

void forget_on_interrupt() {
    for (int signal_number : {SIGINT, SIGTERM}) std::signal(signal_number, SIG_DFL);
#if !defined(_WIN32)
    std::signal(SIGHUP, SIG_DFL);
#endif
    pending_removal[0] = '\0';
}

int process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// Creates path, which must not exist, for writing; -1 with errno on failure.
// The mode is that of the file it replaces, else what the umask allows.
int create_new(const std::string& path, const std::string& target) {
#if defined(_WIN32)
    (void)target;
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    struct stat existing;
    if (fd >= 0 && ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)fchmod(fd, existing.st_mode & 07777);
    }
    return fd;
#endif
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& target, std::string* why) {
    if (target.empty() || target == "-") return true;
    target_ = target;
    // Beside the target, so that the rename stays within one file system.
    const size_t slash = target.find_last_of(
#if defined(_WIN32)
        "/\\:"
#else
        "/"
#endif
    );
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = folder + "." + name + ".zovrun-" + std::to_string(process_id()) + "-" +
                     std::to_string(attempt) + ".tmp";
        int fd = create_new(temporary_, target);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
#if defined(_WIN32)
        file_ = _fdopen(fd, "wb");
#else
        file_ = fdopen(fd, "wb");
#endif
        if (file_ == nullptr) {
            std::remove(temporary_.c_str());
            break;
        }
        remove_on_interrupt(temporary_);
        return true;
    }
    *why = "cannot create a file beside " + target + ": " + std::strerror(errno);
    temporary_.clear();
    file_ = nullptr;
    return false;
}

bool OutputFile::commit(std::string* why) {
    if (to_stdout()) return true;
    bool written = std::fflush(file_) == 0;
#if !defined(_WIN32)
    written = written && fsync(fileno(file_)) == 0;
#endif
    int error = errno;
    written = std::fclose(file_) == 0 && written;
    if (!written && error == 0) error = errno;
    file_ = nullptr;
#if defined(_WIN32)
    const bool renamed = written && MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING);
    if (written && !renamed) error = EACCES;
#else
    const bool renamed = written && std::rename(temporary_.c_str(), target_.c_str()) == 0;
    if (written && !renamed) error = errno;
#endif
    if (!renamed) {
        *why = (written ? "cannot replace " + target_ : "cannot write " + temporary_) + ": " + std::strerror(error);
        discard();
        return false;
    }
    temporary_.clear();
    forget_on_interrupt();
    return true;
}

void OutputFile::discard() {
    if (temporary_.empty()) return;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    std::remove(temporary_.c_str());
    temporary_.clear();
    forget_on_interrupt();
}

}  // namespace zovrun
