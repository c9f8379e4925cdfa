#pragma once
// socat peers for the socket library's tests, each on a fresh loopback port.
#include <netinet/in.h>

#include <string>

#include "netns/peer_process.h"

namespace socklib_test {

struct EchoPeer {
    int port = 0;
    rez_test::PeerProcess process;
};

// A TCP echo server (one child per connection).
EchoPeer StartTcpEcho();
// A UDP echo: every datagram goes back to its sender.
EchoPeer StartUdpEcho();
// An IPv4 socket address of dotted text and a host-order port.
sockaddr_in Address(const char* dotted, int port);

}  // namespace socklib_test
