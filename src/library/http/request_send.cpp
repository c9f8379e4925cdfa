// The request the forwarder sends: the request line, the server's header
// block, the body from the server's buffer or the client connection, the
// wait for an interim 100 answer, and a chunked client body sent with its
// length.

#include <errno.h>
#include <strings.h>

#include <algorithm>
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
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/net/socket.h"
#include "library/nls/catalog.h"
#include "library/request/request.h"
#include "library/request/server_pref.h"
#include "library/rules/pattern.h"
#include "library/session/input_socket.h"
#include "library/stream/copy_loops.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

using rez_library_forwarder::origin_input;

namespace {

// Composes a request, sends it to the origin held in record->origin and then relays the client's
// body. On the plain path HTComposeHTTPCommand builds the text, HTSendHTTPCommand writes it, and
// HTSendHTTPData follows with the body, first letting HTGet100Response see whether the origin has
// already spoken. HTForwardUnchunked does the whole job for a chunked body: it gathers the pieces
// in a ChunkIn chain, composes the command with the total, sends it and flushes the chain. Failure
// paths leave errno in request->error_code, which the error texts print, so it must be set before
// those texts are built.
constexpr int kProxyCatalogue = 4;
// Most characters kept of a chunk size line; the array that holds them has one more byte for the
// terminator.
constexpr int kSizeField = 35;

int failure_status(const HTThdGlobals *record) { return record->request.reverse_proxy ? 400 : 504; }

// True when another server can still be tried. HTSendHTTPCommand then returns without loading an
// error page.
bool retry_elsewhere(HTThdGlobals *record) {
    return record->request.rca_forward_host != nullptr ||
           (utilServerPref_registered(record) && !utilServerPref_isEmpty(record));
}

// The catalogue text is itself the format, so a translation must keep one %s for the URL followed
// by one %d for the error. Text beyond 2047 characters is cut by snprintf.
std::string fill(int number, const char *fallback, const char *url, int error) {
    char text[2048];
    std::snprintf(text, sizeof text, nlsGetString(kProxyCatalogue, 1, number, fallback), url, error);
    return text;
}

const char *const kNoForward = "Proxy Error: Host connected but unable to forward request \"%s\", please retry, errno:  %d\n";

// A URL's user part names a login at the origin, never the origin itself.
const char *without_user_part(const char *host) {
    if (host == nullptr) return "";
    // The last '@' counts, so "user:p@ss@host:80" gives "host:80". Text without '@' comes back
    // whole, and a null host has become "" above.
    const char *at = std::strrchr(host, '@');
    return at != nullptr ? at + 1 : host;
}

// Gives "" in place of null, so callers can search or print the result directly.
const char *physical_url(HTRequest *request) {
    const char *url = HTAnchor_physical(request->anchor);
    return url != nullptr ? url : "";
}

// Returns the full length, or a negative value on failure; how much went out before a failure is
// not told. A length of 0 returns 0 without touching the socket.
int write_all(HTSocket *socket, const char *data, int length, HTThdGlobals *record) {
    int done = 0;
    while (done < length) {
        const int sent = HTSocket_write(socket, data + done, length - done, record);
        // A write of 0 bytes is turned into -1. Without that the loop would not advance, and
        // callers testing for a negative value would miss the failure.
        if (sent <= 0) return sent < 0 ? sent : -1;
        done += sent;
    }
    return done;
}

// Decides whether CR LF follows the body: a POST whose physical URL matches one of the configured
// patterns. Without a configuration the answer is no.
bool appends_crlf(HTRequest *request, HTThdGlobals *record) {
    if (request->http_method != HTMethod_enum("POST") || record->config == nullptr) return false;
    HTList *cursor = record->config->post_crlf_patterns;
    while (auto *pattern = static_cast<HTPattern *>(HTList_nextObjectF(&cursor)))
        if (HTPattern_url_match(pattern, nullptr, physical_url(request), record) != nullptr) return true;
    return false;
}

// Up to max bytes of the client's body, always through the input socket's
// buffer: a pipelined next request stays there for the client connection.
int read_client(HTInputSocket *input, char *buffer, int max, HTThdGlobals *record) {
    int waiting = 0;
    HTInputSocket_getInputPointer(input, &waiting);
    // Bytes already in the buffer are served first, and the connection is read when none wait. The
    // read position goes back to the start of the buffer because the refill begins there.
    if (waiting <= 0) {
        input->read_position = input->buffer;
        HTClientReadTimeout_on(record);
        const int count = level35read(input, HT_INPUT_BUFFER_SIZE, record);
        HTClientReadTimeout_off(record);
        // Set even when the read fails, so the buffer then counts as empty and old bytes are not
        // served again.
        input->end_of_data = input->buffer + (count > 0 ? count : 0);
        *input->end_of_data = '\0';
        if (count <= 0) return count;
        waiting = count;
    }
    // With 500 bytes waiting and a max of 200, 200 are copied and 300 stay for the next call. A
    // caller that passes no more than the rest of its body therefore leaves the next request
    // untouched.
    const int take = std::min(waiting, max);
    std::memcpy(buffer, input->read_position, static_cast<size_t>(take));
    input->read_position += take;
    return take;
}

// Common end for a client that stops sending or times out. The origin connection is closed because
// it may have received part of a body that will not be completed. The index serves the trace
// alone.
int client_read_failed(HTRequest *request, HTThdGlobals *record, const char *buffer, int index) {
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. read failed or timedout, buf = 0x%p, i = %d.\n",
             static_cast<const void *>(buffer), index);
    request->error_code = errno;
    const char *text = nlsGetString(kProxyCatalogue, 1, 325, "Proxy Error: Client side read Timeout.\n");
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. unable to forward body - error %d\n", request->error_code);
    HTOrigin_close(record);
    HTForwarder_setDetailedError("httpnoforward", record);
    HTLoadError(request, 408, text, record);
    return HT_REPORTED;
}

