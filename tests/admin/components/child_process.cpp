/*
 * Forks a program with pipes on its three standard streams, then feeds its input and drains both
 * outputs in a single poll loop, so that neither process waits for ever on a full pipe. The loop
 * ends when both output pipes are closed, poll fails or the deadline passes; the child is then
 * reaped and its exit status kept.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    bool Open() {
        int fds[2];
        // The close-on-exec flag drops the child's spare pipe ends at execv, while the dup2 copies
        // on 0 to 2 stay open. Without it the child would hold the write end of its own input and
        // never see its end.
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end = fds[0];
        write_end = fds[1];
        return true;
    }
    // Resetting the descriptor to -1 makes a second Close harmless, and poll skips negative
    // entries.
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Pipe() {
        Close(read_end);
        Close(write_end);
    }
};

}  // namespace

ChildOutcome RunChildWithInput(const std::vector<std::string>& argv, const std::string& input, int timeout_ms) {
    ChildOutcome outcome;
    Pipe in, out, err;
    if (argv.empty() || !in.Open() || !out.Open() || !err.Open()) return outcome;
    std::vector<char*> arguments;
    for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        dup2(in.read_end, 0);
        dup2(out.write_end, 1);
        dup2(err.write_end, 2);
        execv(arguments[0], arguments.data());
        // Ends the child without running exit handlers or flushing buffers copied from the parent.
        // A failed execv therefore shows as started with exit status 127.
        _exit(127);
    }
    outcome.started = true;
    Pipe::Close(in.read_end);
    // While the parent keeps a write end open, the matching read end can't reach end of file.
    Pipe::Close(out.write_end);
    Pipe::Close(err.write_end);
    signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    // A blocking write of a large input could stall here while the child waits for its output to
    // be read.
    fcntl(in.write_end, F_SETFL, O_NONBLOCK);

    std::size_t written = 0;
    if (input.empty()) Pipe::Close(in.write_end);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.read_end >= 0 || err.read_end >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3] = {{out.read_end, POLLIN, 0}, {err.read_end, POLLIN, 0}, {in.write_end, POLLOUT, 0}};
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        int* readers[2] = {&out.read_end, &err.read_end};
        std::string* sinks[2] = {&outcome.out, &outcome.err};
        for (int index = 0; index < 2; ++index) {
            if (*readers[index] < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(*readers[index], buffer, sizeof buffer);
            if (got > 0) {
                sinks[index]->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                Pipe::Close(*readers[index]);
            }
        }
        if (in.write_end >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t sent = ::write(in.write_end, input.data() + written, input.size() - written);
            if (sent > 0) written += static_cast<std::size_t>(sent);
            // Any other error, such as a closed reader, counts as everything sent, so the pipe is
            // closed below.
            if (sent < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
            if (written == input.size()) Pipe::Close(in.write_end);
        }
    }
    Pipe::Close(in.write_end);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, as after the time-out, keeps exit_status at -1.
    if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
    return outcome;
}
