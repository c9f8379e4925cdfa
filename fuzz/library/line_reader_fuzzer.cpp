// The input socket's line readers on arbitrary bytes, delivered in pieces
// whose sizes come from the first byte, with and without unfolding and a
// length limit from the second.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_record.h"
#include "library/net/socket.h"
#include "library/session/input_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > 60000) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    const int limit = data[1] % 3 == 0 ? 0 : 2 + data[1] * 8;
    HTSocket *socket = nullptr;
    HTInputSocket *input = fuzz::PiecedInput(data + 2, size - 2, 1 + data[0] % 1024, &socket, record);
    if (input == nullptr) return 0;
    const bool unfold = (data[1] & 1) != 0;
    while (char *line = unfold ? HTInputSocket_getUnfoldedLineEx(input, limit, record)
                               : HTInputSocket_getLineEx(input, limit, record)) {
        // A carriage return at the cut is not cut off, so such a line may pass
        // the limit by the one or two bytes it keeps.
        const size_t length = std::strlen(line);
        if (limit > 1 && length > static_cast<size_t>(limit) &&
            (length > static_cast<size_t>(limit) + 2 || std::strchr(line, '\r') == nullptr))
            __builtin_trap();
    }
    HTSOCKET_CLOSE(socket, record);
    return 0;
}
