/*
 * Starts another program and tells the caller whether it really began, which fork alone cannot
 * show. RunProgram forks, ExecChild sets up the descriptors and calls exec, and a pipe runs back
 * to the parent: a successful exec closes it without data, a failed one sends errno through it.
 * Reap collects the direct child in either mode, so a detached program runs in a grandchild whose
 * parent exits at once.
 */
#include "serverconfig/outside_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/core/unique_fd.h"

namespace serverconfig {

namespace {

// In the child only: async-signal-safe calls from here to exec.
[[noreturn]] void ExecChild(char *const *argv, int report_fd) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        if (null_fd > 2) ::close(null_fd);
    }
    // what the CGI holds beyond the three (the lock among them) stays here
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(argv[0], argv);
    // Saved before write, which may overwrite errno.
    const int error = errno;
    [[maybe_unused]] ssize_t written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

int Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string> &argv, Wait wait) {
    ProgramRun run;
    // An empty vector returns started false with start_error 0, so a zero error does not mean
    // success.
    if (argv.empty()) return run;
    std::vector<char *> vector;
    for (const std::string &word : argv) vector.push_back(const_cast<char *>(word.c_str()));
    vector.push_back(nullptr);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        run.start_error = errno;
        return run;
    }
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        run.start_error = errno;
        return run;
    }
    if (pid == 0) {
        read_end.release();
        if (wait == Wait::Detached) {
            // a grandchild in a session of its own, so the web server never waits for it
            ::setsid();
            const pid_t grandchild = ::fork();
            if (grandchild < 0) {
                const int error = errno;
                [[maybe_unused]] ssize_t written = ::write(write_end.get(), &error, sizeof error);
                ::_exit(127);
            }
            if (grandchild > 0) ::_exit(0);
        }
        ExecChild(vector.data(), write_end.get());
    }
    // After a successful exec, read would never see the end of the pipe while the parent still
    // held a write end.
    write_end.reset();
    int error = 0;
    ssize_t got;
    do {
        got = ::read(read_end.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    const int status = Reap(pid);
    run.started = got == 0;
    // A missing program sends a full int holding ENOENT; a failed or partial read is reported as
    // EIO.
    if (!run.started) run.start_error = got == sizeof error ? error : EIO;
    if (wait == Wait::ForExit && run.started) run.exit_status = status;
    return run;
}

}  // namespace serverconfig
