// The input socket's line readers on arbitrary bytes, delivered in pieces
// whose sizes come from the first byte, with and without unfolding and a
// length limit from the second.

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_record.h"
#include "library/net/socket.h"
#include "library/session/input_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 60000) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) return 0;
    const size_t piece = 1 + data[0] % 1024;
    const int limit = data[1] % 3 == 0 ? 0 : 2 + data[1] * 8;
    for (size_t at = 2; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (::send(pair[1], data + at, n, 0) < 0) break;
    }
    ::close(pair[1]);
    HTSocket *socket = HTSocketQueue_get();
    socket->socket = pair[0];
    HTInputSocket *input = HTInputSocket_new(socket, record);
    const bool unfold = (data[1] & 1) != 0;
    while (char *line = unfold ? HTInputSocket_getUnfoldedLineEx(input, limit, record)
                               : HTInputSocket_getLineEx(input, limit, record)) {
        if (limit > 1 && std::strlen(line) > static_cast<size_t>(limit)) __builtin_trap();
    }
    HTSOCKET_CLOSE(socket, record);
    return 0;
}
