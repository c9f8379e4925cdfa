// The worker's HTTP/1.0 exchange with the proxy.

#include "ca_connection.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ca_config.h"
#include "ca_parser.h"
#include "ca_trace.h"
#include "ca_url.h"
#include "library/core/globals.h"
#include "library/dns/inet.h"
#include "library/net/socket.h"
#include "library/time/clock.h"

namespace {

// Prefix and URL joined by exactly one "/".
std::string join_service_prefix(const std::string &prefix, const std::string &url) {
    // "/svc/" with "/a.html" drops one slash, "/svc" with "a.html" gains one, and both give
    // "/svc/a.html".
    const bool left = !prefix.empty() && prefix.back() == '/';
    const bool right = !url.empty() && url.front() == '/';
    if (left && right) return prefix + url.substr(1);
    if (!left && !right) return prefix + "/" + url;
    return prefix + url;
}

const char *stress_cache_control(int pick) {
    // The low three bits give 0 to 7 whatever the number's size: 13 & 7 is 5, which asks for
    // max-age=0. Each text carries its own line end, so the empty one leaves the header out
    // without breaking the request.
    switch (pick & 7) {
    case 0: return "Cache-Control: min-fresh=90\r\n";
    case 1: return "Cache-Control: max-stale=360\r\n";
    case 2:
    case 3: return "";
    case 4:
    case 5: return "Cache-Control: max-age=0\r\n";
    case 6: return "Cache-Control: only-if-cached\r\n";
    default: return "Cache-Control: ZRK-BUG\r\n";
    }
}

}  // namespace

int CAConnection::connectionCount = 0;

// Builds the complete request text, or returns an empty string if it would not fit a connection's
// buffer. Transparent mode takes precedence over the service prefix. The random source is a
// parameter and is called only in stress mode, so a caller can supply a fixed sequence.
std::string CAComposeRequest(CAURL *url, int (*random_number)()) {
    std::string target;
    if (ac.transparent_proxy)
        target = url->transparentStringitize();
    else if (!g_ca_service_prefix.empty())
        target = join_service_prefix(g_ca_service_prefix, url->stringitize());
    else
        target = url->stringitize();
    // The Host header falls back from the URL's own host to the configured proxy name, and then to
    // the local host name.
    std::string host = url->host();
    if (host.empty()) host = ac.proxy_name;
    if (host.empty() && HTHostName() != nullptr) host = HTHostName();
    std::string request = "GET " + target + " " + ac.http_version + "\r\n";
    request += "Accept: text/html, */*; q=0.10\r\n";
    request += "User-Agent: Mozilla/4.0 (emulation; ZRK BUG)\r\n";
    request += "Host: " + host + "\r\n";
    request += ac.stress_mode ? stress_cache_control(random_number()) : "Cache-Control: max-age=0\r\n";
    // The second line end is the blank line that closes the header section; any header added later
    // must go before it.
    request += "Connection: Keep-alive\r\n\r\n";
    // A request of exactly kBufferSize bytes is allowed, because the buffer has one extra byte for
    // the terminator.
    if (request.size() > static_cast<std::size_t>(CAConnection::kBufferSize)) return "";
    return request;
}

// The port and peer address are fixed here, so ac must be loaded before a connection is built. If
// the name cannot be parsed, address_valid_ stays false and checkConnection refuses every later
// attempt.
CAConnection::CAConnection(const char *peer_name)
    : peer_name_(peer_name != nullptr ? peer_name : ""),
      buffer_(static_cast<char *>(std::calloc(kBufferSize + 1, 1))),
      record_(lib_gettp()) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(static_cast<uint16_t>(ac.port));
    address_valid_ = !peer_name_.empty() && HTParseInet(&address_, peer_name_.c_str(), record_) == 0;
}

CAConnection::~CAConnection() {
    closeSocket();
    std::free(buffer_);
}

void CAConnection::closeSocket() {
    if (socket_ == nullptr) return;
    HTSocket_close(socket_, __FILE__, __LINE__, record_);
    socket_ = nullptr;
}

void CAConnection::doneWithConnection() {
    closeSocket();
    CATrace("Net......... cache agent closed the socket.\n");
}

// Returns 0 with a socket in place, or -1. An existing socket is accepted without testing whether
// the peer still holds it open; sendRequest and requestURL deal with one that has gone stale.
int CAConnection::checkConnection() {
    if (!address_valid_) {
        CATrace("Net......... address is not valid:  %s\n", peer_name_.c_str());
        return -1;
    }
    if (socket_ != nullptr) return 0;
    // Counts attempts, including failed ones, so that requestURL can tell whether sendRequest
    // replaced the connection.
    ++connects_;
    socket_ = HTSocket_new(AF_INET, SOCK_STREAM, 0, peer_name_.c_str(), ntohs(address_.sin_port), record_);
    if (socket_ == nullptr) {
        CATrace("Net......... could not create a new socket.\n");
        return -1;
    }
    const int on = 1;
    HTSocket_setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, record_);
    if (HTSocket_connect(&socket_, reinterpret_cast<const sockaddr *>(&address_), sizeof address_, record_) != 0) {
        // The error is read before closeSocket gives up the socket that holds it. The connect call
        // receives the address of the pointer and may change it, hence the null check.
        const int error = socket_ != nullptr ? socket_->error : errno;
        closeSocket();
        CATrace("Net......... could not connect to partner; errno=%d.\n", error);
        return -1;
    }
    return 0;
}

