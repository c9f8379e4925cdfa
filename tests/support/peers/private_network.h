#pragma once
// A private network namespace for the calling test process: only a loopback
// interface, brought up, on which 127.0.0.1 to 127.255.255.254 are all local
// addresses. Fixed ports (the SOCKS port 1080) can then be bound without
// meeting anything else on the machine. Call before any thread starts.

#include <string>

namespace peers {

// Empty on success, else what failed.
std::string EnterPrivateNetwork();

}  // namespace peers
