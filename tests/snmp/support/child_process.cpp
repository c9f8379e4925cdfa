/*
 * Runs programs for the tests in two ways: beside the test with output read as it arrives, or to
 * completion in one call. ChildProcess forks with stdout and stderr on one pipe; its waits append
 * what they read to a single buffer and move a mark past each match, so successive waits have to
 * follow the order of the output. Stopping reaps the child and collects what is left in the pipe.
 * run_command leaves the process work to RunChild and only translates its result.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "process/child_run.h"

namespace snmp::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
    int pipe_fds[2];
    // After a failed pipe both members stay at -1, so waits return false at once and stop returns
    // -1.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipe_fds[1], 1);
        ::dup2(pipe_fds[1], 2);
        // putenv keeps the pointer itself, which is fine here because the strings live until exec
        // replaces the process.
        for (const std::string& entry : extra_env) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        // Stderr is already the pipe, so the reason for a failed exec shows up in the output the
        // test reads.
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    // The write end had to be closed in the parent first, or read would never report end of
    // output.
    out_fd_ = pipe_fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) stop(SIGKILL);
    if (out_fd_ >= 0) ::close(out_fd_);
}

// False means either nothing yet or end of output; only the latter sets out_fd_ to -1, and
// wait_for relies on that to tell them apart.
bool ChildProcess::read_some(int timeout_ms) {
    if (out_fd_ < 0) return false;
    pollfd entry{out_fd_, POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return false;
    char buffer[4096];
    const ssize_t got = ::read(out_fd_, buffer, sizeof buffer);
    if (got <= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool ChildProcess::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const std::size_t found = output_.find(text, seen_);
        if (found != std::string::npos) {
            // Moving past the match lets a second wait for the same word need a second occurrence.
            seen_ = found + text.size();
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!read_some(static_cast<int>(left.count())) && out_fd_ < 0) return false;
    }
}

void ChildProcess::drain() {
    while (read_some(0)) {
    }
}

int ChildProcess::stop(int signal_number) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal_number);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Forgetting the pid keeps a later stop, or the destructor, from signalling an unrelated
    // process that was given the same number.
    pid_ = -1;
    drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

RunResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                      const std::vector<std::string>& extra_env) {
    rez_test::ChildOptions options;
    options.extra_environment = extra_env;
    options.timeout_ms = static_cast<int>(timeout.count());
    const rez_test::ChildResult child = rez_test::RunChild(argv, options);
    RunResult result;
    if (!child.started) {
        // as a shell reports a program it cannot run
        result.status = 127;
        result.output = "exec " + (argv.empty() ? std::string() : argv[0]) + ": cannot run\n";
        return result;
    }
    // When there is neither an exit status nor a signal, the status keeps its initial -1.
    if (child.exit_status >= 0) {
        result.status = child.exit_status;
    } else if (child.signal != 0) {
        result.status = 128 + child.signal;
    }
    result.output = child.out + child.err;
    return result;
}

}  // namespace snmp::testing
