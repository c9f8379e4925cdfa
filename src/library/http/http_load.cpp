// HTLoadHTTP: one forwarded request on the request's thread, or its request
// and response halves under connection management; the single retry on a
// reused connection, the answers for invalid requests and empty answers, and
// what becomes of the origin connection afterwards.

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/library_config.h"
#include "library/core/static_config.h"
#include "library/core/thread_record.h"
#include "library/http/forwarder.h"
#include "library/http/record_access.h"
#include "library/http/origin_pool.h"
#include "library/http/response_end.h"
#include "library/memory/mem_pool.h"
#include "library/net/socket.h"
#include "library/net/socket_table.h"
#include "library/nls/catalog.h"
#include "library/request/request.h"
#include "library/session/input_socket.h"
#include "library/stream/copy_loops.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

using rez_library_forwarder::client_connection;
using rez_library_forwarder::origin_input;
using rez_library_forwarder::persist_mapping;
using rez_library_forwarder::pooling;

namespace {

constexpr int kProxyCatalogue = 4;

// What one load call knows about its request. It lives on the stack of that call, so under
// connection management the response half starts with an empty one and gets back just the retry
// flag, through scm_retry in the thread record.
struct Target {
    char *url = nullptr;      // the physical address
    HTURLParts parts = {};
    struct sockaddr_in address = {};
    char *host = nullptr;
    char *command = nullptr;
    int command_length = 0;
    // Nonzero while an empty answer may be met with one resend. It stays set on a reused
    // connection, which the origin may have closed while idle, and is cleared once a new
    // connection has been opened.
    int retry = 1;
    // The status for an origin that gives nothing; check_request replaces it with 400 for a
    // reverse proxy. empty_answer also picks its text by this value.
    int failure = 504;
};

// Decides whether this side does the SSL handshake. An https request that goes through an upstream
// proxy gets a plain connection, as the peer is then the proxy and not the origin.
bool secure(HTRequest *request) {
    const HTProtocol *protocol = HTAnchor_protocol(request->anchor);
    return protocol != nullptr && std::strcmp(protocol->name, "https") == 0 &&
           (request->flags & HT_REQUEST_VIA_PROXY) == 0;
}

// A request without a method set counts as GET, which makes it one without a body in send_request.
int method_of(const HTRequest *request) { return request->http_method != 0 ? request->http_method : HT_METHOD_GET; }

int open_new(Target &target, HTRequest *request, HTThdGlobals *record) {
    return secure(request) ? HTGetHTTPSConnection(&target.address, request, target.url, target.host, record)
                           : HTGetHTTPConnection(&target.address, request, target.url, target.host, record);
}

// Steps 1 to 3: the physical address parsed, the request not known bad.
int check_request(Target &target, HTRequest *request, HTThdGlobals *record) {
    target.failure = record->request.reverse_proxy ? 400 : 504;
    // dispose takes a positive count as the sign that an answer went out, so a count left by an
    // earlier request on this thread must not survive.
    record->request.bytes_copied = 0;
    const char *physical = HTAnchor_physical(request->anchor);
    if (physical != nullptr && *physical != '\0') {
        target.url = HTMemPoolStrdup(physical, record);
        // The scan gets a writable copy of its own, and target.url stays whole for the command,
        // the traces and the error texts.
        char *scan = HTMemPoolStrdup(physical, record);
        // Through an upstream proxy the host to reach is the proxy's.
        HTParse_scan(scan, &target.parts, static_cast<int>(std::strlen(scan)));
    }
    // Covers a missing or empty physical address as well as one without a host. The error is
    // written here and no connection has been touched yet, so the callers return HT_REPORTED at
    // once without going through dispose.
    if (target.url == nullptr || target.parts.host == nullptr || *target.parts.host == '\0') {
        request->error_code = HT_ERROR_INVALID_URL;
        HTForwarder_setDetailedError("proxybadurl", record);
        HTLoadError(request, 400, nlsGetString(kProxyCatalogue, 1, 811, "Proxy Error: Invalid URL.\n"), record);
        return HT_REPORTED;
    }
    if (request->bad_request) {
        request->error_code = HT_ERROR_BAD_REQUEST;
        HTForwarder_setDetailedError("badrequest", record);
        HTLoadError(request, 400, nlsGetString(kProxyCatalogue, 1, 811, "Proxy Error: bad or invalid request.\n"), record);
        return HT_REPORTED;
    }
    return 0;
}

// The end of the answer is tracked from its first byte, also when an interim
// 100 answer is read before the body goes.
void fresh_answer(HTRequest *request, HTThdGlobals *record) {
    auto *end = static_cast<HTResponseEnd *>(HTMemPool_calloc(1, sizeof(HTResponseEnd), record));
    // An answer to HEAD has no body even when its header gives a length, so the tracker has to
    // know the method to find the answer's end.
    HTResponseEnd_init(end, method_of(request) == HTMethod_enum("HEAD"));
    record->request.response_end = end;
    record->request.origin_readable = 1;
}

// Steps 4 to 7: a connection, the request and its body.
int send_request(Target &target, HTRequest *request, HTThdGlobals *record) {
    int reuse = 0;
    // On success this fills the address and host, and sets reuse if a connection to that origin is
    // already on the thread. On failure the error has been written, and its code goes straight
    // back.
    const int found = HTFindHTTPHost(request, target.url, &target.parts, &reuse, &target.address, &target.host, 1, record);
    if (found != 0) return found;
    target.retry = 1;
    const int method = method_of(request);
    // These requests can be sent again without a body from the client, so they may use a kept
    // connection and leave the retry flag set.
    const bool no_body = method == HTMethod_enum("HEAD") || method == HTMethod_enum("GET") ||
                         (request->body_marker != nullptr && request->content_length < 1);
    if (no_body) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. request has no body, p-connection will be used.\n");
    } else if (!persist_mapping(record)) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. request may have a body, p-connection will be closed soon.\n");
        // Dropping reuse is enough to get rid of a connection HTFindHTTPHost has just put on the
        // thread: open_connection closes that one before it makes its own.
        reuse = 0;
    } else if (method == HTMethod_enum("POST") || method == HTMethod_enum("PUT")) {
        // The kept connection is used, but without a second try: if it gives no answer, the result
        // goes to empty_answer and the body is not sent twice.
        target.retry = 0;
    } else {
        reuse = 0;
    }
    if (!reuse) {
        const int opened = open_new(target, request, record);
        HT_TRACE(HT_TRACE_request, "HTNor_LoadHTTP: get connection status %d\n", opened);
        if (opened != 0) return opened;
        // An empty answer on a connection opened a moment ago cannot come from an idle connection
        // gone stale, so a resend has no point.
        target.retry = 0;
    }
    // The comparison ignores case and looks at the first seven characters, so "Chunked" matches
    // too. HTForwardUnchunked gets the URL, parts and address because it sends the request itself;
    // no command is composed here on this path.
    if (request->transfer_encoding != nullptr && strncasecmp(request->transfer_encoding, "chunked", 7) == 0) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. client sent POST data with Transfer Encoding chunked\n");
        const int result = HTForwardUnchunked(request, target.url, &target.parts, target.failure, &target.address,
                                              target.host, record);
        if (result < 0) return result;
        fresh_answer(request, record);
        return 0;
    }
    // The command stays in target so that retry_once can send the same bytes again over a new
    // connection.
    target.command = HTComposeHTTPCommand(request, target.url, &target.parts, &target.command_length, 0, target.host, record);
    if (target.command == nullptr) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. could not build command\n");
        return -1;
    }
    const int sent = HTSendHTTPCommand(request, target.command, &target.retry, target.command_length, &target.address,
                                       target.host, target.url, record);
    if (sent < 0) return sent;
    fresh_answer(request, record);
    if (HTMethod_hasBody(method)) {
        const int body = HTSendHTTPData(request, record);
        // HT_LOADED means the exchange is already over. The callers then skip copy_answer and hand
        // the connection straight to dispose.
        if (body < 0 || body == HT_LOADED) return body;
    }
    return 0;
}

