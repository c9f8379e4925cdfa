#pragma once
// The stream that writes a response to the client: the host's decisions in
// front of the library's socket writer (made with HTWriter_newNoClose: the
// host closes the connection itself). It says it is a socket writer
// (identity 1), so unparsed responses pass byte for byte; its putHeaders runs
// the junction rewrite, notes the response's content length and keep-alive,
// and hands the header block to the writer. A failed write makes its status
// negative.

#include <string>

#include "host.h"
#include "weblib.h"

namespace proxyhost {

struct ClientStream {
    HTStream stream;  // first: the record is its own HTStream
    HTSocket *socket = nullptr;
    HTStream *writer = nullptr;  // the socket writer
    HTThdGlobals *record = nullptr;
    int client_http11 = 0;
    bool broken = false;
    bool headers_sent = false;
    bool keep_alive = false;   // decided when the headers went out
    int status_code = 0;       // parsed, or sniffed from the first bytes
    long header_length = 0;
    long body_length = 0;
    // The first bytes of an unparsed response (a plain buffer: the record
    // lives in the request's pool, which runs no destructors).
    char sniffed[72];
    int sniffed_length = 0;
};

ClientStream *ClientStream_new(HTSocket *socket, int client_http11, HTThdGlobals *record);
// Writes bytes that are neither headers nor body of a response (error pages).
int ClientStream_raw(ClientStream *stream, const char *data, int length);

}  // namespace proxyhost
