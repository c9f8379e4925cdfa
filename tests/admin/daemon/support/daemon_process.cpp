/*
 * Installs the daemon program in a directory of its own, runs it and follows it through exit
 * statuses, log files and /proc. Execute is the base: Start and Stop both run the program through
 * it and then watch the newest log. The constructor makes this process a subreaper, so a daemon
 * that detaches from its launcher becomes a child here and can be found and reaped. daemon_pid_
 * and the two remembered seconds link the calls, the latter by keeping runs from sharing a log
 * name.
 */
#include "daemon_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <sstream>
#include <stdexcept>

#include "process/child_run.h"
#include "process/whole_file.h"

namespace drunamd_test {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take a negative timeout as a wait without end.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A directory that cannot be opened gives an empty list, which is normal before the first run.
std::vector<std::string> LogNames(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* listing = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
        ::closedir(listing);
    }
    // readdir promises no order. Log names carry their second, so with equal digit counts the
    // sorted order is by age and back() is the newest.
    std::sort(names.begin(), names.end());
    return names;
}

// The /proc stat line of a process; empty once it has gone (a race the reader
// must expect, so no exception).
std::string ProcessStat(const char* pid) {
    const int fd = ::open((std::string("/proc/") + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

}  // namespace

DaemonInstall::DaemonInstall(std::string directory, std::string program, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {
    ::mkdir(directory_.c_str(), 0755);
    // symlink fails when the name already exists, so a directory that still holds an earlier
    // install throws here.
    if (::symlink(program.c_str(), program_path().c_str()) != 0)
        throw std::runtime_error("symlink " + program_path());
    rez_test::WriteWholeFile(directory_ + "/hosts.allow", "*\n");
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

DaemonInstall::~DaemonInstall() {
    // A limit of 0 only looks: a daemon that has already ended is reaped, and just one that yields
    // no status is killed.
    if (daemon_pid_ > 0 && WaitForExit(daemon_pid_, std::chrono::milliseconds(0)) < 0) {
        ::kill(daemon_pid_, SIGKILL);
        // Reaps the killed daemon, so that no zombie stays among this process's children.
        WaitForExit(daemon_pid_, std::chrono::seconds(10));
    }
}

// Runs the program once and waits for it. It may first sleep into the next second: after a run
// stamped 100, the next starts no earlier than 101.
DaemonInstall::Run DaemonInstall::Execute(const std::vector<std::string>& arguments,
                                          const std::vector<std::string>& environment,
                                          const std::string& input) const {
    // Every run names its log by its second: a run in the same second as the one
    // before would recreate that run's log, and a test would read the wrong one.
    while ((daemon_pid_ >= 0 && std::time(nullptr) <= daemon_start_second_) || std::time(nullptr) <= last_run_second_)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    last_run_second_ = std::time(nullptr);
    std::vector<std::string> argv = {program_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    rez_test::ChildOptions options;
    options.extra_environment = environment;
    options.timeout_ms = 120000;
    const std::string input_path = directory_ + "/.run-input";
    // Input goes through a file that exists just for this run; with empty input the option stays
    // unset.
    if (!input.empty()) {
        rez_test::WriteWholeFile(input_path, input);
        options.input_path = input_path;
    }
    const rez_test::ChildResult result = rez_test::RunChild(argv, options);
    if (!input.empty()) ::unlink(input_path.c_str());
    // Stamped again, since the run may have lasted into a later second than the one noted before
    // it.
    last_run_second_ = std::time(nullptr);
    return Run{result.exit_status, result.out, result.err};
}

// Returns the daemon's pid once its log says it is running, otherwise -1. After a failure past the
// launch daemon_pid_ stays set, so the destructor can still end that process.
pid_t DaemonInstall::Start(const std::vector<std::string>& environment) {
    // Both snapshots must come before the launch; the new child and the new log are recognised
    // only by not being in them.
    const std::vector<pid_t> before = ChildrenOfThisProcess();
    const std::vector<std::string> old_logs = LogNames(log_directory());
    const std::string previous_log = old_logs.empty() ? std::string() : old_logs.back();
    if (Execute({}, environment).exit_status != 0) return -1;
    // The launching command has returned by now, and the daemon it left behind shows up as a child
    // that was not there before.
    for (pid_t child : ChildrenOfThisProcess())
        if (std::find(before.begin(), before.end(), child) == before.end()) daemon_pid_ = child;
    if (daemon_pid_ < 0) return -1;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (MillisecondsLeft(deadline) > 0) {
        // Until the detached daemon has made its own log, the newest is an earlier run's.
        const std::vector<std::string> logs = LogNames(log_directory());
        if (logs.empty() || logs.back() == previous_log) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        const std::string log = NewestLog();
        if (log.find("The named pipe server is running") != std::string::npos) {
            const std::vector<std::string> names = LogNames(log_directory());
            // The + 1 skips the "d" and atoll stops at the dot, so "d1700000000.log" gives
            // 1700000000. While the daemon is known, Execute waits until that second is over.
            daemon_start_second_ = std::atoll(names.back().c_str() + 1);  // "d<seconds>.log"
            return daemon_pid_;
        }
        if (log.find("The daemon failed to start.") != std::string::npos) {
            // The failed daemon wrote its log after the launching command had returned, so the
            // stamp moves up to keep the next run off that log's name.
            last_run_second_ = std::time(nullptr);
            break;
        }
        // Short slices: the log may next say that the start failed.
        WaitForLog("The named pipe server is running", std::chrono::milliseconds(std::min(MillisecondsLeft(deadline), 250)));
    }
    return -1;
}

// Returns the daemon's exit status, or 128 plus the signal number. -1 means that no daemon is
// known, that the "-kill" run failed or that time ran out.
int DaemonInstall::Stop(std::chrono::milliseconds limit) {
    if (daemon_pid_ < 0) return -1;
    // Between two connections the daemon does not hold the FIFO open, and "-kill"
    // finds no reader: then it is run again.
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (Execute({"-kill"}).exit_status != 0) return -1;
        // The newest log is now that of the "-kill" run, which tells whether the request got
        // through. If so, the rest of the limit is spent waiting; if not, one quick look comes
        // before the next try.
        const bool delivered = NewestLog().find("The current daemon process has been killed.") != std::string::npos;
        const int status = WaitForExit(daemon_pid_, delivered ? std::chrono::milliseconds(MillisecondsLeft(deadline))
                                                              : std::chrono::milliseconds(0));
        if (status >= 0) {
            // Once reaped, the pid may be given to another process, so the destructor must not
            // find it here.
            daemon_pid_ = -1;
            return status;
        }
        // Checked after the attempt, so even a limit of 0 makes one. The pid is kept, which leaves
        // the daemon to a later Stop or the destructor.
        if (MillisecondsLeft(deadline) == 0) return -1;
    }
}

std::vector<std::string> DaemonInstall::LogFiles() const {
    std::vector<std::string> texts;
    // Oldest first, following the sorted names.
    for (const std::string& name : LogNames(log_directory()))
        texts.push_back(rez_test::ReadWholeFile(log_directory() + "/" + name));
    return texts;
}

std::string DaemonInstall::NewestLog() const {
    const std::vector<std::string> names = LogNames(log_directory());
    return names.empty() ? std::string() : rez_test::ReadWholeFile(log_directory() + "/" + names.back());
}

bool DaemonInstall::WaitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    // Non-blocking, so that the loop emptying the events ends when none are left. The watches are
    // set before the log is first read, so a write between that read and the poll still wakes it.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The log directory may not exist yet: watch the misc directory and the daemon directory too.
    for (const std::string& directory : {directory_, misc_directory(), log_directory()})
        ::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    bool found = false;
    for (;;) {
        // Looks only in the newest log, and before checking the time, so a limit of 0 still gets
        // one look.
        if (NewestLog().find(text) != std::string::npos) {
            found = true;
            break;
        }
        const int left = MillisecondsLeft(deadline);
        if (left == 0) break;
        pollfd entry{watch, POLLIN, 0};
        // Re-armed watches for directories made meanwhile; a short poll bounds that gap.
        if (::poll(&entry, 1, std::min(left, 200)) > 0) {
            char events[4096];
            // The events' content does not matter, but unread ones would make each following poll
            // return at once.
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        for (const std::string& directory : {misc_directory(), log_directory()})
            ::inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ::close(watch);
    return found;
}

// Reaps the process when it ends within the limit, so its status can be had just once. -1 covers a
// process still running, one already reaped and one that is not a child.
int WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        // A pidfd becomes readable when its process ends. Without one the wait is skipped and the
        // status is checked a single time.
        pollfd entry{pidfd, POLLIN, 0};
        ::poll(&entry, 1, static_cast<int>(limit.count()));
        ::close(pidfd);
    }
    int status = 0;
    const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
    if (reaped != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // waitpid was not asked for stopped children, so what remains is death by a signal: SIGKILL,
    // number 9, gives 137.
    return 128 + WTERMSIG(status);
}

// Finds direct children only. One that has ended but is not yet reaped still has a stat line and
// is listed too.
std::vector<pid_t> ChildrenOfThisProcess() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return children;
    while (const dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string stat = ProcessStat(entry->d_name);
        // The program name stands in parentheses and may itself hold blanks or a ")", so fields
        // are counted from the last one: "42 (a) b) S 7" gives state S and parent 7. A process
        // that has gone yields an empty line and is skipped.
        const std::size_t name_end = stat.rfind(')');
        if (name_end == std::string::npos) continue;
        std::istringstream fields(stat.substr(name_end + 1));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == self) children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    ::closedir(processes);
    return children;
}

int ThreadCount(pid_t pid) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buffer[4096];
    // One byte is left free for the terminator that strstr needs.
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) return -1;
    buffer[got] = '\0';
    // The leading newline ties the match to the start of a line, and atoi skips the blank space
    // before the number. -1 stands for a process that has gone or a line not found.
    const char* line = std::strstr(buffer, "\nThreads:");
    return line != nullptr ? std::atoi(line + std::strlen("\nThreads:")) : -1;
}

}  // namespace drunamd_test
