/*
 * Runs TLS connections inside the test process, either over a loopback listener or over a
 * socketpair. The server's acceptor thread wraps an accepted descriptor in a secure socket and
 * starts a worker with it; the worker's serve function, such as EchoServe, does the handshake and
 * must close both. A byte on the wake pipe ends accepting.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace trokit_test {

LoopbackServer::LoopbackServer(tro_handle env, std::function<void(tro_handle, int)> serve)
    : env_(env), serve_(std::move(serve)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so bind takes a free one and getsockname reads it back. If
    // one of these calls fails, port_ stays 0 and no acceptor starts.
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 256) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe2(wake_, O_CLOEXEC) != 0)
        return;
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] {
        for (;;) {
            pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(entries, 2, -1) < 0 || entries[1].revents != 0) return;
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            tro_handle soc = nullptr;
            if (tro_secure_soc_open(env_, &soc) != 0 || tro_attribute_set_numeric_value(soc, TRO_ATTR_FD, fd) != 0) {
                close(fd);
                continue;
            }
            workers_.emplace_back(serve_, soc, fd);
        }
    });
}

LoopbackServer::~LoopbackServer() {
    if (wake_[1] >= 0) {
        char byte = 0;
        (void)!write(wake_[1], &byte, 1);
    }
    // The acceptor alone adds to workers_, so it must end before the loop runs over them. Joining
    // a worker waits until serve returns.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& worker : workers_) worker.join();
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

void EchoServe(tro_handle soc, int fd) {
    if (tro_secure_soc_init(soc) == 0) {
        char buffer[16384];
        int count = 0;
        while (tro_secure_soc_read(soc, buffer, sizeof buffer, &count) == 0 && count > 0) {
            int written = 0;
            if (tro_secure_soc_write(soc, buffer, count, &written) != 0) break;
        }
    }
    tro_secure_soc_close(&soc);
    close(fd);
}

TlsPair::TlsPair(tro_handle server_env, tro_handle client_env) {
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    tro_secure_soc_open(server_env, &server);
    tro_secure_soc_open(client_env, &client);
    tro_attribute_set_numeric_value(server, TRO_ATTR_FD, fds[0]);
    tro_attribute_set_numeric_value(client, TRO_ATTR_FD, fds[1]);
    tro_attribute_set_enum(server, TRO_ATTR_SESSION_TYPE, TRO_SESSION_SERVER);
    tro_attribute_set_enum(client, TRO_ATTR_SESSION_TYPE, TRO_SESSION_CLIENT);
    // Each side's handshake waits for the other's messages, so the server needs its own thread;
    // run one after the other they would block. The join makes server_status final before the
    // constructor returns.
    std::thread accepting([this] { server_status = tro_secure_soc_init(server); });
    client_status = tro_secure_soc_init(client);
    accepting.join();
}

TlsPair::~TlsPair() {
    if (server != nullptr) tro_secure_soc_close(&server);
    if (client != nullptr) tro_secure_soc_close(&client);
    for (int fd : fds)
        if (fd >= 0) close(fd);
}

}  // namespace trokit_test
