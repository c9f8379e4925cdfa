#pragma once
#include <string>

namespace rez_test {

// A TCP port on 127.0.0.1 that the kernel handed out a moment ago, for a peer
// that must be told its port on the command line; 0 when none could be had.
int FreeLoopbackPort();

// The IPv4 address the host's own name resolves to (where servers that bind
// to the host name listen), as text; "127.0.0.1" when it does not resolve.
std::string HostNameAddress();

}  // namespace rez_test
