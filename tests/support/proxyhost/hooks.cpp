// The library hooks the host installs, its logs and the pass-through
// converter that forwards every operation and message to its sink.

#include <cstdarg>
#include <cstring>
#include <string>

#include "client_stream.h"
#include "host.h"

namespace proxyhost {
namespace {

// The text serves both the status line and the page heading. A status without a case still gets a
// valid line: 500 gives "500 Error".
const char *reason_of(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 414: return "Request-URI Too Long";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 504: return "Gateway Timeout";
        default: return "Error";
    }
}

// One pass over the input, so the & of an entity just written is not escaped again: "<a & b>"
// gives "&lt;a &amp; b&gt;". A null text gives an empty string.
std::string html_escaped(const char *text) {
    std::string out;
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        switch (*p) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += *p; break;
        }
    }
    return out;
}

// A header line a gateway asked for (a login challenge), ending in CR LF.
std::string extra_header(HTThdGlobals *record) {
    // A line with a CR or LF inside is dropped whole, since it could add headers of its own or end
    // the head early.
    const char *line = record != nullptr ? record->request.extra_response_header : nullptr;
    if (line == nullptr || std::strpbrk(line, "\r\n") != nullptr) return {};
    return std::string(line) + "\r\n";
}

// The answer reaches the client as it is: the client stream's raw path. The
// message carries the URL and origin texts, so it is escaped for the page.
int load_error(HTRequest *request, int status, const char *message, HTThdGlobals *record) {
    // Without a stream there is nowhere to write, but the caller still gets the negative status,
    // as on the other paths.
    if (request == nullptr || request->output_stream == nullptr) return -status;
    auto *client = reinterpret_cast<ClientStream *>(request->output_stream);
    // Once a head or body bytes are out, a second head would land in the middle of the answer, so
    // nothing more is written.
    if (client->headers_sent || client->body_length > 0) return -status;
    const std::string body = "<html><body><h1>" + std::to_string(status) + " " + reason_of(status) + "</h1><p>" +
                             html_escaped(message) + "</p></body></html>\n";
    // Content-Length counts the body after escaping. The extra header is empty or brings its own
    // CR LF, so the CR LF after it ends the head in both cases.
    const std::string page = "HTTP/1.0 " + std::to_string(status) + " " + reason_of(status) +
                             "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n" + extra_header(record) + "\r\n" + body;
    client->status_code = status;
    // Makes a later call for the same stream stop at the check above.
    client->headers_sent = true;
    // Keeps the connection's state in line with the "Connection: close" just put in the head.
    if (record != nullptr && record->request.client_connection != nullptr) record->request.client_connection->keep_alive = -1;
    ClientStream_raw(client, page.data(), static_cast<int>(page.size()));
    return -status;
}

int reply_304(HTRequest *request, int, HTThdGlobals *record) {
    static const char reply[] = "HTTP/1.0 304 Not Modified\r\n\r\n";
    if (request == nullptr || request->output_stream == nullptr) return -1;
    auto *client = reinterpret_cast<ClientStream *>(request->output_stream);
    client->status_code = 304;
    (void)record;
    // The size without the closing NUL is sent. A positive count from the raw write becomes 0,
    // anything else -1.
    return ClientStream_raw(client, reply, sizeof reply - 1) > 0 ? 0 : -1;
}

// The lock is the one AccessLog takes, so entries of different threads do not mix even if both
// logs share a file. No line end is added here: the format must bring it. The va_list is used up
// by the call and stays the caller's to end.
void error_log_handler(const char *format, HTThdGlobals *, va_list arguments) {
    Host &host = TheHost();
    std::lock_guard<std::mutex> lock(host.log_mutex);
    std::FILE *out = host.error_log != nullptr ? host.error_log : stderr;
    std::vfprintf(out, format, arguments);
    std::fflush(out);
}

void timer_tick() { updatetimeRep(0); }

// Read time-outs belong to the server's timer; the host's connections end
// through the poll threads' idle time-out instead.
void no_timeout(HTThdGlobals *) {}

// The stream must stay the first member: sink_of casts the HTStream pointer straight back to this
// struct.
struct PassThrough {
    HTStream stream;
    HTStream *sink;
};

HTStream *sink_of(HTStream *stream) { return reinterpret_cast<PassThrough *>(stream)->sink; }

// Frees the sink alone; the PassThrough came from the record's memory pool and is not released
// here.
int pass_free(HTStream *stream) { return sink_of(stream)->isa->free(sink_of(stream)); }
int pass_abort(HTStream *stream) { return sink_of(stream)->isa->abort(sink_of(stream)); }
int pass_put_character(HTStream *stream, int c) { return sink_of(stream)->isa->put_character(sink_of(stream), c); }
int pass_put_string(HTStream *stream, const char *text) { return sink_of(stream)->isa->put_string(sink_of(stream), text); }
int pass_write(HTStream *stream, const char *data, int length) {
    return sink_of(stream)->isa->write(sink_of(stream), data, length);
}
int pass_status(HTStream *stream, int *status) { return sink_of(stream)->isa->status(sink_of(stream), status); }
int pass_message(HTStream *stream, int message, void *argument) {
    return sink_of(stream)->isa->catchMessage(sink_of(stream), message, argument);
}
int pass_put_headers(HTStream *stream, HTResponseStatus *status) {
    return sink_of(stream)->isa->putHeaders(sink_of(stream), status);
}

// The entries are matched by position. pass_free and pass_abort have the same signature, so
// swapping them would still compile.
const HTStreamClass kPassThrough = {"PassThrough", pass_free,   pass_abort,   pass_put_character, pass_put_string,
                                    pass_write,    pass_status, pass_message, pass_put_headers};

HTStream *pass_through(HTRequest *, void *, HTAtom *, HTAtom *, HTStream *sink, HTThdGlobals *record) {
    auto *stream = static_cast<PassThrough *>(HTMemPool_calloc(1, sizeof(PassThrough), record));
    stream->stream.isa = &kPassThrough;
    stream->sink = sink;
    return &stream->stream;
}

}  // namespace

void InstallHooks() {
    HTTimer_setCallbacks(timer_tick);
    setReadTimeoutOn(no_timeout);
    setReadTimeoutOff(no_timeout);
    setClientReadTimeoutOn(no_timeout);
    setClientReadTimeoutOff(no_timeout);
    HTLoadError_setHandler(load_error);
    HTGen304Reply_setHandler(reply_304);
    HTLogError_setHandler(error_log_handler);
    HTSetConversion(HTConversions, "*/*", "www/present", pass_through, HTAtom_for("PassThrough"), 1.0f, 0, 0, nullptr);
}

void ErrorLog(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // The handler does not use its record, so null is fine here.
    error_log_handler(format, nullptr, arguments);
    va_end(arguments);
}

void AccessLog(HTThdGlobals *record, const std::string &request_line, int status) {
    Host &host = TheHost();
    // Without an access log nothing is written, whereas the error log falls back to stderr.
    if (host.access_log == nullptr) return;
    const std::string client = FetchHTClientHost(record);
    const int port = ClientPort(record);
    const std::string server = FetchHTServerAddr(record);
    // Taken after the addresses are fetched, so other threads wait just for the write and the
    // flush.
    std::lock_guard<std::mutex> lock(host.log_mutex);
    std::fprintf(host.access_log, "%s %d %s \"%s\" %d\n", client.c_str(), port, server.c_str(), request_line.c_str(),
                 status);
    std::fflush(host.access_log);
}

}  // namespace proxyhost
