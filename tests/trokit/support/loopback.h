#pragma once
// In-process TLS plumbing for the SSL library's tests.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "trokit.h"

namespace trokit_test {

// A listener on 127.0.0.1 whose accepted connections get a server socket of
// env each, served on a thread of its own by serve (which must close it).
class LoopbackServer {
public:
    LoopbackServer(tro_handle env, std::function<void(tro_handle soc, int fd)> serve);
    ~LoopbackServer();  // stops accepting and joins every connection's thread
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    tro_handle env_;
    std::function<void(tro_handle, int)> serve_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

// Handshakes as a server, then echoes until the end; closes the socket.
void EchoServe(tro_handle soc, int fd);

// A handshaken pair over a socketpair: a server socket of server_env and a client socket of client_env.
struct TlsPair {
    int fds[2] = {-1, -1};
    tro_handle server = nullptr;
    tro_handle client = nullptr;
    int server_status = -1;
    int client_status = -1;
    TlsPair(tro_handle server_env, tro_handle client_env);
    ~TlsPair();
};

}  // namespace trokit_test
