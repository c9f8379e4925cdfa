/*
 * Acts as a SOCKS 4 server that records each request it can read and answers with a configured
 * code. Handle runs on the accept loop's thread; with code 90 it connects to the requested target
 * and gives both sockets to a relay thread, which frees the loop for the next client. Requests are
 * shared with the test under a mutex.
 */
#include "socks_recorder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace peers {
namespace {

// recv may return fewer bytes than asked for, so it is repeated; false means the stream ended or
// failed first.
bool read_exact(int fd, unsigned char *buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd, buffer + got, size - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Owns both descriptors and closes them. The end of either side, a short send or 30 seconds
// without traffic ends both directions.
void relay(int a, int b) {
    struct pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    for (;;) {
        if (::poll(fds, 2, 30000) <= 0) break;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0 || ::send(fds[1 - i].fd, buffer, n, MSG_NOSIGNAL) != n) done = true;
        }
        if (done) break;
    }
    ::close(a);
    ::close(b);
}

}  // namespace

SocksRecorder::SocksRecorder(const std::string &address, int port, int reply)
    : reply_(reply), loop_(address, port, [this](int fd) { Handle(fd); }) {}

SocksRecorder::~SocksRecorder() {
    // The order matters: Handle adds to relays_ on the loop's thread, so that thread must be gone
    // before the list is walked.
    loop_.Stop();  // no new relays after this
    for (std::thread &relay_thread : relays_) relay_thread.join();
}

void SocksRecorder::Handle(int fd) {
    SocksRequest request;
    unsigned char head[8];
    if (!read_exact(fd, head, sizeof head)) {
        ::close(fd);
        return;
    }
    request.raw.assign(head, head + 8);
    unsigned char c = 0;
    // Read byte by byte up to the zero that ends the user id, because anything after it belongs to
    // the relayed stream.
    while (read_exact(fd, &c, 1)) {
        request.raw.push_back(c);
        if (c == 0) break;
        request.user_id += static_cast<char>(c);
    }
    request.version = head[0];
    request.command = head[1];
    // High byte first: 0x1F and 0x90 give 31 * 256 + 144 = 8080.
    request.port = (head[2] << 8) | head[3];
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, head + 4, text, sizeof text);
    request.address = text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before any reply goes out, so a client that has its answer can count on the
        // request being listed.
        requests_.push_back(request);
    }
    unsigned char answer[8] = {0, static_cast<unsigned char>(reply_), head[2], head[3], head[4], head[5], head[6], head[7]};
    if (reply_ != 90) {
        (void)!::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
        ::close(fd);
        return;
    }
    const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    // Port and address are already in network byte order in the request, so they are copied
    // without conversion.
    std::memcpy(&target.sin_port, head + 2, 2);
    std::memcpy(&target.sin_addr, head + 4, 4);
    if (::connect(origin, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
        // The target can't be reached, so the granted code is replaced by 91, the SOCKS 4 code for
        // a rejected or failed request.
        answer[1] = 91;
        (void)!::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
        ::close(origin);
        ::close(fd);
        return;
    }
    (void)!::send(fd, answer, sizeof answer, MSG_NOSIGNAL);
    relays_.emplace_back(relay, fd, origin);
}

std::vector<SocksRequest> SocksRecorder::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool SocksRecorder::WaitForRequests(size_t n, int timeout_ms) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (requests_.size() >= n) return true;
        }
        struct pollfd none = {-1, 0, 0};
        ::poll(&none, 0, 10);
    }
    return false;
}

}  // namespace peers
