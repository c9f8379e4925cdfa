/*
 * Finds addresses for test peers: a free port by binding port 0 and reading back the kernel's
 * choice, and the host name's IPv4 address through getaddrinfo. The socket is closed before the
 * port number is returned, so nothing reserves the port until the peer binds it.
 */
#include "loopback_port.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rez_test {

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

std::string HostNameAddress() {
    char name[256] = {};
    // Offering one byte less than the buffer holds leaves a zero at the end even for a cut-off
    // name.
    if (gethostname(name, sizeof(name) - 1) != 0) return "127.0.0.1";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return "127.0.0.1";
    char text[INET_ADDRSTRLEN] = {};
    // The AF_INET hint makes the cast valid; of several addresses the first is taken.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof(text));
    freeaddrinfo(found);
    return text;
}

}  // namespace rez_test