// Step 8: the answer into the output stream.
int copy_answer(HTRequest *request, HTThdGlobals *record) {
    // Fetched before the copy, while the field still holds the tracker that was set up for this
    // answer.
    auto *end = static_cast<HTResponseEnd *>(record->request.response_end);
    // Until the answer says otherwise, the connection closes after it.
    record->request.close_origin = 0;
    const int count = HTProxyCopy(origin_input(record), request->output_stream, record);
    // The connection is kept only if the tracker is still set and calls the answer reusable. The
    // null test has to come first, since a cleared field means that end must no longer be asked.
    if (record->request.response_end == nullptr || !HTResponseEnd_reusable(end)) record->request.close_origin = 1;
    if (count < 0) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. error sending to client\n");
        // After a failed write the stream is aborted and HT_LOADED returned, although the client
        // did not get the whole answer. With -1 the callers would resend the request or write an
        // error page into a stream that is gone.
        request->output_stream->isa->abort(request->output_stream);
        record->request.close_origin = 1;
        return HT_LOADED;
    }
    if (count > 0) {
        // A positive count is the whole success case: it is kept for dispose, and the stream is
        // finished with free.
        record->request.bytes_copied = count;
        request->output_stream->isa->free(request->output_stream);
        return HT_LOADED;
    }
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. origin server returned no data\n");
    // Nothing was written and the output stream is neither freed nor aborted, so a resend or an
    // error answer can still use it.
    return -1;
}