// Common end when the body cannot reach the origin. The message prints request->error_code, so the
// caller stores errno there first; the connection is closed because the origin may hold half a
// request.
int forward_failed(HTRequest *request, int status, HTThdGlobals *record) {
    HTOrigin_close(record);
    HTForwarder_setDetailedError("httpnoforward", record);
    HTLoadError(request, status, fill(809, kNoForward, physical_url(request), request->error_code).c_str(), record);
    return HT_REPORTED;
}

}  // namespace

extern "C" {

// Returns a pool copy of the request text, with its byte count in *length when that pointer is
// given. The parts argument is not used.
char *HTComposeHTTPCommand(HTRequest *request, const char *url, HTURLParts *, int *length, long body_length,
                           const char *host, HTThdGlobals *record) {
    std::string command;
    // In this form the header block goes out as it stands, followed by the empty line: no request
    // line, Host or Content-Length is added, and url and body_length have no effect.
    if (record->request.raw_rca) {
        if (record->request.header_block != nullptr)
            command.append(record->request.header_block, static_cast<size_t>(record->request.header_block_length));
        command += "\r\n";
        HT_TRACE(HT_TRACE_http, "HTTP RCA Proxy.. Tx: %s\n", command.c_str());
    } else {
        const char *physical = url != nullptr ? url : physical_url(request);
        const char *after_scheme = std::strstr(physical, "://");
        const char *path = after_scheme != nullptr ? std::strchr(after_scheme + 3, '/') : nullptr;
        std::string target = path != nullptr ? path : "";
        if (const size_t hash = target.find('#'); hash != std::string::npos && (request->flags & HT_REQUEST_VIA_PROXY) == 0)
            target.erase(hash);
        const int method = request->http_method != 0 ? request->http_method : HT_METHOD_GET;
        const char *name = HTMethod_name(method);
        const bool bare = name != nullptr && (std::strcmp(name, "OPTIONS") == 0 || std::strcmp(name, "TRACE") == 0);
        const bool via_proxy = (request->flags & HT_REQUEST_VIA_PROXY) != 0;
        if (via_proxy && !target.empty()) target.erase(0, 1);
        else if (bare && (target.empty() || target == "/")) target = target.empty() ? "*" : target;
        else if (target.empty()) target = "/";
        if (bare && !via_proxy && path == nullptr) target = "*";
        command = std::string(name != nullptr ? name : "GET") + " " + target + " " +
                  (request->http10 ? "HTTP/1.0" : "HTTP/1.1") + "\r\n";
        // A deferred Host is written here from the host passed in, directly after the request
        // line. In the other case this function adds none.
        if (utilServerPref_isHostDeferred(record)) {
            HT_TRACE(HT_TRACE_http, "HTComposeHTTPCommand..... Deferred HOST header comp (%s)\n", host != nullptr ? host : "");
            command += std::string("Host: ") + without_user_part(host) + "\r\n";
        }
        if (record->request.header_block != nullptr) {
            // Copied by its stored length. The next field or the empty line is joined on directly,
            // so the block must end with its own CR LF.
            command.append(record->request.header_block, static_cast<size_t>(record->request.header_block_length));
            HT_TRACE(HT_TRACE_http, "Using....... HTProxyHeaders: %s\n", record->request.header_block);
        }
        // HTForwardUnchunked passes the size of the gathered body here, because the origin
        // receives it without chunk framing. A value of 0 adds no field.
        if (body_length != 0) {
            command += "Content-Length: " + std::to_string(body_length) + "\r\n";
            HT_TRACE(HT_TRACE_http, "RClientChunk adding Content-Length %ld header.\n", body_length);
        }
        command += "\r\n";
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Tx: %s\n", command.c_str());
    }
    // The string dies at the return, so the caller gets a copy whose life is that of the record's
    // pool.
    char *text = HTMemPoolStrdup_len(command.data(), command.size(), record);
    if (text == nullptr) out_of_memory("HTTPSEND " __FILE__, "HTComposeHTTPCommand", __LINE__, command.size());
    if (length != nullptr) *length = static_cast<int>(command.size());
    return text;
}

// A non-zero *retry permits one reconnect, and it is cleared once the new connection is open.
// Returns the bytes sent, the non-zero result of a failed reconnect, or HT_REPORTED.
int HTSendHTTPCommand(HTRequest *request, const char *command, int *retry, int length, struct sockaddr_in *address,
                      const char *host, const char *url, HTThdGlobals *record) {
    int sent = record->origin.socket != nullptr ? write_all(record->origin.socket, command, length, record) : -1;
    if (sent < 0 && retry != nullptr && *retry) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Send failed on persistent connection, retrying\n");
        const HTProtocol *protocol = HTAnchor_protocol(request->anchor);
        // TLS to the origin applies when the anchor's protocol is https and no further proxy is in
        // between; through a proxy the plain connection is opened.
        const bool secure = protocol != nullptr && std::strcmp(protocol->name, "https") == 0 &&
                            (request->flags & HT_REQUEST_VIA_PROXY) == 0;
        const int opened = secure ? HTGetHTTPSConnection(address, request, url, host, record)
                                  : HTGetHTTPConnection(address, request, url, host, record);
        if (opened != 0) return opened;
        *retry = 0;
        // The command is sent again from its first byte, since the new connection has seen nothing
        // of it.
        sent = write_all(record->origin.socket, command, length, record);
    }
    if (sent >= 0) return sent;
    request->error_code = errno;
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. unable to send command - error %d.\n", request->error_code);
    record->origin.address.s_addr = 0;
    record->origin.port = 0;
    HTForwarder_setDetailedError("httpnosend", record);
    // The client has been told nothing at this point, so another server can still answer the
    // request. Without an alternative the error page is loaded below.
    if (retry_elsewhere(record)) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. failed to send HTTP command, try alternate server.\n");
        return HT_REPORTED;
    }
    const std::string text = fill(808, "Proxy Error: Host connected but unable to send request \"%s\", please retry, errno:  %d\n",
                                  url, request->error_code);
    HTLoadError(request, failure_status(record), text.c_str(), record);
    return HT_REPORTED;
}

