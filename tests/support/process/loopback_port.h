#pragma once

namespace rez_test {

// A TCP port on 127.0.0.1 that the kernel handed out a moment ago, for a peer
// that must be told its port on the command line; 0 when none could be had.
int FreeLoopbackPort();

}  // namespace rez_test
