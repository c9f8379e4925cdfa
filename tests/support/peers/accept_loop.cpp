/*
 * Accepts TCP clients on one background thread and passes each descriptor to a callback that runs
 * on that same thread, so a slow callback holds up the next client. The thread sleeps in a poll
 * over the listening socket and a pipe; Stop writes one byte to the pipe and joins.
 */
#include "accept_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace peers {

AcceptLoop::AcceptLoop(const std::string &address, int port, std::function<void(int fd)> on_client)
    : on_client_(std::move(on_client)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 || ::listen(listen_fd_, 64) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    socklen_t length = sizeof local;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&local), &length);
    // With port 0 the kernel picks the number at bind, so it is read back from the socket.
    port_ = ntohs(local.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0) return;
    thread_ = std::thread([this] { Serve(); });
}

AcceptLoop::~AcceptLoop() {
    // The thread must be joined before its descriptors are closed, since Serve still polls them.
    Stop();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void AcceptLoop::Stop() {
    if (!thread_.joinable()) return;
    const char stop = 'x';
    (void)!::write(wake_[1], &stop, 1);
    thread_.join();
}

void AcceptLoop::Serve() {
    for (;;) {
        struct pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before accept, so a stop wins over clients still waiting in the queue.
        if (fds[1].revents != 0) return;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) on_client_(fd);
    }
}

}  // namespace peers
