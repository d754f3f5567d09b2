// Starts a program of the build as a test's child process, directly: no shell
// parses its command line or stands between it and the test (posix_spawn-like
// fork/exec on POSIX; CreateProcessW with explicit handles on Windows).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zovtest {

struct Launch {
    Launch(std::string program_, std::vector<std::string> arguments_, std::string input_ = "",
           std::string output_ = "", std::string error_ = "")
        : program(std::move(program_)),
          arguments(std::move(arguments_)),
          input(std::move(input_)),
          output(std::move(output_)),
          error(std::move(error_)) {}

    std::string program;                 // a path, not searched for on PATH
    std::vector<std::string> arguments;  // after the program's name, passed as they are
    // Files for the standard streams; an empty name is the null device. The
    // output files are created or truncated.
    std::string input;
    std::string output;
    std::string error;
#if !defined(_WIN32)
    // Instead of the file: this descriptor of the test (a pipe's end, say).
    int input_fd = -1;
    int output_fd = -1;
    // Signals the child starts with set to be ignored, as nohup and a shell's
    // background job do; every other signal has its default action.
    std::vector<int> ignored_signals;
    // Run as this user and group, with no other groups (the test runs as
    // root); -1 keeps the test's.
    int user = -1;
    int group = -1;
#endif
};

// A started child.
class Process {
public:
    Process() = default;
    ~Process();  // waits for a child still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // False with *why when the program cannot be started.
    bool start(const Launch& launch, std::string* why);
    // Waits for the child: its exit code; on POSIX 128 + N when signal N
    // ended it (as a shell reports it), -1 when it could not be waited for.
    int wait();
#if !defined(_WIN32)
    int pid() const { return pid_; }
#endif

private:
#if defined(_WIN32)
    void* process_ = nullptr;
#else
    int pid_ = -1;
#endif
};

// Starts the program and waits for it: its exit code as Process::wait()
// gives it, or -1 with *why when it cannot be started.
int run_process(const Launch& launch, std::string* why);

}  // namespace zovtest
