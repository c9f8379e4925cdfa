#pragma once
// A listening TCP socket whose connections are handed, one after the other,
// to a handler on a thread of its own; stopping wakes the thread through a
// pipe, so it never waits for one more client.

#include <functional>
#include <string>
#include <thread>

namespace peers {

class AcceptLoop {
public:
    // Listens on address:port (port 0: any free port); on_client owns each
    // accepted descriptor.
    AcceptLoop(const std::string &address, int port, std::function<void(int fd)> on_client);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop &) = delete;
    AcceptLoop &operator=(const AcceptLoop &) = delete;

    bool ok() const { return listen_fd_ >= 0; }
    int port() const { return port_; }
    // Ends the thread after the client in hand, if any; idempotent.
    void Stop();

private:
    void Serve();
    std::function<void(int)> on_client_;
    int listen_fd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace peers
