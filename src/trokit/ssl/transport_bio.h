#pragma once
// The BIO under every secure socket: the caller's descriptor through its I/O
// hooks, or recv and send(MSG_NOSIGNAL). Blocking semantics also on a
// non-blocking descriptor; while a deadline is set, every wait is bounded.

#include <openssl/bio.h>

#include <cstdint>

#include "trokit.h"

namespace trokit {

struct Transport {
    int fd = -1;
    tro_io_hooks hooks{};
    std::int64_t deadline_ms = 0;  // CLOCK_MONOTONIC milliseconds, 0 = none
    bool timed_out = false;
    bool peer_closed = false;  // end of stream or reset
    int error = 0;             // errno of the last failure
};

std::int64_t MonotonicMs();
// A BIO that uses *transport, which must outlive it.
BIO* NewTransportBio(Transport* transport);

}  // namespace trokit
