#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace snmp::testing {

// A child process whose standard output and error come back through one pipe.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads output until `text` arrives after what earlier waits consumed;
    // false on time-out or end of output.
    bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    [[nodiscard]] const std::string& output() const { return output_; }
    void drain();
    // Sends a signal and reaps the child; the exit status (or 128 + signal).
    int stop(int signal_number);
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    bool read_some(int timeout_ms);
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string output_;
    std::size_t seen_ = 0;
};

struct RunResult {
    int status = -1;     // exit status, 128 + signal, 127 when it could not be run
    std::string output;  // standard output, then standard error
};
RunResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      const std::vector<std::string>& extra_env = {});

}  // namespace snmp::testing
