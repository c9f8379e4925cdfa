/*
 * Starts socat echo peers on free loopback ports and builds the IPv4 addresses that reach them.
 * The caller owns the returned process, and its port is what Address needs. A TCP peer is waited
 * for, and port 0 reports that no listener came up; a UDP peer is returned without waiting.
 */
#include "socket_peers.h"

#include <arpa/inet.h>

#include "netns/private_network.h"
#include "process/loopback_port.h"

namespace socklib_test {

EchoPeer StartTcpEcho() {
    EchoPeer peer;
    peer.port = rez_test::FreeLoopbackPort();
    peer.process = rez_test::PeerProcess(
        {"socat", "TCP4-LISTEN:" + std::to_string(peer.port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    if (!rez_test::WaitForListener("127.0.0.1", peer.port)) peer.port = 0;
    return peer;
}

EchoPeer StartUdpEcho() {
    EchoPeer peer;
    peer.port = rez_test::FreeLoopbackPort();
    peer.process = rez_test::PeerProcess(
        {"socat", "UDP4-RECVFROM:" + std::to_string(peer.port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"});
    return peer;
}

sockaddr_in Address(const char* dotted, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, dotted, &address.sin_addr);
    return address;
}

}  // namespace socklib_test
