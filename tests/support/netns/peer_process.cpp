/*
 * Ties a child program's lifetime to an object that holds its pid: construction starts it, a move
 * hands the pid on, and destruction ends and reaps it. A pid of -1 marks an object with nothing to
 * stop. StartDanted builds on this and returns once the server accepts connections or has been
 * stopped.
 */
#include "netns/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "netns/private_network.h"
#include "process/child_run.h"

namespace rez_test {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::string& output_path) {
    int output = -1;
    if (!output_path.empty()) output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = StartChild(argv, output);
    if (output != -1) close(output);
}

PeerProcess::~PeerProcess() { Stop(); }

PeerProcess::PeerProcess(PeerProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first; overwriting its pid would leave it running and
        // unreaped.
        Stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

void PeerProcess::Stop() {
    // kill with 0 or -1 would signal many processes at once, so an empty object must return here.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (WaitChild(pid_, std::chrono::seconds(10)) == -1) {
        kill(pid_, SIGKILL);
        (void)WaitChild(pid_, std::chrono::seconds(30));
    }
    pid_ = -1;
}

PeerProcess StartDanted(const std::string& folder, int refused_port) {
    const std::string config = folder + "/danted.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes the file before
    // danted reads it. The block rule stands before the pass rule because danted applies the first
    // match.
    std::ofstream(config) << "logoutput: stderr\n"
                             "internal: 127.0.0.1 port = 1080\n"
                             "external: lo\n"
                             "clientmethod: none\n"
                             "socksmethod: none\n"
                             "user.privileged: root\n"
                             "user.unprivileged: nobody\n"
                             "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                             "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 port = "
                          << refused_port
                          << " }\n"
                             "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    PeerProcess danted({"/usr/sbin/danted", "-f", config, "-N", "1"}, folder + "/danted.log");
    if (!WaitForListener("127.0.0.1", 1080)) danted.Stop();
    return danted;
}

}  // namespace rez_test
