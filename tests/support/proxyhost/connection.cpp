// One client connection: requests read with the input socket (unfolded,
// 8192 bytes a line), disabled methods answered 405, loads with
// HTLoadDocument, and in parse mode an HTTP/1.1 connection parked in the
// poll threads between requests. Under connection management an http load
// may stop after its request half: the request waits in the central table
// (pending.h) and a worker answers it, and goes on with the connection, once
// the origin socket is readable.

#include <strings.h>
#include <sys/time.h>

#include <cstring>
#include <string>
#include <vector>

#include "api_host.h"
#include "client_stream.h"
#include "file_requests.h"
#include "ftp_requests.h"
#include "head_deadline.h"
#include "host.h"
#include "own_pages.h"
#include "pending.h"
#include "request_framing.h"
#include "ssl_listener.h"

namespace proxyhost {
namespace {

constexpr int kLineLimit = 8192;
constexpr size_t kHeaderBlockLimit = 65536;

enum class After { KeepAlive, Close, Pending };

HTSocket *socket_of(SessionInfo *session) { return reinterpret_cast<HTSocket *>(session->state_words[0]); }
bool registered(SessionInfo *session) { return session->state_words[1] != 0; }

void answer(HTSocket *socket, int status, const char *reason, HTThdGlobals *record) {
    const std::string body = std::to_string(status) + " " + reason + "\n";
    const std::string page = "HTTP/1.0 " + std::to_string(status) + " " + reason +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
    HTSocket_write(socket, page.data(), static_cast<int>(page.size()), record);
}

// Headers of this hop only: the origin gets every other client header.
bool is_hop_by_hop(const char *line) {
    static const char *const names[] = {"Connection:", "Proxy-Connection:", "Keep-Alive:", "Proxy-Authorization:",
                                        "TE:",         "Transfer-Encoding:", "Upgrade:"};
    for (const char *name : names)
        if (strncasecmp(line, name, std::strlen(name)) == 0) return true;
    return false;
}

struct RequestHead {
    std::string line;
    std::string method;
    std::string url;
    std::string version;
    std::string host;
    bool have_host = false;
    std::string transfer_encoding;
    long content_length = -1;
    bool expects_continue = false;
    std::string block;  // the header lines forwarded to the origin
    bool close = false;
    std::vector<std::pair<std::string, std::string>> all;  // every header line, for the plug-ins
};

enum class Read { Ok, Gone, TooLong, Bad };

Read read_head(HTInputSocket *input, RequestHead &head, HTThdGlobals *record) {
    char *line = nullptr;
    // Blank lines between requests are skipped.
    for (int tries = 0; tries < 4; ++tries) {
        // The request line is never folded; reading it plainly also keeps an
        // HTTP/0.9 client, which sends nothing after it, from waiting.
        line = HTInputSocket_getLineEx(input, kLineLimit, record);
        if (line == nullptr) return Read::Gone;
        if (*line != '\0') break;
    }
    if (line == nullptr || *line == '\0') return Read::Bad;
    if (std::strlen(line) >= static_cast<size_t>(kLineLimit)) return Read::TooLong;
    head.line = line;
    if (HasBareCarriageReturn(head.line)) return Read::Bad;
    const size_t first = head.line.find(' ');
    const size_t second = first == std::string::npos ? std::string::npos : head.line.find(' ', first + 1);
    if (first == std::string::npos || first + 1 >= head.line.size()) return Read::Bad;
    head.method = head.line.substr(0, first);
    if (second == std::string::npos) {
        // A request line without a version is an HTTP/0.9 client: no headers follow.
        head.url = head.line.substr(first + 1);
        return Read::Ok;
    }
    head.url = head.line.substr(first + 1, second - first - 1);
    head.version = head.line.substr(second + 1);
    RequestFraming framing;
    for (;;) {
        char *header = HTInputSocket_getUnfoldedLineEx(input, kLineLimit, record);
        if (header == nullptr) return Read::Gone;
        if (*header == '\0') break;
        if (std::strlen(header) >= static_cast<size_t>(kLineLimit)) return Read::TooLong;
        if (HTTrace_module(HT_TRACE_request)) {
            char safe[128];
            tfprintf(stderr, "Request..... header \"%s\".\n", HTTrace_safeHeader(header, safe, sizeof safe));
        }
        const HeaderLine verdict = framing.Check(header);
        if (verdict == HeaderLine::Refuse) return Read::Bad;
        if (strncasecmp(header, "Host:", 5) == 0) {
            head.host = header + 5;
            while (!head.host.empty() && head.host[0] == ' ') head.host.erase(0, 1);
            head.have_host = true;
        }
        if (strncasecmp(header, "Expect:", 7) == 0 && strcasestr(header + 7, "100-continue") != nullptr)
            head.expects_continue = true;
        if ((strncasecmp(header, "Connection:", 11) == 0 || strncasecmp(header, "Proxy-Connection:", 17) == 0) &&
            std::strstr(header, "close") != nullptr)
            head.close = true;
        if (const char *colon = std::strchr(header, ':'); colon != nullptr) {
            const char *value = colon + 1;
            while (*value == ' ' || *value == '\t') ++value;
            head.all.emplace_back(std::string(header, static_cast<size_t>(colon - header)), value);
        }
        if (is_hop_by_hop(header) || verdict == HeaderLine::Repeat) continue;
        if (head.block.size() + std::strlen(header) > kHeaderBlockLimit) return Read::TooLong;
        head.block += header;
        head.block += "\r\n";
    }
    if (!framing.Consistent()) return Read::Bad;
    head.transfer_encoding = framing.transfer_encoding();
    head.content_length = framing.content_length();
    return Read::Ok;
}

void apply_options(HTRequest *request, HTThdGlobals *record) {
    const Options &options = TheHost().options;
    for (const auto &[name, value] : options.add_headers)
        HTClientRespHeaders_addHeader(name.c_str(), value.c_str(), record);
    if (!options.alternates.empty()) utilServerPref_createList(options.alternates.c_str(), record);
    if (options.cache_write) {
        record->request.cache_write = 1;
        record->request.request_kind = 2;
    }
    if (!options.junction.empty()) record->request.junction_path = HTMemPoolStrdup(options.junction.c_str(), record);
    (void)request;
}

// The end of a request, its answer complete: the access log line and
// whether the connection stays.
After finish_request(const Pending &flight, bool failed) {
    HTThdGlobals *record = flight.record;
    if (failed) HTLoadError(flight.request, 502, (std::string("Cannot access ") + flight.url).c_str(), record);
    const int status = flight.client->status_code != 0 ? flight.client->status_code : 502;
    AccessLog(record, flight.line, status);
    const bool keep = TheHost().options.parse && flight.client->keep_alive && !flight.client->broken;
    HTRequest_delete(flight.request, record);
    // No origin descriptor of this request stays registered for the next.
    flight.session->connection.origin_fd = 0;
    return keep ? After::KeepAlive : After::Close;
}

// After::Pending: the answer is still to come (*pending, in the record's pool).
After serve_request(SessionInfo *session, HTSocket *socket, HTThdGlobals *record, Pending **pending) {
    RequestHead head;
    int waiting = 0;
    HTInputSocket_getInputPointer(session->input, &waiting);
    const long read_before = HTInputSocket_getBytesRead(session->input);
    HeadDeadline deadline(socket->socket, TheHost().options.head_timeout_seconds);
    const Read outcome = read_head(session->input, head, record);
    if (deadline.End()) {
        // Whatever was read is cut off. A client that sent nothing of the
        // head gets no answer: it may not have asked anything yet.
        if (waiting > 0 || HTInputSocket_getBytesRead(session->input) > read_before) {
            answer(socket, 408, "Request Timeout", record);
            AccessLog(record, "(no request head in time)", 408);
        }
        return After::Close;
    }
    switch (outcome) {
        case Read::Gone: return After::Close;
        case Read::TooLong:
            answer(socket, 414, "Request-URI Too Long", record);
            AccessLog(record, "(too long)", 414);
            return After::Close;
        case Read::Bad:
            answer(socket, 400, "Bad Request", record);
            AccessLog(record, head.line, 400);
            return After::Close;
        case Read::Ok: break;
    }
    const int method = HTMethod_enum(head.method.c_str());
    if (method == 0 || HTMethod_check(method) != 0) {
        answer(socket, 405, "Method Not Allowed", record);
        AccessLog(record, head.line, 405);
        return After::Close;
    }
    if (PluginHost_active()) {
        // The host's own requests are its own, whatever the form of their URL.
        if (head.url.find("://") != std::string::npos && AddressedToHost(head.url, socket, record)) head.url = PathOf(head.url);
        PluginHost_serve(PluginRequestHead{head.method, head.url, head.version, head.all}, session, socket, record);
        return After::Close;
    }
    std::string url = head.url;
    if (!url.empty() && url[0] == '/') url = "http://" + head.host + url;
    // Never forwarded to itself: the host's own pages come from its document root.
    if (AddressedToHost(url, socket, record)) {
        url = OwnPageUrl(url, record);
        if (url.empty()) {
            answer(socket, 404, "Not Found", record);
            AccessLog(record, head.line, 404);
            return After::Close;
        }
    }
    if (!head.have_host) {
        // An HTTP/1.0 or 0.9 client may name the origin only in its URL.
        const size_t scheme = url.find("://");
        if (scheme != std::string::npos) {
            const size_t end = url.find_first_of("/?#", scheme + 3);
            std::string authority = url.substr(scheme + 3, end == std::string::npos ? std::string::npos : end - scheme - 3);
            // A user part names a login at the origin, never the origin.
            if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
            head.block = "Host: " + authority + "\r\n" + head.block;
        }
    }
    const bool http11 = head.version == "HTTP/1.1";
    session->keep_alive = head.close ? -1 : 0;
    HTRequest *request = HTRequest_new(record);
    request->method = method;
    request->http_method = method;
    ClientStream *client = ClientStream_new(socket, http11, record);
    request->output_stream = &client->stream;
    record->request.client_connection = session;
    record->request.client_http_version = head.version.rfind("HTTP/", 0) == 0 ? 1 : 0;
    const Options &options = TheHost().options;
    record->request.reverse_proxy = options.reverse_proxy ? 1 : 0;
    session->persist_mapping = options.persist_mapping ? 1 : 0;
    if (!options.timing_header.empty()) {
        auto *start = static_cast<struct timeval *>(HTMemPool_calloc(1, sizeof(struct timeval), record));
        gettimeofday(start, nullptr);
        record->request.timing_switch = 1;
        record->request.timing_header_name = HTMemPoolStrdup(options.timing_header.c_str(), record);
        record->request.timing_start = start;
    }
    request->input_socket = session->input;
    if (!head.transfer_encoding.empty())
        request->transfer_encoding = HTMemPoolStrdup(head.transfer_encoding.c_str(), record);
    request->content_length = head.content_length > 0 ? static_cast<int>(head.content_length) : 0;
    record->request.body_counter = request->content_length;
    record->request.expects_continue = head.expects_continue ? 1 : 0;
    record->request.request_line = HTMemPoolStrdup(head.line.c_str(), record);
    record->request.header_block = HTMemPoolStrdup(head.block.c_str(), record);
    record->request.header_block_length = static_cast<int>(head.block.size());
    if (IsFtpUrl(url)) PrepareFtpRequest(request, head.all, record);

    apply_options(request, record);
    request->anchor = HTAnchor_findAddress(url.c_str(), record);
    record->request.request_url = request->anchor->address;
    if (IsFileUrl(url)) PrepareFileRequest(request, head.all, record);
    else if (IsGopherUrl(url)) PrepareGatewayRequest(request, head.all, record);
    auto *flight = static_cast<Pending *>(HTMemPool_calloc(1, sizeof(Pending), record));
    *flight = Pending{session->sequence, session, socket, record, request, client,
                      HTMemPoolStrdup(head.line.c_str(), record), HTMemPoolStrdup(url.c_str(), record), -1};
    const bool managed = ConnectionManaged();
    // The response half reads plain http only; https stays on one thread.
    if (managed && strncasecmp(url.c_str(), "http:", 5) != 0) record->request.use_connection_management = 0;
    const int loaded = managed ? scm_HTLoadDocumentRequest(request, record) : HTLoadDocument(request, record);
    if (loaded == HT_UNDONE) {
        *pending = flight;
        return After::Pending;
    }
    return finish_request(*flight, loaded == 0);
}

void close_connection(SessionInfo *session, HTThdGlobals *record) {
    HTSocket *socket = socket_of(session);
    EndFtpSessions(session, record);
    if (session->saved_socket != nullptr) {
        HTSocketTable_acquireSocket(session->saved_socket->socket, record);
        CompleteSocketClose(session->saved_socket, record, 1);
        session->saved_socket = nullptr;
    }
    if (registered(session)) removeConnection(socket->socket);
    HTSOCKET_CLOSE(socket, record);
    putSession(session);
}

void dispatch_from_poll(void *argument, int timed_out);
pthread_t hand_to_pool(const HTWorkDescription &description, HTWorkFunction serve = ServeConnection);

void park(SessionInfo *session) {
    HTSocket *socket = socket_of(session);
    const int timeout = TheHost().options.keepalive_seconds;
    if (registered(session)) {
        reAddConnection(socket->socket, timeout);
        return;
    }
    session->state_words[1] = 1;
    addNewConnection(socket->socket, dispatch_from_poll, session, timeout);
}

HTWorkDescription work_for(SessionInfo *session) {
    HTWorkDescription description = {};
    description.words[0] = session;
    description.words[6] = reinterpret_cast<void *>(static_cast<long>(TheHost().server_port));
    return description;
}

// Queued when no thread is idle, so that neither the accept thread nor a poll
// thread waits; waiting only when the run queue is full.
pthread_t hand_to_pool(const HTWorkDescription &description, HTWorkFunction serve) {
    const pthread_t queued = RunOnThread(serve, &description, HT_RUN_QUEUE);
    return queued != 0 ? queued : RunOnThread(serve, &description, HT_RUN_WAIT);
}

void dispatch_from_poll(void *argument, int timed_out) {
    auto *session = static_cast<SessionInfo *>(argument);
    if (timed_out) {
        HTThdGlobals *record = lib_gettp();
        HTSocketTable_acquireSocket(socket_of(session)->socket, record);
        close_connection(session, record);
        return;
    }
    const HTWorkDescription description = work_for(session);
    if (hand_to_pool(description) == 0) {
        HTSocketTable_acquireSocket(socket_of(session)->socket, lib_gettp());
        close_connection(session, lib_gettp());
    }
}

// A request already buffered is served at once: poll would not report it.
bool request_waiting(SessionInfo *session) {
    int waiting = 0;
    HTInputSocket_getInputPointer(session->input, &waiting);
    return waiting > 0;
}

// Serves the connection's requests (a first one when serve_first, else only
// those already buffered after one that ended with after) until one is
// pending, which is returned, or the connection is parked or closed.
Pending *serve_on(SessionInfo *session, HTSocket *socket, HTThdGlobals *record, bool serve_first, After after) {
    auto more = [&] { return after == After::KeepAlive && request_waiting(session); };
    for (bool serve = serve_first || more(); serve; serve = more()) {
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
        Pending *pending = nullptr;
        after = serve_request(session, socket, record, &pending);
        if (after == After::Pending) return pending;
        HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    }
    // The worker's session ends here; the FTP sessions stay with a connection that waits.
    if (after == After::KeepAlive) ParkFtpSessions(session, record);
    HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
    record->session = &record->session_area;
    if (after == After::KeepAlive) park(session);
    else close_connection(session, record);
    if (ConnectionManaged()) ReleaseRecord(record);
    return nullptr;
}

// The response half of a pending request, then the rest of its connection.
Pending *answer(Pending *flight) {
    HTThdGlobals *record = flight->record;
    SessionInfo *session = flight->session;
    HTSocket *socket = flight->socket;
    RecordInUse use(record);
    const int result = scm_HTLoadResponse(flight->request, record);
    // As a whole load: reported failures (-16 to -14) need no more words.
    const bool failed = result != HT_LOADED && result != HT_NO_DATA && (result < HT_REPORTED_RETRY || result > HT_REPORTED);
    const After after = finish_request(*flight, failed);
    HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    return serve_on(session, socket, record, false, after);
}

void respond(HTWorkDescription *description, HTThdGlobals *);

// Answers pending requests of one connection in turn as long as their
// answers need no wait; the first that must wait goes to the central table.
void answer_from(Pending *flight) {
    while (flight != nullptr) {
        flight = answer(flight);
        if (flight != nullptr && AwaitResponse(flight, respond)) return;
    }
}

void respond(HTWorkDescription *description, HTThdGlobals *) { answer_from(ClaimResponse(description)); }

}  // namespace

void ServeConnection(HTWorkDescription *description, HTThdGlobals *own) {
    auto *session = static_cast<SessionInfo *>(description->words[0]);
    HTSocket *socket = socket_of(session);
    // Under connection management the connection's record may go on waiting
    // with a pending request after this worker has left it.
    HTThdGlobals *record = ConnectionManaged() ? TakeRecord() : own;
    Pending *pending = nullptr;
    {
        RecordInUse use(record);
        HTSocketTable_acquireSocket(socket->socket, record);
        record->config = TheHost().config;
        record->session = session;
        session->connection.server_port = TheHost().server_port;
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_SESSION, record);
        ResumeFtpSessions(session, record);
        HTSession_setClientSocket(socket, record);
        RestoreSslFacts(session, record);
        pending = serve_on(session, socket, record, true, After::Close);
    }
    if (pending != nullptr && !AwaitResponse(pending, respond)) answer_from(pending);
}

void DispatchConnection(HTSocket *socket, HTWorkFunction serve) {
    SessionInfo *session = getSession();
    if (session == nullptr) {
        ErrorLog("Host........ no free session for a new connection; closing it.\n");
        HTSOCKET_CLOSE(socket, lib_gettp());
        return;
    }
    session->state_words[0] = reinterpret_cast<long>(socket);
    session->state_words[1] = 0;
    HTInputSocket_reset(session->input, socket);
    const HTWorkDescription description = work_for(session);
    if (hand_to_pool(description, serve) == 0) {
        HTSOCKET_CLOSE(socket, lib_gettp());
        putSession(session);
    }
}

}  // namespace proxyhost