// Returns 0 when the body should be sent and -1 when the origin has already given another answer.
// Pass a non-zero wait to poll first, or 0 when the caller has just found the socket readable.
int HTGet100Response(HTRequest *request, int wait, HTThdGlobals *record) {
    HTSocket *socket = record->origin.socket;
    if (socket == nullptr || socket->socket < 0) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Invalid socket to receive 100 response \n");
        return 0;
    }
    if (wait) {
        const int ready = HTSocket_isready(socket, 2000);
        if (ready < 0) {
            // A failing wait is taken as silence: the body goes, and the
            // origin's answer (or its close) is read afterwards.
            request->error_code = errno;
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. select error from origin server\n");
            return 0;
        }
        // Silence is no error: a server may ignore the expectation, so the body is sent without
        // the interim answer.
        if (ready == 0) {
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. No response from server while waiting for 100 continue.\n");
            return 0;
        }
    } else {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. no need to poll socket again.\n");
    }
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Got a response from server while waiting for 100 continue.\n");
    // The client waits for the interim answer before it sends the body: it
    // must not stay in the writer's buffer.
    HTStream *output = request->output_stream;
    if (output != nullptr && output->isa->catchMessage != nullptr)
        output->isa->catchMessage(output, HT_STREAM_MSG_NO_BUFFER, nullptr);
    // The answer, whatever its status, is copied towards the client here, before the status is
    // looked at.
    const int copied = HTProxyCopy100Response(request, origin_input(record), request->output_stream, record);
    if (copied <= 0) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. origin server returned no data\n");
        return 0;
    }
    if (record->request.response_status_code == 100) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Got the 100 response from the origin server, continuing\n");
        record->request.origin_readable = 1;
        return 0;
    }
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Got response %d from the origin server when waitin for continue\n",
             record->request.response_status_code);
    // The body is not read on this path, so what follows on the client connection may be body
    // bytes and not a new request. keep_alive is set to -1 on the client's session, or on the
    // record's own session when there is no client_connection.
    if (SessionInfo *session = record->request.client_connection) session->keep_alive = -1;
    else if (record->session != nullptr) record->session->keep_alive = -1;
    return -1;
}

