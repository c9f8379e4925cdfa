#pragma once
// Tests of network programs that need fixed ports (23, 1080) and a known primary
// address run in a private network, mount and host-name namespace: only the
// loopback interface, the host name "reztest.example" and an /etc/hosts that
// maps it to 127.0.0.2 (bind-mounted in the private mount namespace, so the
// machine's file never changes). Each test program re-executes itself there
// from main, so every CTest entry gets a network of its own.

#include <functional>
#include <string>

namespace rez_test {

inline constexpr char kPrivateHostName[] = "reztest.example";
inline constexpr char kPrivateHostAddress[] = "127.0.0.2";

// Call first in main. Outside the namespaces it re-executes the program inside
// them (and does not return) when it can (root, unshare); inside, it brings the
// loopback up and lays the hosts file over /etc/hosts. Returns true when the
// program runs in the private network.
bool EnterPrivateNetwork(int argc, char** argv);
bool InPrivateNetwork();

// Polls a TCP connect to address:port until it is accepted or the time is up.
bool WaitForListener(const std::string& address, int port, int timeout_ms = 60000);

// Polls a condition every few milliseconds until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 60000);

}  // namespace rez_test
