// The socket writer: buffered sends to the client connection, the header
// block, the stream messages and the optional paranoia checks.

#include "library/stream/socket_writer.h"

#include <arpa/inet.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/http/ssl_plugin.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/net/connection_texts.h"
#include "library/net/socket.h"
#include "library/stream/copy_loops.h"
#include "library/stream/response_status.h"
#include "library/stream/set_cookie.h"
#include "library/trace/trace.h"

namespace {

// Sends a response to the client socket through a stream object that gathers small writes in a
// fixed buffer and passes larger ones straight on. Callers reach its functions through a class
// table, and outgoing data ends in send_once, either directly or by way of flush. The functions
// share the buffer cursor, the byte count and the broken flag; once that flag is set, flush
// discards buffered bytes and writer_write fails. The header block is written before the body,
// because writing it restarts the counters that later report header and body length. Freeing the
// stream comes last, as it sends what is still buffered before the socket may be closed.
HTWriterStream *self(HTStream *stream) { return reinterpret_cast<HTWriterStream *>(stream); }

bool paranoid(const HTThdGlobals *record) {
    return record != nullptr && record->config != nullptr && record->config->paranoia_checks != 0;
}

// The request's own connection wins over the thread's session. The result can be null, so callers
// test it.
SessionInfo *client_connection(HTThdGlobals *record) {
    return record->request.client_connection != nullptr ? record->request.client_connection : record->session;
}

// Gives an empty string instead of null, because the result is printed with %s in the error log.
const char *request_line(HTThdGlobals *record) {
    return record->request.request_line != nullptr ? record->request.request_line : "";
}

void close_socket(HTWriterStream *writer) {
    if (writer->socket == nullptr) return;
    HT_TRACE(HT_TRACE_tcp, "HTWriter.... closing the socket.\n");
    HTSOCKET_CLOSE(writer->socket, writer->thread);
    // Clearing the pointer makes a second close do nothing and lets send_once and paranoia_check
    // see that the socket is gone.
    writer->socket = nullptr;
}

// A descriptor reused by another connection, or a socket that now talks to
// another peer, must never get this response.
void paranoia_check(HTWriterStream *writer) {
    HTThdGlobals *record = writer->thread;
    if (writer->socket == nullptr || !paranoid(record)) return;
    bool failed = false;
    // The descriptor number noted when the stream was made must still be the one in the socket
    // object.
    if (writer->socket->socket != writer->socketAtCreation) {
        HTLog_errorReflector("PANIC! Socket mismatch: %d != %d (request: \"%s\", thread %lx).\n", record,
                             writer->socket->socket, writer->socketAtCreation, request_line(record),
                             static_cast<unsigned long>(record->thread_id));
        failed = true;
    }
    struct sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    SessionInfo *session = client_connection(record);
    // The address test is skipped, not failed, when there is no session or the peer name can't be
    // read.
    if (session != nullptr &&
        HTSocket_getpeername(writer->socket, reinterpret_cast<struct sockaddr *>(&peer), &length) == 0) {
        const int compared = std::memcmp(&peer, &session->client_address, sizeof peer);
        if (compared != 0) {
            char seen[INET_ADDRSTRLEN] = "";
            char recorded[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &peer.sin_addr, seen, sizeof seen);
            inet_ntop(AF_INET, &session->client_address.sin_addr, recorded, sizeof recorded);
            HTLog_errorReflector(
                "PANIC! Socket address mismatch: %s:%u != %s:%u (request: \"%s\", thread %lx, c=%d).\n", record, seen,
                static_cast<unsigned>(ntohs(peer.sin_port)), recorded,
                static_cast<unsigned>(ntohs(session->client_address.sin_port)), request_line(record),
                static_cast<unsigned long>(record->thread_id), compared < 0 ? -1 : 1);
            failed = true;
        }
    }
    if (!failed) return;
    std::fprintf(stderr, "HTWriter closing connection abnormally - error detected (check errorlog; thread was %lx).\n",
                 static_cast<unsigned long>(record->thread_id));
    // A socket the stream must not close is left open, but the broken flag set below stops further
    // sends in either case.
    if (!writer->noClose) {
        HTSOCKET_CLOSE(writer->socket, record);
        writer->socket = nullptr;
    }
    writer->broken = 1;
}

// After a request time-out the write and put functions drop their output until a purge message
// arrives. The purge empties the buffer of the old response, after which new output is let
// through.
bool suppressed(const HTWriterStream *writer) {
    return writer->thread->request.request_timed_out != 0 && writer->purged == 0;
}

// One send between the client read time-out hooks; negative marks the
// stream broken.
int send_once(HTWriterStream *writer, const char *data, int length) {
    // A missing socket counts as a failed send; lastWrite keeps its earlier value, since nothing
    // was tried.
    if (writer->socket == nullptr) return -1;
    HTClientReadTimeout_on(writer->thread);
    const int sent = level3write(writer->socket, data, length, writer->thread);
    HTClientReadTimeout_off(writer->thread);
    writer->lastWrite = sent;
    return sent;
}

// Repeats the send until the whole buffer is out: of 1000 bytes with 600 taken first, the second
// round offers the remaining 400. The check at the start can set the broken flag, and then nothing
// is sent.
void flush(HTWriterStream *writer) {
    paranoia_check(writer);
    const int total = static_cast<int>(writer->cursor - writer->buffer);
    int done = 0;
    while (!writer->broken && done < total) {
        const int sent = send_once(writer, writer->buffer + done, total - done);
        HT_TRACE(HT_TRACE_tcp, "HTWriter.... sent %d of %d bytes.\n", sent, total - done);
        if (sent < 0) {
            HT_TRACE(HT_TRACE_tcp, "HTWrite..... Error on write(); returned %d.\n", sent);
            writer->broken = 1;
            break;
        }
        done += sent;
    }
    // The buffer is emptied even after an error. Unsent bytes are lost, but callers that flush to
    // make room can rely on getting it.
    writer->cursor = writer->buffer;
}

char *buffer_end(HTWriterStream *writer) { return writer->buffer + HT_WRITER_BUFFER_SIZE; }

// Returns the length when the data was only buffered, 1 when it was sent, 0 when it was suppressed
// or empty, and -1 on a broken stream. Callers can therefore rely on the sign, but not on a
// positive result as a byte count.
int writer_write(HTStream *stream, const char *data, int length) {
    HTWriterStream *writer = self(stream);
    if (suppressed(writer)) {
        HT_TRACE(HT_TRACE_tcp, "Writer...... connection has timed out ... exit without sending anything.\n");
        return 0;
    }
    paranoia_check(writer);
    if (writer->broken) {
        HT_TRACE(HT_TRACE_tcp, "Writer...... connection is broken ... exit without sending anything.\n");
        return -1;
    }
    if (length <= 0) return 0;
    // Counted once on entry, so neither the buffering path nor the split below may count these
    // bytes again.
    writer->byteCount += length;
    // Data that would fill the buffer exactly is not stored here but takes the sending path below.
    if (writer->buffering == 1 && writer->cursor + length < buffer_end(writer)) {
        std::memcpy(writer->cursor, data, static_cast<size_t>(length));
        writer->cursor += length;
        return length;
    }
    const int buffered = static_cast<int>(writer->cursor - writer->buffer);
    const int rest_of_packet = HT_WRITER_PACKET - buffered;
    // Fills the first send up to one full packet when the new data would still leave more than a
    // packet. With a packet of 1000, 200 bytes buffered and 2500 arriving, 800 are copied, 1000
    // are flushed and the last 1700 go out directly.
    if (writer->started == 0 && buffered > 0 && buffered < HT_WRITER_PACKET && length - rest_of_packet > HT_WRITER_PACKET &&
        buffer_end(writer) - writer->cursor >= rest_of_packet) {
        std::memcpy(writer->cursor, data, static_cast<size_t>(rest_of_packet));
        writer->cursor += rest_of_packet;
        data += rest_of_packet;
        length -= rest_of_packet;
        writer->started = 1;
        flush(writer);
    }
    writer->started = 1;
    // Older buffered bytes must leave before the direct send, or the client would get them out of
    // order. After the top-up above the buffer is already empty.
    if (writer->cursor > writer->buffer) flush(writer);
    while (!writer->broken && length > 0) {
        const int sent = send_once(writer, data, length);
        if (sent < 0) {
            HT_TRACE(HT_TRACE_tcp, "HTWriter_write: Error on socket output stream!!!\n");
            writer->broken = 1;
            break;
        }
        data += sent;
        length -= sent;
    }
    return writer->broken ? -1 : 1;
}

int writer_put_character(HTStream *stream, int character) {
    HTWriterStream *writer = self(stream);
    if (suppressed(writer)) return 0;
    writer->byteCount += 1;
    paranoia_check(writer);
    // flush resets the cursor even on a broken stream, so the store below stays inside the buffer.
    if (writer->cursor >= buffer_end(writer)) flush(writer);
    *writer->cursor++ = static_cast<char>(character);
    if (writer->buffering == 0) flush(writer);
    return 1;
}

int writer_put_string(HTStream *stream, const char *text) {
    HTWriterStream *writer = self(stream);
    if (suppressed(writer) || text == nullptr) return 0;
    paranoia_check(writer);
    const int length = static_cast<int>(std::strlen(text));
    // Text longer than the buffer can't be copied into it, so it is handed to writer_write, which
    // also does the counting.
    if (length > HT_WRITER_BUFFER_SIZE) return writer_write(stream, text, length);
    // Text of exactly the buffer size still fits after this flush. It leaves the cursor at the
    // end, where the next put flushes before storing.
    if (writer->cursor + length >= buffer_end(writer)) flush(writer);
    std::memcpy(writer->cursor, text, static_cast<size_t>(length));
    writer->cursor += length;
    writer->byteCount += length;
    if (writer->buffering == 0) flush(writer);
    return 1;
}

// Reports the result of the last socket send, not of the last write: buffered data leaves it
// unchanged, and it is 0 before the first send.
int writer_status(HTStream *stream, int *out) {
    HTWriterStream *writer = self(stream);
    if (out != nullptr) *out = writer->lastWrite;
    return writer->lastWrite;
}

void common_cleanup(HTWriterStream *writer) {
    writer->cleanups += 1;
    paranoia_check(writer);
    // Runs after the final flush; wiping any earlier would send zeros in place of the response.
    if (writer->noStore == 1) {
        HT_TRACE(HT_TRACE_tcp, "HTWriter.... wiping its buffer.\n");
        std::memset(writer->buffer, 0, sizeof writer->buffer);
    }
}

int writer_free(HTStream *stream) {
    HTWriterStream *writer = self(stream);
    // The class table lists this function twice, so it may be reached again; the flag makes a
    // second call harmless. The stream's memory came from the record's pool and is not released
    // here.
    if (writer->freed == 1) {
        HT_TRACE(HT_TRACE_tcp, "HTWriter.... the stream is already freed.\n");
        return 0;
    }
    writer->freed = 1;
    paranoia_check(writer);
    flush(writer);
    if (!writer->noClose) close_socket(writer);
    common_cleanup(writer);
    const int count = writer->byteCount;
    // Moves the count to where the body length message reads it, so the length can still be asked
    // for after the free.
    if (count != 0) {
        writer->rawBodyLength = count;
        writer->byteCount = 0;
    }
    return count;
}

// Bypasses the buffer, so the interim answer goes out at once. A null version gives "HTTP/1.1 100
// continue" and two line ends, 25 bytes.
void send_continue(HTWriterStream *writer, const char *version) {
    if (writer->broken) return;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%s %s", version != nullptr ? version : "HTTP/1.1",
                                     "100 continue\r\n\r\n");
    // snprintf returns the length it needed, so a version too long for the line is caught here and
    // no cut-off answer is sent.
    if (length <= 0 || length >= static_cast<int>(sizeof line)) return;
    const int sent = send_once(writer, line, length);
    if (sent < 0) HT_TRACE(HT_TRACE_tcp, "HTWrite..... Error on send100 msg; returned %d.\n", sent);
}

