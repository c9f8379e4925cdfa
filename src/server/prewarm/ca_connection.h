#pragma once
// CAConnection: a worker's persistent HTTP/1.0 connection to the proxy (or,
// in the direct mode, to one URL's own host): request composition, sending
// with one retry, and reading into the response parser.

#include <netinet/in.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "library/core/ht_defs.h"

struct HTSocket;
class CAURL;
class CAParser;

// The request text for a URL as the configuration says (service prefix,
// transparent target, stress mode); empty when it does not fit the buffer.
// random_number gives the stress-mode pick.
std::string CAComposeRequest(CAURL *url, int (*random_number)());

class CAConnection {
public:
    static constexpr int kBufferSize = 4096;
    // Connections to the proxy held by workers; changed under CAWorkerThread's mutex.
    static int connectionCount;
    explicit CAConnection(const char *peer_name);
    ~CAConnection();
    CAConnection(const CAConnection &) = delete;
    CAConnection &operator=(const CAConnection &) = delete;

    bool valid() const { return address_valid_; }
    int checkConnection();
    int composeRequest(CAURL *url);
    int sendRequest(int length);
    int readResponse(CAParser *parser);
    // 0, or -1 when no request could be sent or its answer never started (a
    // kept connection that ends without one is tried once more on a new one).
    int requestURL(CAURL *url, CAParser *parser);
    void doneWithConnection();
    // The socket is open (for tests).
    bool isOpen() const { return socket_ != nullptr; }

private:
    void closeSocket();
    HTSocket *socket_ = nullptr;
    sockaddr_in address_{};
    bool address_valid_ = false;
    std::string peer_name_;
    // When the socket last took a request, on the steady clock: the shared
    // clock ticks from the master thread, which runs late under load, so an
    // idle gap read off it can come out a second short.
    std::optional<std::chrono::steady_clock::time_point> last_use_;
    unsigned long connects_ = 0;  // sockets opened so far
    bool answered_ = false;       // the last read got a byte
    bool timed_out_ = false;      // the last read ended at the read time-out
    char *buffer_;
    HTThdGlobals *record_;
};