// Looks for an early answer, then sends the server's buffered body if there is one, otherwise the
// body from the client connection. Returns 0 when there is no body, HT_LOADED when the origin has
// already answered, HT_REPORTED after a failure, and otherwise the size of the last write.
int HTSendHTTPData(HTRequest *request, HTThdGlobals *record) {
    HTInputSocket *client = request->input_socket;
    const long length = request->content_length;
    int answered = 0;
    if (record->request.expects_continue) {
        answered = HTGet100Response(request, 1, record);
    } else if (HTMyStaticConfig.early_answer_watch && length > 0 && client != nullptr && record->origin.socket != nullptr) {
        HT_TRACE(HT_TRACE_http, "pooling 100-continue is eanbled, select(c/s) sockets=%d.\n", record->origin.socket->socket);
        // A timeout of 0 looks without waiting, so a quiet origin does not delay the body.
        // HTGet100Response is then called with wait 0, as the socket is known to be readable.
        if (HTSocket_isready(record->origin.socket, 0) > 0) {
            HT_TRACE(HT_TRACE_http, "Server sends us data, it should be 100 continue.\n");
            answered = HTGet100Response(request, 0, record);
        }
    }
    // The final answer has already gone to the output stream, so the stream is ended here and the
    // body is left unsent.
    if (answered == -1) {
        if (request->output_stream != nullptr && request->output_stream->isa->free != nullptr)
            request->output_stream->isa->free(request->output_stream);
        return HT_LOADED;
    }
    if (record->request.buffered_body != nullptr) {
        // Copied so that the optional CR LF can be joined on and everything leaves through one
        // write_all. The length comes from the buffer, not from content_length.
        std::string body(static_cast<const char *>(record->request.buffered_body),
                         static_cast<size_t>(record->request.buffered_body_length));
        if (appends_crlf(request, record)) {
            HT_TRACE(HT_TRACE_http, "Adding CRLF. due to appendCRLFtoPost directive.\n");
            body += "\r\n";
        }
        const int sent = write_all(record->origin.socket, body.data(), static_cast<int>(body.size()), record);
        if (sent >= 0) {
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. sent %d bytes request data\n", sent);
            return sent;
        }
        request->error_code = errno;
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. unable to forward body, error %d\n", request->error_code);
        return forward_failed(request, failure_status(record), record);
    }
    // The limit is 10485760 bytes (10 MiB) without a configuration, and 0 means no limit. A body
    // of exactly the limit passes: with 1000, a length of 1000 is sent and 1001 is refused below.
    const long limit = record->config != nullptr ? record->config->request_body_limit : 10485760;
    if (client != nullptr && length > 0 && (limit == 0 || limit >= length)) {
        char buffer[16384];
        long remaining = length;
        int last = 0;
        const bool crlf = appends_crlf(request, record);
        while (remaining > 0) {
            // Two bytes of the buffer stay free for the CR LF. A 20000-byte body can go as 16382
            // bytes and then 3618, the last block growing to 3620 when CR LF is added. Capping the
            // read at the remaining count keeps a pipelined request out of the body.
            const int count = read_client(client, buffer, static_cast<int>(std::min<long>(remaining, sizeof buffer - 2)), record);
            // A count of 0 is a failure too, because the loop runs while body bytes are still
            // owed. The timeout flag is tested even when bytes have arrived.
            if (count <= 0 || record->request.request_timed_out)
                return client_read_failed(request, record, buffer, static_cast<int>(length - remaining));
            remaining -= count;
            // Counts client bytes alone; the added CR LF is not part of it.
            record->request.body_counter -= count;
            int block = count;
            if (remaining == 0 && crlf) {
                buffer[block++] = '\r';
                buffer[block++] = '\n';
            }
            last = write_all(record->origin.socket, buffer, block, record);
            if (last < 0) {
                request->error_code = errno;
                HT_TRACE(HT_TRACE_http, "HTTP Proxy.. unable to forward body - error %d\n", request->error_code);
                return forward_failed(request, failure_status(record), record);
            }
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. sent %d bytes data\n", last);
        }
        // The size of the last block, not of the whole body. Callers can rely on it being
        // non-negative for success.
        return last;
    }
    // Reached when the length exceeds the limit. Nothing has been read from the client here, and
    // the origin, which may be waiting for the body, is closed.
    if (client != nullptr && length > 0) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. unable to forward body - limit is reached.\n");
        return forward_failed(request, failure_status(record), record);
    }
    return 0;
}

