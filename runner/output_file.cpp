#include "runner/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <climits>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace zovrun {
namespace {

// ---------------------------------------------------------------- interruption

// The signals that end a run and leave no new file behind. A signal the
// process started with set to be ignored (nohup, a background job of a shell
// without job control) stays ignored.
#if defined(_WIN32)
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGBREAK};
#else
constexpr int CLEANUP_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
#endif

// The new file for the signal handler, which may not allocate: its folder
// and name (POSIX), or its path (Windows).
volatile std::sig_atomic_t pending_folder = -1;
char pending_name[4096];

extern "C" void remove_and_reraise(int signal_number) {
    if (pending_name[0] != '\0') {
#if defined(_WIN32)
        std::remove(pending_name);
#else
        unlinkat(pending_folder, pending_name, 0);
#endif
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

bool handled[sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]];

void remove_on_interrupt(int folder, const std::string& name) {
    if (name.size() >= sizeof pending_name) return;
    std::memcpy(pending_name, name.c_str(), name.size() + 1);
    pending_folder = folder;
    for (size_t i = 0; i < sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]; ++i) {
#if defined(_WIN32)
        handled[i] = std::signal(CLEANUP_SIGNALS[i], remove_and_reraise) != SIG_IGN;
        if (!handled[i]) std::signal(CLEANUP_SIGNALS[i], SIG_IGN);
#else
        struct sigaction current;
        handled[i] = sigaction(CLEANUP_SIGNALS[i], nullptr, &current) == 0 && current.sa_handler != SIG_IGN;
        if (!handled[i]) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_reraise;
        sigemptyset(&action.sa_mask);
        for (int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);  // one handler at a time
        sigaction(CLEANUP_SIGNALS[i], &action, nullptr);
#endif
    }
}

void forget_on_interrupt() {
    for (size_t i = 0; i < sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0]; ++i) {
        if (handled[i]) std::signal(CLEANUP_SIGNALS[i], SIG_DFL);
        handled[i] = false;
    }
    pending_name[0] = '\0';
}

long process_id() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<long>(getpid());
#endif
}

std::string error_text(int error) { return std::strerror(error); }

// ---------------------------------------------------------------- the target

#if defined(_WIN32)
constexpr const char* SEPARATORS = "/\\:";
#else
constexpr const char* SEPARATORS = "/";
#endif

// path's folder with its separator ("" for none) and its last name.
void split_path(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.find_last_of(SEPARATORS);
    *folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

#if !defined(_WIN32)
// The path a chain of symbolic links ends at (path itself when it is none),
// and its lstat() in *status; false with errno when that fails. A name that
// does not exist has errno ENOENT. A link in /proc names an open file
// (/dev/stdout leads to /proc/self/fd/1) and may hold no path at all: the
// chain ends there, with the stat() of what it names and *open_file set.
bool follow_links(std::string* path, struct stat* status, bool* open_file) {
    *open_file = false;
    for (int hops = 0; hops < 40; ++hops) {
        if (lstat(path->c_str(), status) != 0) return false;
        if (!S_ISLNK(status->st_mode)) return true;
        if (path->rfind("/proc/", 0) == 0) {
            *open_file = true;
            return stat(path->c_str(), status) == 0;
        }
        std::vector<char> link(static_cast<size_t>(status->st_size > 0 ? status->st_size : PATH_MAX) + 1);
        const ssize_t n = readlink(path->c_str(), link.data(), link.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) == link.size()) {  // grew since the lstat
            errno = ENAMETOOLONG;
            return false;
        }
        std::string to(link.data(), static_cast<size_t>(n));
        std::string folder, name;
        split_path(*path, &folder, &name);
        *path = !to.empty() && to[0] == '/' ? to : folder + to;
    }
    errno = ELOOP;
    return false;
}

// A connected stream to the socket at path, or -1.
int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}
#endif

std::FILE* open_stream(int fd) {
#if defined(_WIN32)
    return _fdopen(fd, "wb");
#else
    return fdopen(fd, "wb");
#endif
}

}  // namespace

