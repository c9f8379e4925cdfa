#pragma once
// One installation of the test build of the daemon in a directory of its own
// (the program is linked there, so drunamd.d is made beside it), its runs, its
// logs, and the detached daemon found and reaped by the test as its subreaper.
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace drunamd_test {

class DaemonInstall {
public:
    // Makes directory/<name> a link to the program, and a hosts.allow that lets
    // every client in.
    DaemonInstall(std::string directory, std::string program = DRUNAMD_PLAIN_PATH, std::string name = "drunamd");
    ~DaemonInstall();

    const std::string& directory() const { return directory_; }
    std::string program_path() const { return directory_ + "/" + name_; }
    std::string misc_directory() const { return directory_ + "/drunamd.d"; }
    std::string log_directory() const { return misc_directory() + "/logs"; }

    struct Run {
        int exit_status = -1;
        std::string out;
        std::string err;
    };
    // A run with these arguments (none: the bare start, which detaches). While
    // a daemon runs, a run waits for the next second first: a run started in the
    // daemon's second would take its log file name and recreate the daemon's log.
    // Two runs never start in the same second, for the same reason.
    // input: the run's standard input (empty: /dev/null).
    Run Execute(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {},
                const std::string& input = "") const;

    // The bare start; then waits until the daemon serves its control pipe (or
    // failed to start). Returns the daemon's pid, or -1.
    pid_t Start(const std::vector<std::string>& environment = {});
    // "-kill", then waits for the daemon's end; its exit status or -1.
    int Stop(std::chrono::milliseconds limit = std::chrono::seconds(30));
    pid_t daemon_pid() const { return daemon_pid_; }

    // Every log file's text, oldest name first.
    std::vector<std::string> LogFiles() const;
    // The newest log file's text.
    std::string NewestLog() const;
    // Waits until the newest log holds the text; false at the time-out.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) const;

private:
    std::string directory_;
    std::string name_;
    pid_t daemon_pid_ = -1;
    std::time_t daemon_start_second_ = 0;
    mutable std::time_t last_run_second_ = 0;
};

// Reaps the process (the test is its subreaper) within the limit: its exit
// status, 128 + signal, or -1 while it runs.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit);

// The children of this process right now.
std::vector<pid_t> ChildrenOfThisProcess();

// The number of threads of a process ("Threads:" of its /proc status), -1 once it has gone.
int ThreadCount(pid_t pid);

}  // namespace drunamd_test
