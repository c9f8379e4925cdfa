/*
 * Speaks the daemon's frame protocol over a loopback TCP socket. A request text is split into
 * frames and sent whole, and a reply is collected up to its NUL and then drained to a frame
 * boundary. The single descriptor is shared by all calls, so bytes left unread by one call would
 * be taken for the start of the next reply.
 */
#include "frame_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "acl/frame.h"

namespace acl_test {

FrameClient::FrameClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        // Marks the failed connection for connected() and keeps the destructor from closing the
        // descriptor twice.
        fd_ = -1;
    }
}

FrameClient::~FrameClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool FrameClient::send_bytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; SIGPIPE would end the test program.
        const ssize_t sent = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

bool FrameClient::send_request(const std::string& request_text) {
    for (const std::string& frame : acl::pac_split_frames(request_text))
        if (!send_bytes(frame)) return false;
    return true;
}

std::optional<std::string> FrameClient::receive_reply(std::chrono::milliseconds timeout) {
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (reply.find('\0') == std::string::npos) {
        // Worked out afresh each round, so the time-out bounds the whole wait and not each piece.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        // A close ends the reply but does not discard it: bytes that came before it are still
        // returned.
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    if (reply.empty()) return std::nullopt;
    // Drain the rest of a padded reply so that the next one starts clean.
    const std::size_t frames = (reply.size() + acl::kPacFrameSize - 1) / acl::kPacFrameSize;
    // Fills up to the next whole frame. With 512-byte frames, 700 bytes received count as 2
    // frames, so up to 324 more are read. Asking for just the remainder leaves a following reply
    // untouched.
    while (reply.size() < frames * acl::kPacFrameSize) {
        pollfd entry{fd_, POLLIN, 0};
        // A reply that was not padded ends here after two quiet seconds, without being treated as
        // a failure.
        if (::poll(&entry, 1, 2000) <= 0) break;
        const ssize_t got = ::recv(fd_, buffer, frames * acl::kPacFrameSize - reply.size(), 0);
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply.substr(0, reply.find('\0'));
}

bool FrameClient::closed_by_peer(std::chrono::milliseconds timeout) {
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        // Both an orderly end (0) and an error such as a reset (negative) count as closed. Data
        // arriving earlier is read and thrown away.
        if (got <= 0) return true;
    }
}

void FrameClient::reset_on_close() {
    // Lingering switched on with zero seconds makes close() drop the connection with a reset, so
    // this must be set before the object is destroyed.
    const linger abort_close{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
}

std::optional<std::string> FrameClient::exchange(const std::string& request_text) {
    if (!send_request(request_text)) return std::nullopt;
    return receive_reply();
}

}  // namespace acl_test
