#pragma once
// A listener on 127.0.0.1 with a kernel-chosen port that hands each accepted
// connection to a thread of its own.

#include <functional>

namespace replay {

// Prints "port N" on standard output, serves `connections` connections (or
// stops when none arrives for a minute) and returns after every handler.
// The handler owns the descriptor.
void ServeConnections(int connections, const std::function<void(int fd)>& handler);

// A connected socket to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);

}  // namespace replay
