/*
 * Plays an HTTP server with a fixed script: it records the request head, sends the given pieces
 * and then a filler body, whatever was asked. Answer runs on the accept loop's thread, one
 * connection at a time, while the test reads the results from its own.
 */
#include "scripted_origin.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace peers {

ScriptedOrigin::ScriptedOrigin(const std::string &address, std::vector<std::string> pieces, long body_bytes)
    : pieces_(std::move(pieces)), body_bytes_(body_bytes), loop_(address, 0, [this](int fd) { Answer(fd); }) {}

// Destroying loop_ joins its thread, so an answer under way runs to its end first.
ScriptedOrigin::~ScriptedOrigin() = default;

void ScriptedOrigin::Answer(int fd) {
    std::string head;
    char buffer[4096];
    // Ends at a blank line with either kind of line break. On a timeout or a closed connection the
    // partial head is still recorded and the script still sent.
    while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
        struct pollfd entry = {fd, POLLIN, 0};
        if (::poll(&entry, 1, 20000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, n);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(head);
    }
    // The counters restart here, so they describe the latest connection and not a sum.
    sent_ = 0;
    finished_ = false;
    bool failed = false;
    for (size_t i = 0; i < pieces_.size() && !failed; ++i) {
        if (i > 0) {
            struct pollfd none = {-1, 0, 0};
            ::poll(&none, 0, 50);  // the proxy reads each piece on its own
        }
        failed = ::send(fd, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL) != static_cast<ssize_t>(pieces_[i].size());
        if (!failed) sent_ += static_cast<long>(pieces_[i].size());
    }
    std::string block(65536, 'b');
    // Sent in blocks of at most 65536 bytes: a body of 150000 goes out as 65536, 65536 and 18928
    // when each send takes its whole block.
    for (long left = body_bytes_; left > 0 && !failed;) {
        const size_t size = left < static_cast<long>(block.size()) ? static_cast<size_t>(left) : block.size();
        const ssize_t n = ::send(fd, block.data(), size, MSG_NOSIGNAL);
        if (n <= 0) {
            failed = true;
            break;
        }
        sent_ += n;
        left -= n;
    }
    finished_ = !failed;
    ::shutdown(fd, SHUT_WR);
    // Drain until the proxy closes its side.
    struct pollfd entry = {fd, POLLIN, 0};
    // Closing with unread input could make TCP send a reset and cost the peer data it had not yet
    // read, hence the drain first. It gives up after 5 seconds of silence.
    while (::poll(&entry, 1, 5000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    // Counted last, so a waiter that sees it finds the results of that connection settled.
    ended_.fetch_add(1);
}

std::vector<std::string> ScriptedOrigin::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool ScriptedOrigin::WaitForConnectionEnd(int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // The count doesn't go down: after the first connection has ended, later calls return true
        // at once.
        if (ended_.load() > 0) return true;
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 0, 20);
    }
    return false;
}

}  // namespace peers