// Gives the chain a fresh current buffer, or returns 0 and leaves it unchanged. The old current
// buffer must have been appended first, since its pointer is overwritten. The limit is tested
// against total, which buffer_chunk raises before it calls.
int ChunkIn_alloc_new(ChunkIn *buffer, int size, HTThdGlobals *record) {
    if (buffer->total >= HT_CHUNK_TOTAL_LIMIT) {
        HT_TRACE(HT_TRACE_http, "RClientChunk Giving up on trying to find content-length [limit %d bytes]\n",
                 HT_CHUNK_TOTAL_LIMIT);
        return 0;
    }
    char *memory = static_cast<char *>(HTMemPoolAlloc(static_cast<size_t>(size), record));
    if (memory == nullptr) {
        HT_TRACE(HT_TRACE_http, "RClientChunk not able to allocate %d-byte buffer.\n", size);
        return 0;
    }
    HT_TRACE(HT_TRACE_http, "RClientChunk allocated %d-byte buffer.\n", size);
    buffer->current = memory;
    buffer->used = 0;
    buffer->capacity = size;
    return 1;
}

// Moves the current buffer to the end of the chain without copying: the block takes over the
// pointer and the used length. Afterwards there is no current buffer, so a second call does
// nothing.
void ChunkIn_append_buf(ChunkIn *buffer, HTThdGlobals *record) {
    if (buffer->current == nullptr) return;
    HT_TRACE(HT_TRACE_http, "RClientChunk Buffer full, appending to chain.\n");
    auto *block = static_cast<ChunkInBlock *>(HTMemPool_calloc(1, sizeof(ChunkInBlock), record));
    block->length = buffer->used;
    block->data = buffer->current;
    if (buffer->last != nullptr) buffer->last->next = block;
    else buffer->first = block;
    buffer->last = block;
    buffer->current = nullptr;
    buffer->used = 0;
    buffer->capacity = 0;
}