std::string OutputFile::temporary_name(const std::string& name, long pid, int attempt, size_t name_max) {
    const std::string suffix =
        ".zovrun-" + std::to_string(pid) + (attempt > 0 ? "-" + std::to_string(attempt) : "") + ".tmp";
    size_t keep = name.size();
    if (1 + keep + suffix.size() > name_max) {
        keep = name_max > 1 + suffix.size() ? name_max - 1 - suffix.size() : 0;
        // Not inside a UTF-8 sequence: back over its continuation bytes.
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    return "." + name.substr(0, keep) + suffix;
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& target, std::string* why) {
    if (target.empty() || target == "-") return true;
    target_ = target;
    file_ = nullptr;
    std::string path = target;
#if defined(_WIN32)
    struct _stat64 status;
    const bool exists = _stat64(path.c_str(), &status) == 0;
    if (exists && (status.st_mode & _S_IFMT) == _S_IFDIR) {
        *why = target + " is a folder; --output needs a file name";
        return false;
    }
    // A device (NUL, CON) or a named pipe is written directly; which it is,
    // only its open handle tells.
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        const DWORD type = GetFileType(handle);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            if (fd >= 0 && (file_ = open_stream(fd)) != nullptr) {
                kind_ = Kind::direct;
                return true;
            }
            *why = "cannot open " + target + ": " + error_text(errno);
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(handle);
            }
            return false;
        }
        CloseHandle(handle);
    }
    split_path(path, &folder_, &name_);
    kind_ = Kind::replaced;
    return create_temporary(folder_, name_, why);
#else
    struct stat status;
    bool open_file = false;
    const bool exists = follow_links(&path, &status, &open_file);
    if (!exists && errno != ENOENT) {
        *why = "cannot write " + target + ": " + error_text(errno);
        return false;
    }
    split_path(path, &folder_, &name_);
    if (!exists) {
        kind_ = Kind::replaced;
        return create_temporary(folder_, name_, why);
    }
    if (S_ISDIR(status.st_mode)) {
        *why = target + " is a folder; --output needs a file name";
        return false;
    }
    if (open_file || S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        // Blocks until a FIFO has a reader, as a shell's redirection does. An
        // open regular file (standard output redirected to a file) is
        // appended to, so that neither > nor >> loses what it holds.
        const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(status.st_mode) ? O_APPEND : 0);
        const int fd = S_ISSOCK(status.st_mode) ? connect_socket(path) : ::open(path.c_str(), flags);
        if (fd < 0 || (file_ = open_stream(fd)) == nullptr) {
            *why = "cannot open " + target + ": " + error_text(errno);
            if (fd >= 0) ::close(fd);
            return false;
        }
        kind_ = Kind::direct;
        return true;
    }
    if (!S_ISREG(status.st_mode)) {
        *why = target + " is neither a file nor a character device, a FIFO or a socket; --output refuses it";
        return false;
    }
    if (!create_temporary(folder_, name_, why)) return false;
    const int fd = fileno(file_);
    // The new file gets the target's owner and group where the process may
    // give them (its own, or any as root), then its mode (after fchown, which
    // may clear the set-ID bits).
    const bool same_owner = status.st_uid == geteuid() && status.st_gid == getegid();
    const bool owner_kept = same_owner || fchown(fd, status.st_uid, status.st_gid) == 0;
    (void)fchmod(fd, status.st_mode & 07777);
    kind_ = owner_kept && status.st_nlink == 1 ? Kind::replaced : Kind::copied_in;
    if (kind_ == Kind::copied_in) {
        // Opened now, so that a file that cannot be written is refused
        // before any input is read.
        target_fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (target_fd_ < 0) {
            const int error = errno;
            *why = "cannot write " + target + ": " +
                   (owner_kept ? "it has other hard links, which a replacement would not keep, and it cannot be written in place"
                               : "it belongs to user " + std::to_string(status.st_uid) + ", group " +
                                     std::to_string(status.st_gid) +
                                     ", whom a new file cannot be given, and it cannot be written in place") +
                   ": " + error_text(error);
            discard();
            return false;
        }
    }
    return true;
#endif
}

// Creates the new file in folder (which holds name) and opens file_ on it.
bool OutputFile::create_temporary(const std::string& folder, const std::string& name, std::string* why) {
    size_t name_max = 255;
#if !defined(_WIN32)
    folder_fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
        *why = "cannot create a file beside " + target_ + ": " + error_text(errno);
        return false;
    }
    if (const long limit = fpathconf(folder_fd_, _PC_NAME_MAX); limit > 0) name_max = static_cast<size_t>(limit);
