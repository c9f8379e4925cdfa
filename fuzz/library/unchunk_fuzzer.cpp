// The unchunker on arbitrary client bytes in pieces whose size comes from the
// first byte: whatever it sends the origin must carry a Content-Length equal
// to the body bytes that follow the header block.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_record.h"
#include "library/atoms/atom.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/http/forwarder.h"
#include "library/net/socket.h"
#include "library/request/request.h"
#include "library/session/input_socket.h"

// One thread plays client and origin around the forwarder. The client's bytes are all queued and
// that end closed before the forwarder runs, and its output is collected only after it returns. In
// both pairs, end 0 goes to the library and end 1 stays here.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 60000) return 0;
    HTThdGlobals *record = fuzz::NextRequestRecord();
    static HTLibraryConfig *config = HTLibraryConfig_new();
    record->config = config;
    int client[2], origin[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, client) != 0) return 0;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, origin) != 0) return 0;
    // Nothing drains the origin pair during the call, so a send buffer of 1 MiB is requested, well
    // above the 60000 byte input limit.
    int buffer_size = 1 << 20;
    ::setsockopt(origin[0], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    // A byte is at most 255, so pieces run from 1 to 256 bytes.
    const size_t piece = 1 + data[0] % 1024;
    // Nobody reads yet: what the socket cannot hold is dropped rather than waited for.
    for (size_t at = 1; at < size; at += piece)
        if (::send(client[1], data + at, size - at < piece ? size - at : piece, MSG_DONTWAIT) < 0) break;
    ::close(client[1]);
    HTSocket *client_socket = HTSocketQueue_get();
    client_socket->socket = client[0];
    HTSocket *origin_socket = HTSocketQueue_get();
    origin_socket->socket = origin[0];
    record->origin.socket = origin_socket;
    HTRequest *request = HTRequest_new(record);
    request->http_method = request->method = HTMethod_enum("POST");
    request->anchor = HTAnchor_findAddress("http://origin.test/f", record);
    request->input_socket = HTInputSocket_new(client_socket, record);
    struct sockaddr_in address = {};
    const int result = HTForwardUnchunked(request, "http://origin.test/f", nullptr, 504, &address, "origin.test", record);
    ::shutdown(origin[0], SHUT_WR);
    // Reading without waiting ends the loop at end of stream or when nothing is queued, so it
    // cannot hang.
    std::string sent;
    char block[65536];
    for (ssize_t n; (n = ::recv(origin[1], block, sizeof block, MSG_DONTWAIT)) > 0;) sent.append(block, static_cast<size_t>(n));
    if (result >= 0 && !sent.empty()) {
        const size_t end = sent.find("\r\n\r\n");
        if (end == std::string::npos) __builtin_trap();
        const size_t length_at = sent.find("Content-Length: ");
        // A match past the header block is body text and is ignored. The 16 skips "Content-Length:
        // ", and with no such header the body must be empty.
        const long length = length_at != std::string::npos && length_at < end ? std::atol(sent.c_str() + length_at + 16) : 0;
        // The 4 is the blank line's CRLF pairs: 45 bytes sent with the block ending at 36 leave a
        // body of 5.
        if (static_cast<long>(sent.size() - end - 4) != length) __builtin_trap();
    }
    ::close(origin[1]);
    HTSOCKET_CLOSE(client_socket, record);
    // The socket is closed through the record, and only if the pointer is still set after the
    // forwarder has run.
    if (record->origin.socket != nullptr) HTSOCKET_CLOSE(record->origin.socket, record);
    record->origin.socket = nullptr;
    return 0;
}