void close_client(HTWriterStream *writer) {
    if (writer->socket == nullptr || writer->socket->socket < 1) return;
    // The secure session ends first, so the peer sees its close alert.
    if (writer->socket->ssl != nullptr) HTTROkit_secureSocClose(writer->socket, writer->thread);
    // Ends the traffic in both directions but leaves the descriptor open and the pointer set;
    // closing remains the job of close_socket.
    HTSocket_shutdown(writer->socket, SHUT_RDWR);
}

int writer_message(HTStream *stream, int message, void *argument) {
    HTWriterStream *writer = self(stream);
    // What the argument points to depends on the message: an int to fill for the queries, a
    // version string for the continue message. It may be read through this pointer only in the
    // query cases.
    int *out = static_cast<int *>(argument);
    switch (message) {
        case HT_STREAM_MSG_IDENTITY:
            if (out != nullptr) *out = 1;
            break;
        case HT_STREAM_MSG_PURGE: {
            // Lifts the suppression that follows a request time-out.
            writer->purged = 1;
            const unsigned count = static_cast<unsigned>(writer->cursor - writer->buffer);
            if (count > 0) HT_TRACE(HT_TRACE_tcp, "HTWriter.... purged %u bytes.\n", count);
            else HT_TRACE(HT_TRACE_tcp, "HTWriter.... no buffered content to purge.\n");
            writer->cursor = writer->buffer;
            break;
        }
        case HT_STREAM_MSG_NO_STORE:
            writer->noStore = 1;
            HT_TRACE(HT_TRACE_tcp, "HTWriter.... caught a no-store message.\n");
            break;
        case HT_STREAM_MSG_NO_STORE_QUERY:
            if (out != nullptr) *out = writer->noStore;
            break;
        case HT_STREAM_MSG_NO_BUFFER:
            // Bytes already buffered are not sent here; they leave with the next put, write or
            // flush.
            writer->buffering = 0;
            HT_TRACE(HT_TRACE_tcp, "HTWriter.... caught a dont buffer message.\n");
            break;
        case HT_STREAM_MSG_CONTINUE: send_continue(writer, static_cast<const char *>(argument)); break;
        case HT_STREAM_MSG_HEADER_LENGTH:
            if (out != nullptr) *out = writer->rawHeaderLength;
            break;
        case HT_STREAM_MSG_BODY_LENGTH:
            if (out != nullptr) *out = writer->rawBodyLength;
            break;
        case HT_STREAM_MSG_CLOSE_CLIENT: close_client(writer); break;
        case HT_STREAM_MSG_STATUS_QUERY:
            // Written only when the stream is broken, so the caller has to set a starting value of
            // its own.
            if (out != nullptr && writer->broken) *out = -1;
            break;
        default: HT_TRACE(HT_TRACE_tcp, "HTWriter.... caught a unknown message: %d.\n", message); break;
    }
    return 0;
}