#endif
    int error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temporary = temporary_name(name, process_id(), attempt, name_max);
#if defined(_WIN32)
        const int fd = _open((folder + temporary).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                             _S_IREAD | _S_IWRITE);
#else
        const int fd = openat(folder_fd_, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
#endif
        error = errno;
        if (fd < 0 && error == EEXIST) continue;
        if (fd < 0) break;
        temporary_ = folder + temporary;
#if defined(_WIN32)
        remove_on_interrupt(-1, temporary_);
#else
        remove_on_interrupt(folder_fd_, temporary);
#endif
        file_ = open_stream(fd);
        if (file_ == nullptr) {
            error = errno;
#if defined(_WIN32)
            _close(fd);
#else
            ::close(fd);
#endif
            discard();
            break;
        }
        return true;
    }
    *why = "cannot create a file beside " + target_ + ": " + error_text(error);
    return false;
}

bool OutputFile::commit(std::string* why) {
    if (kind_ == Kind::standard_output) {
        if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
        *why = "cannot write the output: " + error_text(errno);
        return false;
    }
    bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    int error = errno;
#if !defined(_WIN32)
    if (written && kind_ != Kind::direct && fsync(fileno(file_)) != 0) {
        written = false;
        error = errno;
    }
    if (written && kind_ == Kind::copied_in) {
        written = copy_in(why);
        if (!written) {
            discard();
            return false;
        }
    }
#endif
    if (std::fclose(file_) != 0 && written) {
        written = false;
        error = errno;
    }
    file_ = nullptr;
    if (!written) {
        *why = "cannot write " + (kind_ == Kind::direct ? target_ : temporary_) + ": " + error_text(error);
        discard();
        return false;
    }
    if (kind_ == Kind::direct) return true;
#if defined(_WIN32)
    if (!MoveFileExA(temporary_.c_str(), (folder_ + name_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *why = "cannot replace " + target_ + ": " + error_text(EACCES);
        discard();
        return false;
    }
#else
    const std::string temporary = temporary_.substr(folder_.size());
    if (kind_ == Kind::copied_in) {
        unlinkat(folder_fd_, temporary.c_str(), 0);
    } else if (renameat(folder_fd_, temporary.c_str(), folder_fd_, name_.c_str()) != 0) {
        *why = "cannot replace " + target_ + ": " + error_text(errno);
        discard();
        return false;
    } else {
        (void)fsync(folder_fd_);  // the rename itself, on the disk
    }
    ::close(folder_fd_);
    folder_fd_ = -1;
#endif
    temporary_.clear();
    forget_on_interrupt();
    return true;
}

#if !defined(_WIN32)
// Copies the new file's bytes into the target, with the interrupting signals
// held back meanwhile, so that an interruption cannot leave the target cut
// short; false with *why.
bool OutputFile::copy_in(std::string* why) {
    sigset_t held, before;
    sigemptyset(&held);
    for (int signal_number : CLEANUP_SIGNALS) sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &before);
    const int from = fileno(file_);
    bool copied = ftruncate(target_fd_, 0) == 0;
    std::vector<char> buffer(1 << 17);
    for (off_t at = 0; copied;) {
        const ssize_t n = pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = write_all(target_fd_, buffer.data(), static_cast<size_t>(n));
        at += n;
    }
    copied = copied && fsync(target_fd_) == 0;
    const int error = errno;
    copied = ::close(target_fd_) == 0 && copied;
    target_fd_ = -1;
    if (!copied) {
        *why = "cannot write " + target_ + " in place: " + error_text(error) + "; it may be cut short";
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return copied;
}
#else
bool OutputFile::copy_in(std::string*) { return true; }
#endif

void OutputFile::discard() {
    if (kind_ == Kind::standard_output) return;
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    if (!temporary_.empty()) {
#if defined(_WIN32)
        std::remove(temporary_.c_str());
#else
        unlinkat(folder_fd_, temporary_.substr(folder_.size()).c_str(), 0);
#endif
        temporary_.clear();
        forget_on_interrupt();
    }
#if !defined(_WIN32)
    if (target_fd_ >= 0) ::close(target_fd_);
    target_fd_ = -1;
    if (folder_fd_ >= 0) ::close(folder_fd_);
    folder_fd_ = -1;
#endif
}

}  // namespace zovrun
