#pragma once
// The fuzzers' per-thread record: the library started once, and a fresh
// REQUEST context for every input so that pools and header stacks start clean;
// and an input socket that reads bytes a peer sent in pieces.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "library/core/work_thread.h"
#include "library/net/socket.h"
#include "library/session/input_socket.h"

namespace fuzz {

inline HTThdGlobals *NextRequestRecord() {
    static HTThdGlobals *record = [] {
        HTInitAll(0, 0);
        return HTInitThd(HT_THREAD_WORKER);
    }();
    HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    return record;
}

// The bytes sent in pieces of the given size on one end of a socket pair,
// which is then closed; the reader of the other end, whose socket the caller
// closes. Null when no pair could be made.
inline HTInputSocket *PiecedInput(const uint8_t *data, size_t size, size_t piece, HTSocket **socket,
                                  HTThdGlobals *record) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return nullptr;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        // Nobody reads yet: what the socket cannot hold is dropped rather than waited for.
        if (::send(pair[1], data + at, n, MSG_DONTWAIT) < 0) break;
    }
    ::close(pair[1]);
    *socket = HTSocketQueue_get();
    (*socket)->socket = pair[0];
    return HTInputSocket_new(*socket, record);
}

}  // namespace fuzz