void put_piece(HTStream *stream, const char *text) {
    if (text == nullptr) return;
    if (std::strlen(text) > HT_WRITER_BUFFER_SIZE) {
        writer_write(stream, text, static_cast<int>(std::strlen(text)));
        return;
    }
    writer_put_string(stream, text);
}

void set_timing_header(HTThdGlobals *record) {
    const char *name = record->request.timing_header_name;
    if (name == nullptr || *name == '\0') return;
    struct timeval start = {};
    // Without a recorded start the start stays zero, and the elapsed time is then counted from the
    // epoch.
    if (record->request.timing_start != nullptr) start = *static_cast<const struct timeval *>(record->request.timing_start);
    struct timeval now = {};
    gettimeofday(&now, nullptr);
    const long elapsed = (now.tv_sec - start.tv_sec) * 1000000L + (now.tv_usec - start.tv_usec);
    char value[96];
    // The microseconds are padded to six digits so that they join the seconds as one number. A
    // start of 1000 s and 250 us with an end of 1002 s and 100 us gives "t=1000000250 D=1999850".
    std::snprintf(value, sizeof value, "t=%ld%06ld D=%ld", static_cast<long>(start.tv_sec),
                  static_cast<long>(start.tv_usec), elapsed);
    HTClientRespHeaders_setHeaderValue(name, value, 1, record);
    HT_TRACE(HT_TRACE_tcp, "Updated..... %s response header \n", name);
}