// Step 9: once more on a new connection when a reused one gave nothing.
int retry_once(Target &target, HTRequest *request, HTThdGlobals *record) {
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Read failed on persistent connection, retrying\n");
    // Opening also closes the stale connection, which is still on the thread at this point. If it
    // fails, open_connection has cleaned up and its code is passed on.
    const int opened = open_new(target, request, record);
    if (opened != 0) return opened;
    target.retry = 0;
    // A separate flag of 0 goes to the sender, so this send counts as the last try.
    int no_retry = 0;
    int sent = HTSendHTTPCommand(request, target.command, &no_retry, target.command_length, &target.address, target.host,
                                 target.url, record);
    // The body can go a second time only if it was kept in memory; what was read from the client
    // cannot be read again.
    if (sent >= 0 && record->request.buffered_body != nullptr) sent = HTSendHTTPData(request, record);
    if (sent < 0) {
        if (record->origin.socket != nullptr) HTOrigin_close(record);
        return sent;
    }
    // A new tracker is needed, as the one from the first try belongs to the connection that
    // failed.
    fresh_answer(request, record);
    return copy_answer(request, record);
}

// Step 10: the origin gave nothing at all.
int empty_answer(Target &target, HTRequest *request, HTThdGlobals *record) {
    std::string text;
    if (target.failure == 400) {
        char buffer[2048];
        std::snprintf(buffer, sizeof buffer,
                      nlsGetString(kProxyCatalogue, 1, 810, "Proxy Error: Remote host did not send any data - URL \"%s\".\n"),
                      target.url);
        text = buffer;
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. remote host didn't send any data\n");
        HTForwarder_setDetailedError("httpnodata", record);
    } else {
        text = std::string("Proxy Error: Proxy Server Time out - URL \"") + target.url + "\"";
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Proxy Server Time out\n");
        HTForwarder_setDetailedError("outputtimeout", record);
    }
    // Works without an open socket too: HTOrigin_close then just clears the stored address.
    HTOrigin_close(record);
    // With another host to forward to, the error is not written, so the output stream is still
    // unused when the caller tries again.
    if (record->request.rca_forward_host != nullptr && !record->request.raw_rca) return HT_RETRY;
    HTLoadError(request, target.failure, text.c_str(), record);
    return HT_REPORTED;
}