// Leaves the request in buffer_ for sendRequest and returns its length, with 0 meaning it was too
// long. The terminator serves the trace line and is not counted.
int CAConnection::composeRequest(CAURL *url) {
    const std::string request = CAComposeRequest(url, std::rand);
    if (request.empty()) {
        CATrace("Request..... for \"%s\" does not fit in %d bytes; not sent.\n", url->stringitize(), kBufferSize);
        return 0;
    }
    std::memcpy(buffer_, request.data(), request.size());
    buffer_[request.size()] = '\0';
    CATrace("Request..... built: %s\n", buffer_);
    return static_cast<int>(request.size());
}

// A short write counts as a failure, and the whole request goes out again from buffer_ on a new
// connection. This happens once; a second failure returns -1.
int CAConnection::sendRequest(int length) {
    int written = socket_ != nullptr ? HTSocket_write(socket_, buffer_, length, record_) : -1;
    if (written == length) return written;
    closeSocket();
    CATrace("Net......... Unable to write, retrying. . .\n");
    if (checkConnection() != 0) return -1;
    written = HTSocket_write(socket_, buffer_, length, record_);
    if (written != length) {
        CATrace("Net......... could not send request; errno=%d.\n", socket_ != nullptr ? socket_->error : errno);
        return -1;
    }
    return written;
}

// Feeds the parser until it asks to stop, the peer closes, or an error or time-out occurs, and
// returns whether the socket must be closed. The socket must be open on entry. answered_ and
// timed_out_ are cleared first because requestURL judges the outcome by them.
int CAConnection::readResponse(CAParser *parser) {
    int stop = 0, close = 0;
    answered_ = false;
    timed_out_ = false;
    while (true) {
        pollfd entry{socket_->socket, POLLIN, 0};
        // The limit applies to each wait, not to the whole response: with a read_timeout of 4, a
        // peer that sends something every 3 seconds never times out.
        const int ready = ::poll(&entry, 1, ac.read_timeout * 1000);
        if (ready == 0) {
            CATrace("Net.. Cache agent time out!\n");
            timed_out_ = true;
            // What comes late must never be read as the next URL's answer.
            close = 1;
            break;
        }
        // Cleared so that a read of 0 bytes can be told apart: errno still 0 means the peer
        // closed, anything else is an error.
        errno = 0;
        const int bytes = ready < 0 ? -1 : HTSocket_read(socket_, buffer_, kBufferSize, record_);
        if (bytes < 0 || (bytes == 0 && errno != 0)) {
            CATrace("Net.. cache agent error reading from socket; errno=%d, status=%d.\n", errno, bytes);
            close = 1;
            break;
        }
        if (bytes == 0) {
            close = 1;  // the peer ended the response by closing
            break;
        }
        answered_ = true;
        CATrace("Cache Agent read %d bytes from socket %d.\n", bytes, socket_->socket);
        buffer_[bytes] = '\0';
        parser->consume(buffer_, bytes, &stop, &close);
        if (stop != 0) {
            CATrace("Net.. stop reading the socket.\n");
            break;
        }
    }
    if (close != 0) CATrace("Net.. the socket will be closed.\n");
    return close;
}

int CAConnection::requestURL(CAURL *url, CAParser *parser) {
    const auto now = std::chrono::steady_clock::now();
    // Whole seconds are compared, so with a persist_timeout of 240 the socket is dropped from 241
    // seconds on. The time runs from the start of the previous request, on a clock that ignores
    // changes to the system time.
    if (socket_ != nullptr && last_use_.has_value() &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *last_use_).count() > ac.persist_timeout)
        closeSocket();
    last_use_ = now;
    // Taken after the idle check, so a socket just dropped there counts as a new connection and
    // gets no resend below.
    const bool kept = socket_ != nullptr;
    // If sendRequest has to reconnect, the count moves on and the resend below is skipped, so a
    // request is not sent a third time.
    const unsigned long connects_before = connects_;
    if (checkConnection() != 0) return -1;
    const int length = composeRequest(url);
    if (length == 0) return -1;
    // The reads reuse the buffer: a request that may have to go again is kept.
    const std::string request = kept ? std::string(buffer_, static_cast<std::size_t>(length)) : std::string();
    CATrace("Net......... requesting \"%s\".\n", url->stringitize());
    if (ac.debug_geturl != 0) std::fprintf(stderr, "Net......... requesting \"%s\".\n", url->stringitize());
    if (sendRequest(length) != length) return -1;
    int close = readResponse(parser);
    // A kept connection that the proxy closed while it was idle takes the request
    // without an error and ends before any byte of an answer: that is the failed
    // write seen late, and the request goes once more on a new connection.
    if (kept && connects_ == connects_before && !answered_ && !timed_out_) {
        // Without this, checkConnection would find the old socket and return 0 without connecting
        // again.
        closeSocket();
        CATrace("Net......... no answer on the kept connection, retrying. . .\n");
        if (checkConnection() != 0) return -1;
        std::memcpy(buffer_, request.data(), request.size());
        if (sendRequest(length) != length) return -1;
        close = readResponse(parser);
    }
    if (close != 0) doneWithConnection();
    // An answer that never started, other than for a time-out, is a failed request.
    return answered_ || timed_out_ ? 0 : -1;
}