int writer_put_headers(HTStream *stream, HTResponseStatus *status) {
    HTWriterStream *writer = self(stream);
    HTThdGlobals *record = writer->thread;
    // Restarted here so that byteCount first measures the header block alone.
    writer->byteCount = 0;
    writer->rawHeaderLength = 0;
    writer->rawBodyLength = 0;
    if (record->request.client_http_version <= 0) {
        HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_LOW, "Dont........ send headers to HTTP/0.9 clients.\n");
        return 1;
    }
    // Every change to the headers comes before the lines are written below. The cookie rewrite
    // follows the merge, so cookies added by plug-ins are already among the header lines.
    if (record->request.timing_switch) set_timing_header(record);
    if (record->client_resp_headers.pluginHeaders != nullptr) HTStreamStackStatus_mergeHeaders(record);
    HTRWC_SetCookieDomain(record);
    const int buffering = writer->buffering;
    // Buffering is forced on so that the block is gathered even after a no-buffer message;
    // otherwise each line would be flushed on its own. The earlier setting is put back afterwards.
    writer->buffering = 1;
    if (status != nullptr) {
        put_piece(stream, status->statusLine);
        HTList *cursor = status->headers;
        while (auto *line = static_cast<const char *>(HTList_nextObjectF(&cursor))) {
            HT_TRACE_AT(HT_TRACE_tcp, HT_TRACE_HIGH, "Writer...... sending header\"%s\".\n", line);
            put_piece(stream, line);
        }
    }
    // The empty line that ends the header block is written even when no status was passed.
    put_piece(stream, "\r\n");
    writer->buffering = buffering;
    if (record->request.flush_after_headers) flush(writer);
    // A 17-byte "HTTP/1.1 200 OK" line, a 19-byte "Content-Length: 5" line and the 2-byte empty
    // line give 38. The count then starts again at zero for the body.
    writer->rawHeaderLength = writer->byteCount;
    writer->byteCount = 0;
    return 1;
}