// Moves the origin connection from the thread to the client connection, so that the client's next
// request can go out on it. It needs an open socket and a client connection; dispose calls it
// after checking the descriptor and persist_mapping.
void keep_for_client(HTThdGlobals *record) {
    SessionInfo *session = client_connection(record);
    HTSocket *socket = record->origin.socket;
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Persist mapping is enabled, keep socket %d to host %s connected.\n",
             socket->socket, record->origin.text);
    if (session->saved_socket != nullptr && session->saved_socket != socket)
        CompleteSocketClose(session->saved_socket, record, 1);
    // HTFindHTTPHost puts the descriptor back into the thread's table when a later request takes
    // the connection up again.
    HTSocketTable_removeSocket(socket->socket, record);
    session->saved_socket = socket;
    session->saved_origin_socket = socket->socket;
    session->saved_origin_address = record->origin.address;
    session->saved_origin_port = record->origin.port;
    // The client connection owns the socket from here on. Were it left on the record, a later
    // HTOrigin_close on this thread would close it under its new owner.
    record->origin.socket = nullptr;
    record->request.origin_input = nullptr;
}

// Step 11: close it, leave it on the thread or the client connection, or park it.
int dispose(int result, HTThdGlobals *record, const char *close_trace) {
    HTSocket *socket = record->origin.socket;
    // Taken before the branches, since a connection without a descriptor can be neither kept nor
    // pooled.
    const bool io_error = socket == nullptr || socket->socket < 0;
    // This test comes first: an answer whose end is unclear, or a failed copy, rules out keeping
    // the connection in whatever way is configured.
    if (record->request.close_origin) {
        HT_TRACE(HT_TRACE_http, "%s", close_trace);
        HTOrigin_close(record);
    } else if (!pooling(record)) {
        if (!io_error) {
            if (persist_mapping(record)) keep_for_client(record);
            else HT_TRACE(HT_TRACE_http, "HTTP Proxy.. leaving socket %d to host %s connected\n", socket->socket,
                          record->origin.text);
            // Returns before the address is cleared. For a socket left on the thread,
            // HTFindHTTPHost compares that address and port to see whether the next request goes
            // to the same origin.
            return result;
        }
        HTOrigin_close(record);
    } else if (io_error) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. closing socket %d error in IO\n", socket != nullptr ? socket->socket : -1);
        HTOrigin_close(record);
    } else if (record->request.bytes_copied > 0) {
        if (persist_mapping(record)) {
            keep_for_client(record);
            return result;
        }
        // The port goes in as the socket address holds it, in network byte order, and
        // GetSockPoolConnection is asked with the same form. Port 80 is thus 20480 on a
        // little-endian machine. A nonzero result means the pool did not take the connection, so
        // it is closed.
        if (addConnectionToPool(record->origin.address.s_addr, static_cast<uint32_t>(record->origin.port), socket, record) != 0) {
            HTOrigin_close(record);
        } else if (record->origin.socket == socket) {
            // The pool has the connection now, so the thread lets go of it without closing the
            // descriptor.
            CompleteSocketNoClose(socket, record, 0);
        }
    } else {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. output stream broken, closing server connection\n");
        HTOrigin_close(record);
    }
    // An address left without a socket must not make the next request believe that it is still
    // connected.
    record->origin.address.s_addr = 0;
    record->origin.port = 0;
    return result;
}

int answer_and_dispose(Target &target, HTRequest *request, int result, HTThdGlobals *record, const char *close_trace) {
    // A reused connection that gave nothing gets its single resend here. Codes other than -1 and
    // HT_LOADED come from the new connection or its send, which have cleaned up after themselves,
    // so dispose is not run for them. A second -1 goes on to empty_answer.
    if (result == -1 && target.retry) {
        result = retry_once(target, request, record);
        if (result != -1 && result != HT_LOADED) return result;
    }
    if (result == -1) return empty_answer(target, request, record);
    return dispose(result, record, close_trace);
}

const char kCloseTrace[] = "HTTP Proxy.. The server said to close the connection, so do we!\n";
const char kScmCloseTrace[] = "HTTP Proxy.. The server said to close the connection, so do we - scm!\n";

}  // namespace