// Sends the blocks in the order they arrived and stops at the first failure. The chain is
// forgotten in either case, so it cannot be flushed twice. Returns the last write's result, or 0
// for an empty chain.
int ChunkIn_flush(ChunkIn *buffer, HTThdGlobals *record) {
    HT_TRACE(HT_TRACE_http, "RClientChunk sending unchunked content.\n");
    if (buffer->current != nullptr) {
        HT_TRACE(HT_TRACE_http, "RClientChunk appending its temp-buf.\n");
        ChunkIn_append_buf(buffer, record);
    }
    int result = 0;
    for (ChunkInBlock *block = buffer->first; block != nullptr; block = block->next) {
        HT_TRACE(HT_TRACE_http, "RClientChunk sending %d-byte block.\n", block->length);
        result = write_all(record->origin.socket, block->data, block->length, record);
        if (result < 0) break;
    }
    HT_TRACE(HT_TRACE_http, "RClientChunk freeing buffers\n");
    ChunkIn_free_bufs(buffer);
    return result;
}

// Pool memory goes with the request; only the chain is forgotten.
void ChunkIn_free_bufs(ChunkIn *buffer) {
    buffer->first = nullptr;
    buffer->last = nullptr;
    buffer->current = nullptr;
    buffer->used = 0;
    buffer->capacity = 0;
}

}  // extern "C"

namespace {

enum class Skip { Found, End };

// Consumes input up to and including the next LF. The trace text is a format and must take one
// integer.
Skip skip_to_lf(HTInputSocket *input, const char *trace) {
    for (;;) {
        const int c = HTInputSocket_getCharacter(input);
        if (c < 0) return Skip::End;
        if (c == '\n') return Skip::Found;
        HT_TRACE_AT(HT_TRACE_http, HT_TRACE_HIGH, trace, c);
    }
}

// The bytes of one chunk into the buffer; false when the client failed.
bool buffer_chunk(HTInputSocket *input, ChunkIn *chunks, long size, int *gave_up, HTThdGlobals *record) {
    // Two failures are kept apart: false means the client stopped sending, while true with
    // *gave_up set means that no buffer could be had.
    char block[16384];
    while (size > 0) {
        const int n = read_client(input, block, static_cast<int>(std::min<long>(size, sizeof block)), record);
        if (n <= 0) return false;
        size -= n;
        // Added before any allocation, so the limit in ChunkIn_alloc_new sees the bytes about to
        // be stored.
        chunks->total += n;
        if (chunks->current != nullptr && chunks->capacity - chunks->used >= n) {
            HT_TRACE(HT_TRACE_http, "RClientChunk  buffering %d bytes.\n", n);
        } else {
            // A piece is not split between buffers. With 100 bytes of room and 300 to store, the
            // current buffer joins the chain partly filled and all 300 go into a new one.
            if (chunks->current != nullptr) {
                HT_TRACE(HT_TRACE_http, "RClientChunk  not enough room, need a new buffer.\n");
                ChunkIn_append_buf(chunks, record);
            }
            // The larger of the two sizes, so that a piece bigger than the standard buffer still
            // fits whole.
            if (!ChunkIn_alloc_new(chunks, std::max(n, HT_CHUNK_BUFFER), record)) {
                *gave_up = 1;
                return true;
            }
            HT_TRACE(HT_TRACE_http, "RClientChunk buffering %d bytes.\n", n);
        }
        std::memcpy(chunks->current + chunks->used, block, static_cast<size_t>(n));
        chunks->used += n;
        if (chunks->used >= HT_CHUNK_BUFFER) ChunkIn_append_buf(chunks, record);
    }
    return true;
}

// Trailer fields end at the empty line; they are read and dropped.
bool skip_trailers(HTInputSocket *input) {
    // Counts the characters since the last LF; an LF with none before it is the empty line that
    // ends the trailers.
    int in_line = 0;
    for (;;) {
        const int c = HTInputSocket_getCharacter(input);
        if (c < 0) return false;
        if (c == '\n') {
            if (in_line == 0) return true;
            in_line = 0;
            continue;
        }
        ++in_line;
    }
}

}  // namespace

