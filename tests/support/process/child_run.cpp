/*
 * Spawns programs with posix_spawnp and waits for them under a deadline. RunChild sets up the
 * redirections and the environment, drains the output pipes until the child's ends close, then
 * waits on a pidfd and reaps; one deadline, fixed just after the spawn, covers both waits, and
 * missing it at either leads to SIGKILL. StartChild only spawns and hands the pid to the caller,
 * who gives it to WaitChild for the same wait and reap, without the kill. Reaping comes last
 * because the pid stays reserved for the child until then.
 */
#include "child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace rez_test {

namespace {

using Clock = std::chrono::steady_clock;

// An entry without '=' counts as a name by itself: find gives npos, and substr then takes the
// whole text.
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The base environment with every extra NAME=value in place of an inherited NAME.
std::vector<std::string> EnvironmentFor(const ChildOptions& options) {
    std::vector<std::string> base;
    if (options.environment) {
        base = *options.environment;
    } else {
        for (char** entry = environ; *entry != nullptr; ++entry) base.emplace_back(*entry);
    }
    std::vector<std::string> merged;
    // With A=1 and B=2 in the base and A=3 as an extra, the result is B=2, A=3: the inherited A is
    // dropped and the extras follow at the end in their own order.
    for (const std::string& entry : base) {
        bool overridden = false;
        for (const std::string& extra : options.extra_environment) overridden |= NameOf(extra) == NameOf(entry);
        if (!overridden) merged.push_back(entry);
    }
    merged.insert(merged.end(), options.extra_environment.begin(), options.extra_environment.end());
    return merged;
}

// The pointers borrow the strings' storage, so texts must outlive the spawn and stay unchanged.
// The closing null marks the end of the array, as exec requires.
std::vector<char*> PointersTo(const std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Never negative, because poll takes a negative time-out as "wait forever".
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// True once the child has ended (it is not reaped yet), false at the deadline.
// Without pidfds (an old kernel) it cannot wait with a deadline and says true at once.
bool AwaitEnd(pid_t pid, Clock::time_point deadline) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return true;
    pollfd entry{pidfd, POLLIN, 0};
    int ready = 0;
    // A pidfd turns readable when its process ends. After an interrupting signal the time left is
    // worked out anew, so signals cannot stretch the deadline.
    do {
        ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    } while (ready < 0 && errno == EINTR);
    ::close(pidfd);
    return ready > 0;
}

// Blocks until the child ends, so callers first see its end through AwaitEnd or kill it. Gives the
// raw wait status, or -1 when waitpid fails.
int Reap(pid_t pid) {
    int status = 0;
    pid_t reaped = -1;
    do {
        reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    return reaped == pid ? status : -1;
}

// Ends must be preset to -1, which lets this clean up when only one of the two pipes was made.
void CloseBoth(int pipe_ends[2]) {
    for (int i = 0; i < 2; ++i) {
        if (pipe_ends[i] >= 0) ::close(pipe_ends[i]);
        pipe_ends[i] = -1;
    }
}

// Reads the pipes until both are closed or the deadline passes; poll on both
// keeps a full stderr pipe from blocking a child that is still writing stdout.
bool Drain(int out_fd, int err_fd, ChildResult& result, Clock::time_point deadline) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // An out_fd of -1 (standard output goes to a file) is not counted, and poll passes over
    // negative descriptors.
    int open_count = (out_fd >= 0) + (err_fd >= 0);
    char buffer[65536];
    while (open_count > 0) {
        const int left = MillisecondsLeft(deadline);
        if (left == 0) return false;
        const int ready = ::poll(fds, 2, left);
        if (ready < 0 && errno != EINTR) return false;
        // Either poll timed out or a signal interrupted it; both go back to the deadline check
        // above.
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed write end may show up as
            // POLLHUP alone, and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // End of file or a real read error retires this slot. The descriptor itself stays
                // open here; RunChild closes it.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    return true;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildResult result;
    if (argv.empty()) return result;
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    const bool capture_out = options.output_path.empty();
    // O_CLOEXEC keeps the original pipe ends out of the program, while the dup2 copies made below
    // do not carry the flag. A stray write end left open would hold off end of file.
    if ((capture_out && ::pipe2(out_pipe, O_CLOEXEC) != 0) || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        CloseBoth(out_pipe);
        CloseBoth(err_pipe);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, so relative input and output paths are
    // resolved before the working directory changes.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.input_path.c_str(), O_RDONLY, 0);
    if (capture_out) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.output_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    if (!options.working_directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.working_directory.c_str());
    const std::vector<std::string> environment_texts = EnvironmentFor(options);
    std::vector<char*> arguments = PointersTo(argv);
    std::vector<char*> environment = PointersTo(environment_texts);
    pid_t pid = -1;
    // The error number is the return value, not errno. It also covers a failed redirection or
    // directory change in the child, which is why those end with started false.
    const int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // our copies of the write ends go, so the reads below end when the child's do
    if (out_pipe[1] >= 0) ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (spawned != 0) {
        if (out_pipe[0] >= 0) ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }
    result.started = true;

    const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeout_ms);
    const bool drained = Drain(out_pipe[0], err_pipe[0], result, deadline);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    // The end of both pipes does not prove the child has ended, since it may close its output and
    // carry on; hence the second wait.
    if (!drained || !AwaitEnd(pid, deadline)) {
        result.timed_out = true;
        ::kill(pid, SIGKILL);
    }
    // A killed child is reaped here too, so no zombie remains; its status then fills signal and
    // leaves exit_status at -1.
    const int status = Reap(pid);
    if (status >= 0 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (status >= 0 && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

// output_fd remains the caller's to close. Both streams share it, so their output mixes in the
// order it is written.
pid_t StartChild(const std::vector<std::string>& argv, int output_fd) {
    if (argv.empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output_fd, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    std::vector<char*> arguments = PointersTo(argv);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// A -1 at the time-out leaves the pid unreaped, so the caller can signal it and wait again. A
// child ended by SIGTERM (15) gives 143.
int WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
    if (!AwaitEnd(pid, Clock::now() + timeout)) return -1;
    const int status = Reap(pid);
    if (status < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace rez_test
