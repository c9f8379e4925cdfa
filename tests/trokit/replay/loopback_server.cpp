/*
 * Binds a loopback listener to port 0, reads the port the kernel picked back with getsockname and
 * prints it for the process that will connect. Accepting runs on the calling thread and every
 * connection gets its own worker thread. All workers are joined before the return, so a handler
 * may capture the caller's locals by reference. The connecting side is a plain blocking socket.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace replay {

void ServeConnections(int connections, const std::function<void(int fd)>& handler) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 128) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::printf("listen failed\n");
        return;
    }
    // Printed after listen, so a reader of this line can connect at once.
    std::printf("port %d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    std::vector<std::thread> workers;
    for (int served = 0; served < connections; ++served) {
        pollfd entry{listener, POLLIN, 0};
        // 0 is the timeout, negative an error; the threads already started are still joined.
        if (poll(&entry, 1, 60000) <= 0) break;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) break;
        workers.emplace_back(handler, fd);
    }
    for (auto& worker : workers) worker.join();
    close(listener);
}

int ConnectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

}  // namespace replay