extern "C" {

// Reads the whole body before contacting the origin, since Content-Length must precede it. Bad
// framing, an exceeded limit or a lack of buffers returns -1 with nothing sent and no error page
// loaded; a failing client is reported through client_read_failed.
int HTForwardUnchunked(HTRequest *request, const char *url, HTURLParts *parts, int failure, struct sockaddr_in *address,
                       const char *host, HTThdGlobals *record) {
    HT_TRACE(HT_TRACE_http, "RClientChunk unchunking body of POST request.\n");
    HTInputSocket *input = request->input_socket;
    ChunkIn chunks = {};
    const long limit = record->config != nullptr ? record->config->request_body_limit : 10485760;
    for (;;) {
        char field[kSizeField + 1] = {};
        int used = 0;
        int terminator = -1;
        HTClientReadTimeout_on(record);
        // Stores at most 35 characters, leaving the zero at the end of field intact. If no
        // terminator has come by then, terminator stays -1 and the line is refused.
        while (used <= kSizeField - 1) {
            const int c = HTInputSocket_getCharacter(input);
            if (c < 0 || record->request.request_timed_out) {
                HTClientReadTimeout_off(record);
                record->origin.address.s_addr = 0;
                record->origin.port = 0;
                return client_read_failed(request, record, field, used);
            }
            // A space or ';' starts an extension. "1a;x=1" leaves "1a" in field, and the rest is
            // skipped up to the LF further down.
            if (c == '\n' || c == ' ' || c == ';' || c == 0) {
                terminator = c;
                break;
            }
            field[used++] = static_cast<char>(c);
        }
        HTClientReadTimeout_off(record);
        if (terminator < 0 || terminator == 0) {
            HT_TRACE(HT_TRACE_http, "RClientChunk protocol error, chunk size not terminated with CRLF.\n");
            if (HTTrace_module(HT_TRACE_rchunk)) {
                for (int i = 0; i < used; ++i) {
                    const unsigned char c = static_cast<unsigned char>(field[i]);
                    if (c != '\r' && c != '\n' && (c < 48 || c > 127)) field[i] = 'x';
                }
                tfprintf(stderr, "RClientChunk dumping chunk size buffer %s.\n", field);
            }
            return -1;
        }
        // When the LF itself ended the field the line is already consumed, and skipping again
        // would eat into the chunk's data.
        if (terminator != '\n' &&
            skip_to_lf(input, "RClientChunk skipped (hex) char %d looking for LF terminating extension.\n") == Skip::End) {
            HT_TRACE(HT_TRACE_http, "RClientChunk protocol error, extension not terminated with CRLF.\n");
            return -1;
        }
        unsigned long long size = 0;
        bool overflow = false;
        int digits = 0;
        for (int i = 0; i < used; ++i) {
            const char c = field[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else break;
            ++digits;
            // Tested before the multiplication: 0x8000000 times 16 is 0x80000000, already above
            // the maximum of 0x7fffffff. The flag must be remembered, because 35 digits can wrap
            // even the 64-bit value back to a small one.
            if (size > (0x7fffffffULL >> 4)) overflow = true;
            size = size * 16 + static_cast<unsigned>(digit);
        }
        if (overflow || size > 0x7fffffffULL) {
            HT_TRACE(HT_TRACE_http, "RClientChunk chunk size overflow error.\n");
            return -1;
        }
        // A size line without a hexadecimal digit ("x") is not a size of 0.
        if (size == 0 && (digits == 0 || (chunks.total == 0 && field[0] != '0'))) {
            HT_TRACE(HT_TRACE_http, "RClientChunk protocol violation, not a valid chunk size.\n");
            return -1;
        }
        if (size == 0) {
            HT_TRACE(HT_TRACE_http, "RClientChunk chunk size=%d, message done!!.\n", 0);
            // The trailers are consumed as well, so the input stands at the start of whatever the
            // client sends next.
            if (!skip_trailers(input)) return client_read_failed(request, record, field, used);
            break;
        }
        HT_TRACE(HT_TRACE_http, "RClientChunk chunk size=%d.\n", static_cast<int>(size));
        // Checked against the announced size, before the data is read. With a limit of 1000 and
        // 600 bytes gathered, a chunk of 400 passes and one of 401 is refused.
        if (limit != 0 && static_cast<unsigned long long>(limit) < chunks.total + size) {
            HT_TRACE(HT_TRACE_http, "RClientChunk The request body size exceed the limit %u.\n", static_cast<unsigned>(limit));
            return -1;
        }
        int gave_up = 0;
        if (!buffer_chunk(input, &chunks, static_cast<long>(size), &gave_up, record))
            return client_read_failed(request, record, field, used);
        if (gave_up) {
            HT_TRACE(HT_TRACE_http, "RClientChunk not unchunking as we've given up.\n");
            return -1;
        }
        // The line end after the data belongs to the framing; left unread, it would be taken for
        // the next size line.
        if (skip_to_lf(input, "RClientChunk skipped (hex) char %d looking for LF terminating chunk.\n") == Skip::End)
            return client_read_failed(request, record, field, used);
    }
    if (appends_crlf(request, record)) {
        HT_TRACE(HT_TRACE_http, "Adding CRLF. due to appendCRLFtoPost directive.\n");
        // A buffer that was just filled has already been chained, so current may be null here;
        // appending then does nothing and a new buffer is made.
        if (chunks.current == nullptr || chunks.capacity - chunks.used < 2) {
            ChunkIn_append_buf(&chunks, record);
            const int total = chunks.total;
            // ChunkIn_alloc_new refuses once total has reached its limit, so total is put aside
            // for the call. It is restored without the two bytes, so Content-Length does not count
            // the CR LF.
            chunks.total = 0;  // the two bytes are no body limit matter
            const int made = ChunkIn_alloc_new(&chunks, HT_CHUNK_BUFFER, record);
            chunks.total = total;
            if (!made) {
                HT_TRACE(HT_TRACE_http, "RClientChunk  ChunkIn_alloc_new failure.\n");
                return -1;
            }
        }
        chunks.current[chunks.used++] = '\r';
        chunks.current[chunks.used++] = '\n';
    }
    const int method = request->http_method != 0 ? request->http_method : HT_METHOD_GET;
    const bool has_body = HTMethod_hasBody(method) != 0;
    int length = 0;
    // For a method without a body the length passed is 0, and the gathered bytes are dropped after
    // the command is sent.
    char *command = HTComposeHTTPCommand(request, url, parts, &length, has_body ? chunks.total : 0, host, record);
    if (command == nullptr) {
        HT_TRACE(HT_TRACE_http, "RClientChunk could not build command\n");
        return -1;
    }
    // A reconnect is possible at this stage because the body is still complete in the chain. Once
    // ChunkIn_flush has begun, a failure is final.
    int retry = 1;
    const int sent = HTSendHTTPCommand(request, command, &retry, length, address, host, url, record);
    if (sent < 0 || !has_body) return sent;
    const int flushed = ChunkIn_flush(&chunks, record);
    if (flushed >= 0) return flushed;
    request->error_code = errno;
    HT_TRACE(HT_TRACE_http, "RClientChunk unable to forward body - error %d\n", request->error_code);
    record->origin.address.s_addr = 0;
    record->origin.port = 0;
    return forward_failed(request, failure, record);
}

}  // extern "C"
