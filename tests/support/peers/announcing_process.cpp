/*
 * Starts a program with its output in a file and rereads that file until the announced port
 * appears, the program ends or the deadline passes. Stop ends the program once and keeps the
 * status for later calls.
 */
#include "announcing_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "process/child_run.h"
#include "process/whole_file.h"

namespace peers {

AnnouncingProcess::AnnouncingProcess(const std::vector<std::string> &argv, const std::string &out_path,
                                     const std::string &word)
    : out_path_(out_path) {
    const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = rez_test::StartChild(argv, fd);
    if (fd >= 0) ::close(fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
        const std::string text = rez_test::ReadWholeFile(out_path_);
        const size_t at = text.find(word);
        // The line must be complete before it is parsed: with the word "PORT", a half-written
        // "PORT 80" would give 80 although "PORT 8080" was on its way.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos)
            port_ = std::atoi(text.c_str() + at + word.size());
        // This wait is also the 20 ms pause between reads. A program that has ended is already
        // reaped, so its pid is cleared and Stop sends it no signal.
        if (port_ == 0 && rez_test::WaitChild(pid_, std::chrono::milliseconds(20)) >= 0) pid_ = -1;
    }
}

AnnouncingProcess::~AnnouncingProcess() { Stop(); }

int AnnouncingProcess::Stop() {
    if (pid_ <= 0) return exit_;
    ::kill(pid_, SIGTERM);
    exit_ = rez_test::WaitChild(pid_, std::chrono::seconds(60));
    if (exit_ < 0) {
        ::kill(pid_, SIGKILL);
        (void)rez_test::WaitChild(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
    return exit_;
}

std::string AnnouncingProcess::output() const { return rez_test::ReadWholeFile(out_path_); }

}  // namespace peers
