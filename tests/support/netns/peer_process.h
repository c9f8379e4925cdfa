#pragma once
// A real peer program (socat, danted, procServ ...) that runs beside a test
// and is ended with it. Its output goes to a file the test can read.

#include <sys/types.h>

#include <string>
#include <vector>

namespace rez_test {

class PeerProcess {
public:
    PeerProcess() = default;
    // Starts argv; output (both streams) to output_path, or /dev/null when empty.
    explicit PeerProcess(const std::vector<std::string>& argv, const std::string& output_path = "");
    ~PeerProcess();
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Ends it (SIGTERM, then SIGKILL when it lingers) and reaps it.
    void Stop();

private:
    pid_t pid_ = -1;
};

// danted as a SOCKS 4 server on 127.0.0.1:1080 (needs the private network),
// configured in folder; connects to refused_port are blocked by rule.
PeerProcess StartDanted(const std::string& folder, int refused_port);

}  // namespace rez_test
