#pragma once
// A program beside a test that announces its port on its output ("WORD N"):
// started at construction, stopped with SIGTERM (then SIGKILL) at the end.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/whole_file.h"

namespace rez_test {

// A program beside the test that announces its port on its output ("WORD N").
class AnnouncedDaemon {
public:
    AnnouncedDaemon(const std::vector<std::string> &argv, const std::string &out_path, const std::string &word) : out_(out_path) {
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = rez_test::StartChild(argv, fd);
        ::close(fd);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            const std::string text = ReadWholeFile(out_);
            const size_t at = text.find(word);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                port_ = std::atoi(text.c_str() + at + word.size());
            if (port_ == 0 && rez_test::WaitChild(pid_, std::chrono::milliseconds(20)) >= 0) pid_ = -1;
            if (pid_ < 0) break;
        }
    }
    ~AnnouncedDaemon() { Stop(); }
    int Stop() {
        if (pid_ <= 0) return exit_;
        ::kill(pid_, SIGTERM);
        exit_ = rez_test::WaitChild(pid_, std::chrono::seconds(60));
        if (exit_ < 0) ::kill(pid_, SIGKILL), rez_test::WaitChild(pid_, std::chrono::seconds(10));
        pid_ = -1;
        return exit_;
    }
    int port() const { return port_; }
    std::string output() const { return ReadWholeFile(out_); }

private:
    std::string out_;
    pid_t pid_ = -1;
    int port_ = 0;
    int exit_ = -1;
};

}  // namespace rez_test
