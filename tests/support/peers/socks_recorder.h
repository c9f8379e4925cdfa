#pragma once
// A SOCKS 4 server for tests that records every request (version, command,
// port, address, user id) and answers with a fixed code; a granting recorder
// connects to the destination and relays both ways.

#include <netinet/in.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accept_loop.h"

namespace peers {

struct SocksRequest {
    int version = 0;
    int command = 0;
    int port = 0;            // host order
    std::string address;     // dotted
    std::string user_id;
    std::vector<unsigned char> raw;  // the bytes as they came
};

class SocksRecorder {
public:
    // Listens on address:port (port 0: any); reply 90 grants, anything else refuses.
    SocksRecorder(const std::string &address, int port, int reply);
    ~SocksRecorder();
    SocksRecorder(const SocksRecorder &) = delete;
    SocksRecorder &operator=(const SocksRecorder &) = delete;

    bool ok() const { return loop_.ok(); }
    int port() const { return loop_.port(); }
    std::vector<SocksRequest> requests() const;
    // Waits (polling, generous deadline) until n requests arrived.
    bool WaitForRequests(size_t n, int timeout_ms = 20000) const;

private:
    void Handle(int fd);
    int reply_;
    std::vector<std::thread> relays_;
    mutable std::mutex mutex_;
    std::vector<SocksRequest> requests_;
    AcceptLoop loop_;  // last: its thread uses everything above
};

}  // namespace peers
