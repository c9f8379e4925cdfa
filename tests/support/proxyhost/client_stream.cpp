/*
 * Passes a response on to the socket writer while keeping the facts the host needs afterwards:
 * status code, header and body sizes, keep-alive and whether the client is lost. ClientStream_new
 * ties a record to the class table, through which the library then calls. A parsed response goes
 * through client_put_headers before its body; an unparsed one arrives as plain writes, and its
 * status is sniffed from the first bytes. Once broken is set it stays set, and later writes return
 * -1 without reaching the writer.
 */
#include "client_stream.h"

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

#include "host.h"

namespace proxyhost {
namespace {

ClientStream *self(HTStream *stream) { return reinterpret_cast<ClientStream *>(stream); }

HTWriterStream *writer_of(ClientStream *client) { return reinterpret_cast<HTWriterStream *>(client->writer); }

int send_all(ClientStream *client, const char *data, int length) {
    if (client->broken || length <= 0) return client->broken ? -1 : 0;
    // The writer's return value is not used; success is judged by its broken flag, and then the
    // full length is reported.
    client->writer->isa->write(client->writer, data, length);
    if (writer_of(client)->broken) client->broken = true;
    return client->broken ? -1 : length;
}

void sniff_status(ClientStream *client, const char *data, int length) {
    if (client->status_code != 0 || client->sniffed_length >= 64) return;
    // Up to 64 bytes are gathered over several writes, as a status line may arrive split; the
    // 72-byte buffer leaves room for the terminator.
    const int take = std::min(length, 64 - client->sniffed_length);
    std::memcpy(client->sniffed + client->sniffed_length, data, take);
    client->sniffed_length += take;
    client->sniffed[client->sniffed_length] = '\0';
    const char *space = std::strchr(client->sniffed, ' ');
    // Four characters are the space and three digits, so "HTTP/1.1 20" waits for more instead of
    // being taken as status 20.
    if (std::strncmp(client->sniffed, "HTTP/", 5) == 0 && space != nullptr && std::strlen(space) >= 4)
        client->status_code = std::atoi(space + 1);
}

int client_write(HTStream *stream, const char *data, int length) {
    ClientStream *client = self(stream);
    // After parsed headers the status is known, and body bytes must not be mistaken for a status
    // line.
    if (!client->headers_sent) sniff_status(client, data, length);
    const int result = send_all(client, data, length);
    // For an unparsed response this counts its header bytes as well, since they come through here
    // too.
    if (result > 0) client->body_length += result;
    return result;
}

int client_put_character(HTStream *stream, int character) {
    const char c = static_cast<char>(character);
    return client_write(stream, &c, 1);
}

int client_put_string(HTStream *stream, const char *text) {
    return client_write(stream, text, static_cast<int>(std::strlen(text)));
}

int client_free(HTStream *stream) {
    ClientStream *client = self(stream);
    client->writer->isa->free(client->writer);
    // Read after the free call so that a failure during it still counts; the writer's memory must
    // therefore outlive that call.
    if (writer_of(client)->broken) client->broken = true;
    return 1;
}
int client_abort(HTStream *stream) {
    ClientStream *client = self(stream);
    client->writer->isa->abort(client->writer);
    // Set whatever the writer reports, which keeps finish_request from reusing the connection.
    client->broken = true;
    return 1;
}

int client_status(HTStream *stream, int *status) {
    ClientStream *client = self(stream);
    *status = client->broken ? -1 : static_cast<int>(client->body_length > 0 ? 1 : 0);
    return *status;
}

int client_message(HTStream *stream, int message, void *argument) {
    ClientStream *client = self(stream);
    int *out = static_cast<int *>(argument);
    switch (message) {
        // An HTTP/0.9 client gets the body alone: its answers are parsed,
        // so that the header block goes to putHeaders, which sends none.
        case HT_STREAM_MSG_IDENTITY: if (out) *out = client->record->request.client_http_version > 0 ? 1 : 0; break;
        case HT_STREAM_MSG_STATUS_QUERY: if (out) *out = client->broken ? -1 : 0; break;
        case HT_STREAM_MSG_HEADER_LENGTH: if (out) *out = static_cast<int>(client->header_length); break;
        case HT_STREAM_MSG_BODY_LENGTH: if (out) *out = static_cast<int>(client->body_length); break;
        // Messages not answered above are the writer's to answer, with its result returned
        // unchanged.
        default: return client->writer->isa->catchMessage(client->writer, message, argument);
    }
    return 0;
}

// Parse mode keeps an HTTP/1.1 client whose response says its length.
bool keeps_alive(ClientStream *client) {
    HTThdGlobals *record = client->record;
    SessionInfo *session = record->request.client_connection;
    // serve_request sets keep_alive to -1 when the client asked to close. Without a Content-Length
    // the response's end would be marked by closing, so the connection cannot stay.
    if (!client->client_http11 || session == nullptr || session->keep_alive == -1) return false;
    return HTClientRespHeaders_getValue("Content-Length", record) != nullptr;
}

int client_put_headers(HTStream *stream, HTResponseStatus *status) {
    ClientStream *client = self(stream);
    HTThdGlobals *record = client->record;
    Host &host = TheHost();
    // The cookie rewrite and the Connection header must come before the writer's putHeaders, which
    // takes the header block as it then stands.
    if (!host.options.junction.empty()) HTRWC_junctionRewriteSetCookie(host.junction_cookies, record);
    if (const char *length = HTClientRespHeaders_getValue("Content-Length", record))
        record->request.response_content_length = std::atoi(length);
    client->keep_alive = keeps_alive(client);
    HTClientRespHeaders_setHeaderValue("Connection", client->keep_alive ? "keep-alive" : "close", 1, record);
    // A missing status gives 0, which finish_request logs as 502.
    client->status_code = HTClientRespHeaders_getStatus(record) != nullptr ? std::atoi(HTClientRespHeaders_getStatus(record)) : 0;
    client->headers_sent = true;
    const int result = client->writer->isa->putHeaders(client->writer, status);
    client->header_length = writer_of(client)->rawHeaderLength;
    if (writer_of(client)->broken) client->broken = true;
    // Status 101 is left out because it is itself the final answer. After a 100 or 103 the state
    // is reset, so that the next header block sets the status afresh.
    if (client->status_code >= 100 && client->status_code < 200 && client->status_code != 101) {
        // An interim answer: the final one follows with headers of its own.
        client->headers_sent = false;
        client->status_code = 0;
        return HT_PUT_HEADERS_INTERIM_CONTINUE;
    }
    return result;
    return 1;
}

// The initializers are positional, so their order must follow the fields of HTStreamClass.
const HTStreamClass kClientClass = {"ClientStream", client_free, client_abort, client_put_character, client_put_string,
                                    client_write, client_status, client_message, client_put_headers};

}  // namespace

ClientStream *ClientStream_new(HTSocket *socket, int client_http11, HTThdGlobals *record) {
    void *memory = HTMemPool_calloc(1, sizeof(ClientStream), record);
    // Constructed in memory from the record's pool, so no delete belongs to it.
    auto *client = new (memory) ClientStream;
    client->stream.isa = &kClientClass;
    client->socket = socket;
    client->record = record;
    client->client_http11 = client_http11;
    client->writer = HTWriter_newNoClose(socket, record);
    return client;
}

int ClientStream_raw(ClientStream *stream, const char *data, int length) {
    // Bypasses client_write, so neither the body count nor the sniffed status changes. The writer
    // is freed next, which makes this the stream's last output.
    const int result = send_all(stream, data, length);
    stream->writer->isa->free(stream->writer);
    return result;
}

}  // namespace proxyhost
