#pragma once
// The proxy host's end-to-end fixture: a private network namespace, nginx on
// 127.0.0.2, a running proxyhost and clients (curl, raw sockets).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "peers/private_network.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace proxyhost_test {

// A running proxyhost; stopped with SIGTERM, which must end it with 0.
class Host {
public:
    Host(const std::string &directory, const std::vector<std::string> &options)
        : process_(Command(directory, options), directory + "/host-out.txt", "listening 127.0.0.1:") {}
    int Stop() { return process_.Stop(); }
    int port() const { return process_.port(); }
    std::string proxy() const { return "127.0.0.1:" + std::to_string(port()); }
    std::string output() const { return process_.output(); }

private:
    static std::vector<std::string> Command(const std::string &directory, const std::vector<std::string> &options) {
        std::vector<std::string> argv = {PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--error-log",
                                         directory + "/error.log", "--access-log", directory + "/access.log"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    peers::AnnouncingProcess process_;
};

class ProxyHost : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = peers::EnterPrivateNetwork();
        if (!failure.empty()) GTEST_SKIP() << "no private network namespace: " << failure;
        ::mkdir(dir_.File("www").c_str(), 0755);
        ::mkdir(dir_.File("nginx").c_str(), 0755);
        ::chmod(dir_.path().c_str(), 0755);
    }
    void StartNginx() {
        nginx_ = std::make_unique<peers::NginxOrigin>(dir_.File("nginx"), dir_.File("www"), "127.0.0.2");
        ASSERT_TRUE(nginx_->running()) << rez_test::ReadWholeFile(dir_.File("nginx/nginx-error.log"));
    }
    std::string Url(const std::string &path) const { return "http://127.0.0.2:" + std::to_string(nginx_->port()) + path; }
    rez_test::ChildResult Curl(const Host &host, std::vector<std::string> arguments) {
        std::vector<std::string> argv = {"curl", "-s", "-S", "--max-time", "120", "-x", host.proxy()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        rez_test::ChildOptions options;
        options.timeout_ms = 180000;
        return rez_test::RunChild(argv, options);
    }
    std::string Log(const char *name) const { return rez_test::ReadWholeFile(dir_.File(name)); }
    rez_test::TempDir dir_;
    std::unique_ptr<peers::NginxOrigin> nginx_;
};

#ifdef DNS_PEER_SCRIPT
// The name server of /etc/resolv.conf, played in the test's private network
// by dns_peer.py: names whose first label begins with "temporary" fail for
// now, all others do not exist. Its addresses are put on the loopback
// interface first.
class ScriptedResolver {
public:
    explicit ScriptedResolver(const std::string &directory) {
        std::vector<std::string> argv = {"/usr/bin/python3", DNS_PEER_SCRIPT};
        std::istringstream lines(rez_test::ReadWholeFile("/etc/resolv.conf"));
        int servers = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string keyword, address;
            if (!(words >> keyword >> address) || keyword != "nameserver") continue;
            const bool v6 = address.find(':') != std::string::npos;
            // Already there for loopback addresses; the failure is harmless then.
            rez_test::RunChild({"ip", v6 ? "-6" : "-4", "addr", "add", address + (v6 ? "/128" : "/32"), "dev", "lo"});
            argv.insert(argv.end(), {"--address", address});
            ++servers;
        }
        // Without a nameserver line the resolver asks the local host.
        if (servers == 0) argv.insert(argv.end(), {"--address", "127.0.0.1"});
        process_ = std::make_unique<peers::AnnouncingProcess>(argv, directory + "/dns-out.txt", "listening");
    }
    bool running() const { return process_->port() != 0; }
    std::string output() const { return process_->output(); }

private:
    std::unique_ptr<peers::AnnouncingProcess> process_;
};
#endif

inline std::string Sha256Of(const std::string &path) { return rez_test::RunChild({"sha256sum", path}).out.substr(0, 64); }

// A connected socket to the host, or -1.
inline int RawConnect(int port, const char *address = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &target.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the host sends on fd until it closes; "(still open)" is appended when
// it has not closed within the time.
inline std::string ReadUntilClosed(int fd, int timeout_ms) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) <= 0) return answer + "(still open)";
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return answer;
        answer.append(buffer, static_cast<size_t>(n));
    }
}

// A raw client: sends bytes, reads until the host closes (or the deadline).
inline std::string Exchange(int port, const std::string &request, long stop_after = -1, int timeout_ms = 60000,
                            const char *address = "127.0.0.1") {
    const int fd = RawConnect(port, address);
    if (fd < 0) return "(no connection)";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[65536];
    long total = 0;
    for (;;) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        // A client that leaves early keeps only the start of what it read.
        if (stop_after < 0 || answer.size() < 1024) answer.append(buffer, n);
        total += n;
        if (stop_after >= 0 && total >= stop_after) break;
    }
    ::close(fd);
    return answer;
}


}  // namespace proxyhost_test
