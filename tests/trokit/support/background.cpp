/*
 * Starts a child with its output on a pipe and collects that output in one growing string. The
 * waiting methods read the pipe until a wanted line, the end or a deadline comes, and a shared
 * scan position makes them look at each complete line once. Finish drains the pipe before it waits
 * for the exit status, and the destructor kills a child that is still running.
 */
#include "background.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "process/child_run.h"

namespace trokit_test {
namespace {

// Stops at 0, because poll takes a negative timeout as waiting forever.
int Left(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Background::Background(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    std::vector<std::string> command = argv;
    if (!environment.empty()) {
        command.insert(command.begin(), environment.begin(), environment.end());
        // Goes in last to stand first: A=1 with prog x becomes env A=1 prog x.
        command.insert(command.begin(), "env");
    }
    pid_ = rez_test::StartChild(command, ends[1]);
    // While this copy of the write end stayed open, the pipe would never report its end.
    close(ends[1]);
    read_fd_ = ends[0];
}

Background::~Background() {
    if (pid_ > 0 && Finish(0) == -1) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (read_fd_ >= 0) close(read_fd_);
}

bool Background::ReadMore(int timeout_ms) {
    if (read_fd_ < 0) return false;
    pollfd entry{read_fd_, POLLIN, 0};
    if (poll(&entry, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    ssize_t got = read(read_fd_, buffer, sizeof buffer);
    // Closing here lets callers tell the end, read_fd_ at -1, from a mere timeout.
    if (got <= 0) {
        close(read_fd_);
        read_fd_ = -1;
        return false;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::string Background::WaitForLine(const std::string& prefix, int timeout_ms) {
    return WaitFor([&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; }, timeout_ms);
}

std::string Background::WaitFor(const std::function<bool(const std::string&)>& wanted, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::size_t end;
        while ((end = output_.find('\n', scanned_)) != std::string::npos) {
            std::string line = output_.substr(scanned_, end - scanned_);
            scanned_ = end + 1;
            if (wanted(line)) return line;
        }
        // Text without a newline stays unscanned until the rest arrives.
        if (!ReadMore(Left(deadline)) && (read_fd_ < 0 || Left(deadline) == 0)) return {};
    }
}

int Background::Port(int timeout_ms) {
    std::string line = WaitFor(
        [](const std::string& text) { return text.compare(0, 5, "port ") == 0 || text.compare(0, 7, "ACCEPT ") == 0; },
        timeout_ms);
    if (line.compare(0, 5, "port ") == 0) return std::atoi(line.c_str() + 5);
    // The last colon counts, so [::]:4433 gives 4433; an empty line gives 0.
    auto colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
}

int Background::Finish(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Reading first keeps a child from blocking on a full pipe.
    while (ReadMore(Left(deadline))) {
    }
    int status = rez_test::WaitChild(pid_, std::chrono::milliseconds(Left(deadline)));
    if (status != -1) pid_ = -1;
    while (ReadMore(0)) {
    }
    return status;
}

}  // namespace trokit_test
