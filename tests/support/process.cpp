/*
 * Runs a Launch as a child process without a shell and reports its exit status, with one
 * implementation for Windows and one for POSIX chosen at compile time. start opens or takes the
 * three standard streams, gives exactly those to the child, and keeps only the child's process
 * handle or pid. wait collects the exit code and clears that handle or pid, so a second wait
 * returns -1 and the destructor after a wait does nothing. The POSIX start learns of a failed exec
 * through a close-on-exec pipe, so a program that cannot be run fails in start rather than showing
 * up as an exit code. run_process chains the two calls.
 */
#include "support/process.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace zovtest {

#if defined(_WIN32)

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only measures the wide length, and the
// second fills a string of exactly that size. Empty text returns at once rather than calling the
// converter with a zero length.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// One argument as the C runtime's command-line parser (CommandLineToArgvW)
// splits it back: quoted when it is empty or holds a blank or a quote; a run
// of backslashes is doubled where a quote follows it.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    // An argument with no blank, tab, newline, vertical tab or quote goes in bare; an empty one
    // needs the quotes to survive as an empty argument.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Pending backslashes stay literal unless a quote follows them; then each is doubled and
        // one more escapes the quote, so two backslashes and a quote become five backslashes and
        // the quote.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows any trailing backslashes, so they are doubled to keep them from
    // escaping it: an argument ending in one backslash ends in two, then the quote.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

HANDLE open_stream(const std::string& path, bool for_input) {
    // The handle is inheritable so the child can receive it. An empty path opens NUL, the null
    // device. Output files are created or truncated, and input files must already exist.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const std::wstring name = path.empty() ? std::wstring(L"NUL") : wide(path);
    return CreateFileW(name.c_str(), for_input ? GENERIC_READ : GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       for_input ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string last_error(const char* what) { return std::string(what) + ": error " + std::to_string(GetLastError()); }

}  // namespace

Process::~Process() {
    if (process_ != nullptr) wait();
}

bool Process::start(const Launch& launch, std::string* why) {
    // All three streams are opened before any is checked, so on a failure close_streams releases
    // whichever of the others did open.
    HANDLE streams[3] = {open_stream(launch.input, true), open_stream(launch.output, false),
                         open_stream(launch.error, false)};
    auto close_streams = [&] {
        for (HANDLE handle : streams) {
            if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        }
    };
    for (HANDLE handle : streams) {
        if (handle == INVALID_HANDLE_VALUE) {
            *why = last_error("cannot open a standard stream's file");
            close_streams();
            return false;
        }
    }
    // Only these three handles are inherited, so that children started at
    // the same time by other threads do not hold each other's files open.
    SIZE_T size = 0;
    // This first call only reports the size that a one-attribute list needs. It is expected to
    // fail, so its result is not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams, sizeof streams, nullptr,
                                   nullptr)) {
        *why = last_error("cannot list the handles to inherit");
        close_streams();
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = streams[0];
    startup.StartupInfo.hStdOutput = streams[1];
    startup.StartupInfo.hStdError = streams[2];
    startup.lpAttributeList = attributes;

    const std::wstring program = wide(launch.program);
    std::wstring line;
    append_argument(line, program);
    for (const std::string& argument : launch.arguments) append_argument(line, wide(argument));
    PROCESS_INFORMATION started{};
    // Inheritance must be TRUE for the handle list to take effect. The program is passed as the
    // application name, so PATH is not searched, and the command line still begins with the quoted
    // program name as argv[0]. line.data() gives the writable buffer that CreateProcessW requires.
    const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                       EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &started);
    // The error code is read at once, before the cleanup calls below can overwrite it.
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    // The parent's copies are closed whether or not the child started; a started child holds its
    // own inherited copies.
    close_streams();
    if (!created) {
        *why = "cannot start " + launch.program + ": error " + std::to_string(error);
        return false;
    }
    // Only the process handle is needed by wait, so the thread handle is released now.
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    return true;
}

