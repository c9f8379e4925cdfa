// The host's own "http" loader: connects (directly or through SOCKS), sends
// the request line with the header block the host composed and
// "Connection: close", and copies the answer through the stream stack.

#include <netinet/tcp.h>

#include <cstring>
#include <string>

#include "host.h"

namespace proxyhost {
namespace {

// The two parts of an origin URL that load_http needs: host_port goes to the resolver, the socket,
// the Host header and the error texts, path goes into the request line.
struct Target {
    std::string host_port;
    std::string path;
};

bool split_url(const char *url, Target &target) {
    const char *scheme_end = url != nullptr ? std::strstr(url, "://") : nullptr;
    if (scheme_end == nullptr) return false;
    const char *host = scheme_end + 3;
    const char *slash = std::strchr(host, '/');
    target.host_port = slash != nullptr ? std::string(host, slash) : std::string(host);
    target.path = slash != nullptr ? slash : "/";
    if (target.host_port.find(':') == std::string::npos) target.host_port += ":80";
    return !target.host_port.empty();
}

// Takes the socket over and closes it; null is for failures before there was one. While the
// record's server preference list is set and not empty, the result is HT_RETRY and nothing is
// reported; otherwise the client gets a 504.
int connect_failed(HTRequest *request, HTSocket *socket, const std::string &what, HTThdGlobals *record) {
    if (socket != nullptr) HTSOCKET_CLOSE(socket, record);
    if (utilServerPref_isset(record) && !utilServerPref_isEmpty(record)) return HT_RETRY;
    HTLoadError(request, 504, what.c_str(), record);
    return HT_REPORTED;
}

int load_http(HTRequest *request, HTThdGlobals *record) {
    Target target;
    if (!split_url(HTAnchor_physical(request->anchor), target)) {
        request->error_code = HT_ERROR_INVALID_URL;
        HTLoadError(request, 400, "Invalid URL", record);
        return HT_REPORTED;
    }
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    // Also fills in the port, which the socket creation below reads back from the address.
    if (HTParseInet(&address, target.host_port.c_str(), record) != 0)
        return connect_failed(request, nullptr, "Cannot resolve " + target.host_port, record);
    HTSocket *socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, target.host_port.c_str(),
                                    ntohs(address.sin_port), record);
    if (socket == nullptr) return connect_failed(request, nullptr, "No socket", record);
    const int on = 1;
    HTSocket_setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on, record);
    // The read time-out covers just the connect and goes off before the result is looked at, so
    // the failure path leaves it off too.
    HTReadTimeout_on(record);
    const int connected = HTSocket_connect(&socket, reinterpret_cast<struct sockaddr *>(&address), sizeof address, record);
    HTReadTimeout_off(record);
    if (connected != 0) return connect_failed(request, socket, "Cannot connect to " + target.host_port, record);
    // http_method wins over method unless it is 0. The Host header keeps the port even when it is
    // the default, as in "Host: origin.test:80".
    std::string head = std::string(HTMethod_name(request->http_method != 0 ? request->http_method : request->method)) +
                       " " + target.path + " HTTP/1.0\r\nHost: " + target.host_port + "\r\n";
    // Appended as it stands, so the block must consist of whole lines ending in CRLF, without the
    // blank line that ends a head; that follows below.
    if (record->request.header_block != nullptr) head.append(record->request.header_block, record->request.header_block_length);
    head += "Connection: close\r\n\r\n";
    // A short write counts as a failure. This path does not go through connect_failed, so it never
    // asks for a retry.
    if (HTSocket_write(socket, head.data(), static_cast<int>(head.size()), record) != static_cast<int>(head.size())) {
        HTSOCKET_CLOSE(socket, record);
        HTLoadError(request, 502, "The origin closed the connection", record);
        return HT_REPORTED;
    }
    HTInputSocket *input = HTInputSocket_new(socket, record);
    HTStream *stack = HTStreamStack(WWW_SOURCE, request, record);
    if (stack == nullptr) stack = request->output_stream;
    record->request.origin_readable = 1;
    const int copied = HTProxyCopy(input, stack, record);
    record->request.bytes_copied = copied > 0 ? copied : 0;
    // Only a stack made here is freed here; the request's own output stream is left to the
    // request.
    if (stack != request->output_stream && stack->isa->free != nullptr) stack->isa->free(stack);
    HTSOCKET_CLOSE(socket, record);
    if (copied == 0) {
        HTLoadError(request, 502, "The origin sent an empty answer", record);
        return HT_REPORTED;
    }
    return HT_LOADED;
}

}  // namespace

HTProtocol HostHttpProtocol = {"http", load_http};

}  // namespace proxyhost
