#pragma once
// The time a client has to send a request head (--head-timeout): a worker
// that reads a head is held for as long as the client stays silent, so a
// few silent connections would hold every worker. Past the deadline the
// connection's reading side is shut down, which ends the worker's blocked
// read at once (an SSL handshake's too).

#include <chrono>
#include <cstdint>

namespace proxyhost {

class HeadDeadline {
public:
    // Armed for the socket fd; 0 seconds arms nothing.
    HeadDeadline(int fd, int seconds);
    ~HeadDeadline() { End(); }
    HeadDeadline(const HeadDeadline &) = delete;
    HeadDeadline &operator=(const HeadDeadline &) = delete;
    // Disarms, before the socket may close; true when the deadline had
    // passed. Once it has returned, nothing shuts the socket any more.
    bool End();

private:
    std::chrono::steady_clock::time_point when_;
    std::uint64_t id_ = 0;  // 0: not armed
    bool expired_ = false;
};

}  // namespace proxyhost
