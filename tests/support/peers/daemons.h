#pragma once
// Real peers started by tests: nginx as an origin with its own configuration
// and logs, danted as a SOCKS 4 server, each in a private directory and
// stopped (SIGTERM, then reaped) when the object goes.

#include <sys/types.h>

#include <string>
#include <vector>

namespace peers {

// Waits until a TCP connect to address:port succeeds; false at the deadline.
bool WaitForListener(const std::string &address, int port, int timeout_ms = 30000);

class Daemon {
public:
    Daemon() = default;
    ~Daemon();
    Daemon(const Daemon &) = delete;
    Daemon &operator=(const Daemon &) = delete;
    bool running() const { return pid_ > 0; }
    const std::string &log() const { return log_path_; }

protected:
    bool Start(const std::vector<std::string> &argv, const std::string &log_path);
    void Stop();
    pid_t pid_ = -1;
    std::string log_path_;
};

class NginxOrigin : public Daemon {
public:
    // Serves the files of root_directory on address:port (port 0: a free one).
    NginxOrigin(const std::string &directory, const std::string &root_directory, const std::string &address,
                int port = 0, const std::string &extra_server_lines = "");
    int port() const { return port_; }

private:
    int port_ = 0;
};

class DantedServer : public Daemon {
public:
    // SOCKS 4 on address:1080, connecting out from the same address.
    DantedServer(const std::string &directory, const std::string &address);
};

// squid as an upstream proxy that caches nothing ("cache deny all"),
// logging every request it forwards to access.log in its directory.
class SquidProxy : public Daemon {
public:
    SquidProxy(const std::string &directory, const std::string &address);
    int port() const { return port_; }

private:
    int port_ = 0;
};

// tinyproxy as an upstream proxy, logging to tinyproxy.log in its directory.
class TinyProxy : public Daemon {
public:
    TinyProxy(const std::string &directory, const std::string &address);
    int port() const { return port_; }

private:
    int port_ = 0;
};

}  // namespace peers
