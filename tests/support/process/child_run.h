#pragma once
// Runs real programs from tests: to their end with the output captured, or
// beside the test (a daemon) with a deadline on its exit. Waiting is always on
// pipes or a pidfd with poll, never a sleep.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace rez_test {

struct ChildResult {
    bool started = false;
    bool timed_out = false;  // killed at the deadline
    int exit_status = -1;    // 0-255 when it exited, -1 otherwise
    int signal = 0;          // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

struct ChildOptions {
    // The child's environment: ours unless given, then these NAME=value entries replace
    // or join it.
    std::optional<std::vector<std::string>> environment;
    std::vector<std::string> extra_environment;
    std::string working_directory;        // empty: ours
    std::string input_path = "/dev/null";  // standard input
    std::string output_path;              // empty: standard output is captured in out
    int timeout_ms = 20000;
};

// argv[0] is looked up in PATH when it holds no slash. started is false when
// the program could not be run at all.
ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Starts a program that runs beside the test: standard output and error go to
// output_fd (or /dev/null when -1), standard input is /dev/null. The pid, or -1.
pid_t StartChild(const std::vector<std::string>& argv, int output_fd = -1);

// Reaps a child within the time-out: its exit status, 128+signal when a signal
// ended it, or -1 when it is still running (it is left running then).
int WaitChild(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace rez_test
