#pragma once
// A program beside the test that announces the port it listens on in its
// output ("WORD N" on a line of its own); stopped with SIGTERM, and then killed
// if it lingers. The exit status tells whether it ended cleanly.

#include <sys/types.h>

#include <string>
#include <vector>

namespace peers {

class AnnouncingProcess {
public:
    // Starts argv with both streams to out_path and waits (90 s at most) for
    // the announcement; port() stays 0 when none came or the program ended.
    AnnouncingProcess(const std::vector<std::string> &argv, const std::string &out_path, const std::string &word);
    ~AnnouncingProcess();
    AnnouncingProcess(const AnnouncingProcess &) = delete;
    AnnouncingProcess &operator=(const AnnouncingProcess &) = delete;

    // The exit status after SIGTERM (-1 when it had to be killed); the same on
    // later calls.
    int Stop();
    int port() const { return port_; }
    std::string output() const;

private:
    std::string out_path_;
    pid_t pid_ = -1;
    int port_ = 0;
    int exit_ = -1;
};

}  // namespace peers
