#include "proxyconfig/list_generator.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/message_text.h"
#include "runtime/core/unique_fd.h"

namespace proxyconfig {

namespace {

constexpr const char *kUpdating = "Cyber Patrol Database is updating ....\n";

// In the child only: async-signal-safe calls from here to exec. The
// generator gets /dev/null as standard input and output, so the web server
// never waits for it, and nothing of ours but the pipe's write end.
[[noreturn]] void ExecGenerator(char *const *argv, int write_fd) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        if (null_fd > 2) ::close(null_fd);
    }
    [[maybe_unused]] ssize_t written = ::write(2, kUpdating, std::strlen(kUpdating));
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::fcntl(write_fd, F_SETFD, 0);
    ::execv(argv[0], argv);
    ::close(write_fd);
    ::_exit(0);
}

bool Holds(const std::string &chunk, const char *text) { return chunk.find(text) != std::string::npos; }

}  // namespace

void RegenerateLists(const std::string &rule_file) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    UniqueFd read_end(pipe_fds[0]);
    UniqueFd write_end(pipe_fds[1]);
    std::string program = kListGenerator;
    std::string configuration = rule_file;
    std::string descriptor = std::to_string(write_end.get());
    char *argv[] = {program.data(), configuration.data(), descriptor.data(), nullptr};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return;
    if (pid == 0) ExecGenerator(argv, write_end.get());
    write_end.reset();
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        const std::string chunk(buffer, static_cast<size_t>(got));
        // the generator's text is printed as text, never as markup
        std::fputs(config::HtmlEscape(chunk).c_str(), stdout);
        std::fputs("<p>", stdout);
        const bool failed = Holds(chunk, "Error");
        if (failed) std::fputs(" CyberLists regeneration failed! </p>", stdout);
        std::fflush(stdout);
        if (failed || Holds(chunk, "successfully regenerated")) return;
    }
}

}  // namespace proxyconfig