// The entries are positional and must stay in the order of the HTStreamClass members.
const HTStreamClass kSocketWriter = {"SocketWriter", writer_free,   writer_free,    writer_put_character,
                                     writer_put_string, writer_write, writer_status, writer_message,
                                     writer_put_headers};

HTStream *make_writer(HTSocket *socket, int no_close, HTThdGlobals *record) {
    // The zeroed memory gives the flags and counters their starting values; only fields that need
    // something else are set below.
    auto *writer = static_cast<HTWriterStream *>(HTMemPool_calloc(1, sizeof(HTWriterStream), record));
    if (writer == nullptr) return nullptr;
    writer->isa = &kSocketWriter;
    writer->socket = socket;
    writer->cursor = writer->buffer;
    writer->noClose = no_close;
    writer->buffering = 1;
    writer->thread = record;
    writer->socketAtCreation = socket != nullptr ? socket->socket : -1;
    if (paranoid(record)) {
        // The client address is compared only when the checks are on, so the host is fetched only
        // then, and before the address is read.
        FetchHTClientHost(record);
        if (SessionInfo *session = client_connection(record))
            std::memcpy(writer->peerAddress, &session->client_address, sizeof writer->peerAddress);
    }
    // Can already find a mismatch, in which case the caller gets a stream that is marked broken.
    paranoia_check(writer);
    HT_TRACE_AT(HT_TRACE_stack, HT_TRACE_MEDIUM, "Writer...... stream created.\n");
    return reinterpret_cast<HTStream *>(writer);
}

}  // namespace

extern "C" {

HTStream *HTWriter_new(HTSocket *socket, HTThdGlobals *record) { return make_writer(socket, 0, record); }
// For a socket that must outlive the stream: freeing still flushes, but leaves the socket open.
HTStream *HTWriter_newNoClose(HTSocket *socket, HTThdGlobals *record) { return make_writer(socket, 1, record); }

// The stream's sends all pass through here by way of send_once, which treats a negative result as
// an error.
int level3write(HTSocket *socket, const char *data, int length, HTThdGlobals *record) {
    return HTSocket_writemsg(socket, data, length, record);
}

}  // extern "C"