extern "C" {

int HTLoadHTTP(HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr || record == nullptr) return -1;
    // Split handling needs both the server's setting and this request's flag; with either one off,
    // the whole exchange runs on this thread.
    const bool managed = record->request.use_connection_management != 0;
    HT_TRACE(HT_TRACE_scm, "scm...... USE_CONNMGMT is set to %s.\n", managed ? "Yes" : "No");
    if (HTMyStaticConfig.connection_management && managed) return scm_HTLoadHTTPRequest(request, record);
    return HTNor_LoadHTTP(request, record);
}

// Runs the full exchange in one call: check, send, copy the answer, then settle the connection. A
// code other than 0 from the first two steps ends it, and HT_LOADED from the second still has to
// pass through dispose.
int HTNor_LoadHTTP(HTRequest *request, HTThdGlobals *record) {
    HT_TRACE(HT_TRACE_request, ">HTNor_HTTPLoad \n");
    Target target;
    const int checked = check_request(target, request, record);
    if (checked != 0) return checked;
    const int sent = send_request(target, request, record);
    if (sent == HT_LOADED) return dispose(HT_LOADED, record, kCloseTrace);
    if (sent != 0) return sent;
    const int result = copy_answer(request, record);
    return answer_and_dispose(target, request, result, record, kCloseTrace);
}

// The request half: everything up to the sent body; the response half runs
// when the poll threads report the origin readable.
int scm_HTLoadHTTPRequest(HTRequest *request, HTThdGlobals *record) {
    HT_TRACE(HT_TRACE_scm, "scm_HTTPLoadRequest in\n");
    Target target;
    const int checked = check_request(target, request, record);
    if (checked != 0) return checked;
    const int sent = send_request(target, request, record);
    if (sent == HT_LOADED) return dispose(HT_LOADED, record, kScmCloseTrace);
    if (sent != 0) return sent;
    // target ends with this call, so the retry flag has to travel in the thread record to the
    // response half.
    record->request.scm_retry = target.retry;
    record->request.response_pending = 1;
    SessionInfo *session = client_connection(record);
    HT_TRACE(HT_TRACE_scm, "scm...... put req handler with socket %d and seq %lu back to scm central table.\n",
             record->origin.socket != nullptr ? record->origin.socket->socket : -1,
             session != nullptr ? session->sequence : 0UL);
    // Tells the caller that the request is under way but not finished; the connection stays on the
    // thread record for the response half.
    return HT_UNDONE;
}

int scm_HTLoadHTTPResponse(HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr || record == nullptr) return -1;
    Target target;
    target.failure = record->request.reverse_proxy ? 400 : 504;
    target.retry = record->request.scm_retry;
    // The request half normally leaves a tracker behind, and a new one is made just when none is
    // there, so that what an interim answer has already told it is not lost.
    if (record->request.response_end == nullptr) fresh_answer(request, record);
    int result = copy_answer(request, record);
    if (result == -1 && target.retry) {
        // Cleared before the resend, so a later run of this half cannot start another one.
        record->request.scm_retry = 0;
        record->request.response_pending = 0;
        // The target of the request half is gone, so URL, parts, address and command are worked
        // out again from the request.
        const int checked = check_request(target, request, record);
        if (checked != 0) return checked;
        int reuse = 0;
        // The pool is not asked this time. The lookup is for the address and host alone, since
        // retry_once opens a new connection in any case.
        const int found = HTFindHTTPHost(request, target.url, &target.parts, &reuse, &target.address, &target.host, 0, record);
        if (found != 0) return found;
        target.command = HTComposeHTTPCommand(request, target.url, &target.parts, &target.command_length, 0, target.host, record);
        // A command that could not be built counts as no answer, and -1 leads on to empty_answer.
        result = target.command != nullptr ? retry_once(target, request, record) : -1;
        target.retry = 0;
        if (result != -1 && result != HT_LOADED) return result;
    }
    record->request.response_pending = 0;
    if (result == -1) {
        // Without a resend check_request has not run here, and the error text needs the URL.
        if (target.url == nullptr) target.url = HTMemPoolStrdup(HTAnchor_physical(request->anchor), record);
        return empty_answer(target, request, record);
    }
    return dispose(result, record, kScmCloseTrace);
}

}  // extern "C"
