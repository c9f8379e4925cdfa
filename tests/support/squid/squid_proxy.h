#pragma once
// squid as the caching proxy of a test: its own configuration, a memory cache,
// a hosts file of the test's names and an access log that records, per
// request, the time in milliseconds, the elapsed time, the client address and
// port, result/status, method, URL, protocol version, the request's
// Cache-Control and all request headers. Stopped when the object goes.

#include <string>
#include <vector>

#include "netns/peer_process.h"

namespace rez_test {

struct SquidLogEntry {
    double time = 0;      // seconds since the epoch, when the reply was done
    int elapsed_ms = 0;
    std::string client;   // address:port
    std::string result;   // "TCP_MISS/200"
    std::string method;
    std::string url;
    std::string version;  // "1.0"
    std::string cache_control;
    std::string headers;  // the request headers, lines joined by "\r\n" as squid writes them
};

class SquidProxy {
public:
    // Listens on 127.0.0.1:port; hosts are "address name..." lines for squid's
    // own name lookups. directory must be reachable by squid's user.
    SquidProxy(const std::string &directory, int port, const std::vector<std::string> &hosts);
    ~SquidProxy();
    SquidProxy(const SquidProxy &) = delete;
    SquidProxy &operator=(const SquidProxy &) = delete;

    bool running() const { return process_.started() && ready_; }
    int port() const { return port_; }
    std::vector<SquidLogEntry> Log() const;
    // Waits until the log holds at least count entries (60 s at most).
    std::vector<SquidLogEntry> WaitForLog(std::size_t count) const;
    void Stop() { process_.Stop(); }
    const std::string &access_log() const { return access_log_; }

private:
    PeerProcess process_;
    int port_;
    bool ready_ = false;
    std::string access_log_;
};

// The requests of the log; lines for connections closed without one are left out.
std::vector<SquidLogEntry> ParseSquidLog(const std::string &text);

}  // namespace rez_test