int Process::wait() {
    if (process_ == nullptr) return -1;
    DWORD code = 0;
    // Returns -1 when either the wait or the exit-code query fails. The handle is closed and
    // cleared either way, so each child is waited for at most once.
    const bool waited = WaitForSingleObject(process_, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    return waited ? static_cast<int>(code) : -1;
}

#else

namespace {

int open_stream(const std::string& path, bool for_input) {
    const char* name = path.empty() ? "/dev/null" : path.c_str();
    // O_CLOEXEC keeps these descriptors out of any other child that is exec'd at the same time.
    // The child clears the flag only on its own copies at 0, 1 and 2.
    return for_input ? ::open(name, O_RDONLY | O_CLOEXEC) : ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// In the child: reports errno to the parent and ends.
[[noreturn]] void fail_in_child(int report) {
    // errno is saved first because write could change it. _exit with 127 skips the atexit handlers
    // and stdio buffers that the fork copied from the parent.
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    _exit(127);
}

}  // namespace

Process::~Process() {
    if (pid_ > 0) wait();
}

bool Process::start(const Launch& launch, std::string* why) {
    // Everything the child needs is made before the fork: between the fork
    // and the exec it only calls what is safe there.
    std::vector<std::string> words = {launch.program};
    words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    // argv points into the strings held by words, so words must stay alive until execv; it lives
    // in this frame across the fork.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    // Standard error has no descriptor option, so it is always a file or the null device. Only
    // descriptors opened here are recorded in opened and closed later; a caller's input_fd and
    // output_fd remain the caller's to close.
    int streams[3] = {launch.input_fd, launch.output_fd, -1};
    int opened[3] = {-1, -1, -1};
    const std::string* paths[3] = {&launch.input, &launch.output, &launch.error};
    for (int i = 0; i < 3; ++i) {
        if (streams[i] >= 0) continue;
        opened[i] = streams[i] = open_stream(*paths[i], i == 0);
        if (streams[i] < 0) {
            *why = "cannot open " + *paths[i] + ": " + std::strerror(errno);
            for (int fd : opened) {
                if (fd >= 0) ::close(fd);
            }
            return false;
        }
    }
    // The child reports a failed exec through this pipe; a successful exec
    // closes it.
    int report[2];
    // Both ends are close-on-exec, so a successful exec closes the child's write end and the
    // parent then reads end of file.
    if (pipe2(report, O_CLOEXEC) != 0) {
        *why = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        for (int i = 0; i < 3; ++i) {
            // A descriptor already in its place keeps its close-on-exec flag
            // through dup2; it must lose it.
            if (streams[i] == i) {
                ::fcntl(i, F_SETFD, 0);
            } else if (::dup2(streams[i], i) < 0) {
                fail_in_child(report[1]);
            }
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Every signal as a program expects it, whatever the test does.
        for (int signal_number = 1; signal_number < NSIG; ++signal_number) ::signal(signal_number, SIG_DFL);
        for (int signal_number : launch.ignored_signals) ::signal(signal_number, SIG_IGN);
        // The group is set before the user because setgroups and setgid are no longer permitted
        // once setuid has dropped root.
        if (launch.group >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(launch.group)) != 0)) {
            fail_in_child(report[1]);
        }
        if (launch.user >= 0 && setuid(static_cast<uid_t>(launch.user)) != 0) fail_in_child(report[1]);
        const struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);  // a test that ends a child by SIGQUIT leaves no core file
        execv(argv[0], argv.data());
        fail_in_child(report[1]);
    }
    // fork's errno is saved before the close calls below can change it.
    const int fork_error = errno;
    ::close(report[1]);
    for (int fd : opened) {
        if (fd >= 0) ::close(fd);
    }
    if (pid < 0) {
        ::close(report[0]);
        *why = std::string("fork: ") + std::strerror(fork_error);
        return false;
    }
    int exec_error = 0;
    ssize_t n;
    do {
        // A read of zero bytes means exec succeeded. A positive count carries the child's errno. A
        // read interrupted by a signal (EINTR) is retried.
        n = ::read(report[0], &exec_error, sizeof exec_error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    pid_ = pid;
    if (n > 0) {
        // The failed child is reaped before start reports the failure, so it does not linger as a
        // zombie.
        wait();
        *why = "cannot start " + launch.program + ": " + std::strerror(exec_error);
        return false;
    }
    return true;
}

int Process::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(pid_, &status, 0);
    } while (done < 0 && errno == EINTR);
    pid_ = -1;
    if (done < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by a signal is reported the way a shell reports it, for example 131 for
    // SIGQUIT (3).
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

#endif

int run_process(const Launch& launch, std::string* why) {
    Process process;
    // A Process that failed to start holds no child, so its destructor has nothing to wait for.
    if (!process.start(launch, why)) return -1;
    return process.wait();
}

}  // namespace zovtest
