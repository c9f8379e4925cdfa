#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "admin/components/socklib/sock.h"
#include "admin/web/thread_pool.h"
#include "admin/web/web_server.h"
#include "rez/script_interfaces.h"
#include "rez/services/script_thread_calls.h"
#include "runtime/threads/managed_thread.h"
#include "runtime/threads/pevent.h"
#include "runtime/threads/timing.h"

namespace {

constexpr char kServeEvent[] = "WebServeEvent-Private";
constexpr int kReadChunk = 16384;

bool StillListening(SOCK* sock) {
    int listening = 0;
    socklen_t size = sizeof listening;
    return sock != nullptr && sock->fd >= 0 &&
           getsockopt(sock->fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0;
}

long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// One accepted connection, served start to end by one pool thread.
class WebConnection {
public:
    WebConnection(WebListen* listener, SOCK* sock)
        : listener_(listener),
          core_(listener->GetCore()),
          sock_(sock),
          calls_(pWEB->scriptCalls),
          abandon_(calls_ != nullptr ? calls_->NewLatch() : nullptr) {}
    // A pool thread may end its connection while the plug-in shuts down: the
    // host's service, kept here, outlives the plug-in's globals.
    ~WebConnection() {
        sockDestroy(sock_);
        if (abandon_ != nullptr) calls_->DeleteLatch(abandon_);
    }
    static void WorkThread(void* connection);
    void SignalStop() {
        stop_.store(true);
        if (sock_ != nullptr) (void)sockShutdown(sock_, SHUT_RDWR);
        // a call waiting for the script thread ends now: the worker answers and goes
        if (abandon_ != nullptr) abandon_->Set();
    }
    bool Stopping() const { return stop_.load(); }
    std::list<WebConnection*>::iterator place;  // in the listener's list, under its lock

private:
    void Serve();
    void ServeUrl(WebSession* session, std::string url, const std::string& body, int status_code = 0);
    void ServeEvent(WebSession* session, const std::string& url, const std::string& target, const std::string& body,
                    int status_code);
    void ServeErrorPage(WebSession* session, int code);
    bool VisitScriptThread(const std::shared_ptr<EventCall>& call);
    void SendText(WebSession* session, std::u16string text, const std::string& type, bool rewrite, int status_code);
    void SendData(const std::string& body, const std::string& type, int status_code);
    void SendRaw(const std::string& bytes);
    void SendHeadAndBody(const std::string& head, const std::string& body);
    void SendLimitPage(int code);

    WebListen* listener_;
    WebCore* core_;
    SOCK* sock_;
    std::atomic<bool> stop_{false};
    ScriptThreadCalls* calls_;
    ScriptThreadLatch* abandon_;  // raised when the port closes
    bool inErrorPage_ = false;
};

// ---- listener ----

WebListen::WebListen(WebCore* core, int ssl, int port) : core_(core), ssl_(ssl), port_(port) {
    settings_ = web::ReadSettings([](const char* name) { return std::getenv(name); },
                                  [](const std::string& line) { pWEB->logError("WebListen::start() - %s\n", line.c_str()); });
    stopped_ = pevent_create();
    in_addr_t local = 0;
    if (sockPackageGetLocalAddress(&local) == 0) local = htonl(INADDR_LOOPBACK);
    address_ = local;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = local;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    SOCK* sock = nullptr;
    if (!ssl) {
        sock = sockCreate(AF_INET, SOCK_STREAM, 0);
    } else if (core->GetSessionForSSL() == nullptr) {
        pWEB->logError("WebListen::start() - cannot listen for ssl without session\n");
    } else {
        sock = sockCreateSSL(core->GetSessionForSSL(), AF_INET, SOCK_STREAM, 0);
    }
    if (sock == nullptr) {
        pWEB->logError("WebListen::start() - failed to create socket (%ld,%s)\n", static_cast<long>(port),
                       ssl ? "SSL" : "non-SSL");
        return;
    }
    // Every response ends with our close, so the port's old connections wait
    // out their TIME_WAIT here; they must not keep a restarted server off it.
    const int reuse = 1;
    (void)sockSetOpt(sock, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    if (!sockBind(sock, &address)) {
        pWEB->logError("WebListen::start() - failed to bind to port %ld; error %ld\n", static_cast<long>(port),
                       static_cast<long>(sockGetLastError(sock)));
        sockDestroy(sock);
        return;
    }
    if (!sockListen(sock, 128)) {
        pWEB->logError("WebListen::start() - bound to %ld but failed to listen; error %ld\n", static_cast<long>(port),
                       static_cast<long>(sockGetLastError(sock)));
        sockDestroy(sock);
        return;
    }
    socket_ = sock;
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (int i = 0; i < 4; ++i)
        if (pthread_create_managed(&AcceptThread, this) != -1) ++acceptThreads_;
    if (acceptThreads_ == 0) {
        sockDestroy(socket_);
        socket_ = nullptr;
    }
}

void WebListen::AcceptThread(void* argument) {
    auto* self = static_cast<WebListen*>(argument);
    // A connection beyond the bound is not accepted: it waits in the listen
    // backlog, where it costs no thread, until a served one ends.
    while (self->ReservePlace()) {
        sockaddr_in peer{};
        // The handshake of a secure port runs on the worker: a silent client
        // then holds a worker, never one of the four accept threads.
        SOCK* accepted = sockAcceptWithoutHandshake(self->socket_, &peer);
        // this thread's own errno: the listening record's last error is shared
        // by all four accept threads
        const int failure = accepted == nullptr ? errno : 0;
        const bool stopping = self->stopping_.load() != 0;
        if (accepted == nullptr || stopping) self->ReleasePlace();
        if (accepted != nullptr && stopping) {
            sockDestroy(accepted);
            break;
        }
        if (accepted != nullptr) {
            auto* connection = new WebConnection(self, accepted);
            {
                std::lock_guard<std::recursive_mutex> guard(self->lock_);
                --self->accepting_;  // the place passes to the connection
                self->connections_.push_front(connection);
                connection->place = self->connections_.begin();
            }
            // Handed over outside the lock, which the other accept threads
            // and every ending connection take: the connection is in the
            // list already, so its worker always finds it there.
            if (!Thread_Create(&WebConnection::WorkThread, connection)) {
                self->OnConnectionClose(connection);
                delete connection;  // closes it: better than a connection nobody serves
            }
            continue;
        }
        if (self->stopping_.load()) break;
        // A listening socket that no longer listens (shut down, closed, gone) can
        // never accept again: the thread ends, as every other one will.
        if (!StillListening(self->socket_)) break;
        // Out of descriptors: give the workers time to close some. Any other
        // failure (a client that gave up, a failed handshake) is the client's.
        (void)millisleep(failure == EMFILE || failure == ENFILE ? 100 : 5);
    }
    std::lock_guard<std::recursive_mutex> guard(self->lock_);
    if (--self->acceptThreads_ == 0) {
        sockDestroy(self->socket_);
        self->socket_ = nullptr;
        pevent_set(static_cast<pevent_t>(self->stopped_));
    }
}

WebListen::~WebListen() {
    // The last accept thread to end lets go of the socket under the lock: one
    // that ends on its own (its socket broke) may be doing so right now.
    bool listening = false;
    unsigned threads = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        listening = socket_ != nullptr;
        threads = acceptThreads_;
    }
    if (listening) {
        stopping_.store(1);
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            room_.notify_all();  // accept threads waiting for a place end
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = address_;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        for (unsigned i = 0; i < threads; ++i) {
            SOCK* wake = sockCreate(AF_INET, SOCK_STREAM, 0);
            if (wake == nullptr) continue;
            (void)sockConnect(wake, &address);
            sockDestroy(wake);
        }
        (void)pevent_wait(static_cast<pevent_t>(stopped_));
    }
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        for (WebConnection* connection : connections_) connection->SignalStop();
    }
    while (ConnectionCount() != 0) (void)millisleep(50);
    pevent_destroy(static_cast<pevent_t>(stopped_));
}

void WebListen::OnConnectionClose(WebConnection* connection) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    connections_.erase(connection->place);
    room_.notify_one();
}

bool WebListen::ReservePlace() {
    std::unique_lock<std::recursive_mutex> guard(lock_);
    room_.wait(guard, [this] {
        return stopping_.load() != 0 || connections_.size() + accepting_ < settings_.maxConnections;
    });
    if (stopping_.load() != 0) return false;
    ++accepting_;
    return true;
}

void WebListen::ReleasePlace() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    --accepting_;
    room_.notify_one();
}

std::size_t WebListen::ConnectionCount() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return connections_.size();
}

// ---- script calls ----

namespace {

ScriptArgs* EventArguments(const std::string& text, ScriptObject* subject, std::string& name) {
    ScriptArgs* args = pWEB->NewScriptArgs();
    ScriptValue* value = pWEB->NewScriptValue();
    if (subject != nullptr)
        value->SetAsObject(*subject);
    else
        value->SetAsNull();
    args->push_back(*value);
    std::vector<std::string> pieces;
    name = web::ProcessEventName(text, &pieces);
    for (const std::string& piece : pieces) {
        value->SetAsString(FromRequestText(piece));
        args->push_back(*value);
    }
    pWEB->DeleteScriptValue(value);
    return args;
}

}  // namespace

// Script thread only (a pool thread reaches it through the queued visit).
std::string webCallback_CallEvent(ScriptObject* target, const std::string& text, ScriptObject* subject) {
    std::string name;
    ScriptArgs* args = EventArguments(text, subject, name);
    ScriptValue* result = pWEB->NewScriptValue();
    result->SetAsNull();
    (void)target->trigger(target, FromRequestText(name), *args, *result);
    std::string out;
    if (result->IsString()) out = ToRequestText(result->GetAsString(nullptr, nullptr));
    pWEB->DeleteScriptValue(result);
    pWEB->DeleteScriptArgs(args);
    return out;
}

// What a pool thread hands to the script thread for one event request.
struct EventCall {
    WebCore* core = nullptr;
    WebSession* session = nullptr;
    std::string eventText;
    std::string body;
    std::string result;
    bool html = false;  // result is a page, not a URL
    // A filter pass alone: page through the filters under the name.
    bool filterOnly = false;
    std::string name;
    std::u16string page;
};

namespace {

void NoOpListener(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue&) {}

// The work of one visit, on the script thread after the private event's handler.
void EventVisit(ScriptValue&, void* parameter) {
    auto* call = static_cast<EventCall*>(parameter);
    pWEB->FreeDeferred();
    pWEB->CollectGivenBack(call->core->GetServerObject()->GetWorkspace());
    if (call->filterOnly) {
        call->page = call->core->Filter(call->name, call->page, call->session);
    } else {
        webConnection_RunEvent(*call);
    }
}

}  // namespace

void webConnection_RunEvent(EventCall& call) {
    ScriptObject* server = call.core->GetServerObject();
    ScriptObject* data = call.session->GetDataObject();
    ScriptObject* form = call.session->GetFormObject();
    ScriptValue* value = pWEB->NewScriptValue();
    std::size_t pos = 0;
    std::string name;
    std::string text;
    std::vector<sstring> posted;  // taken off the form again once the handler is done
    while (form != nullptr && web::CrackFormParams(call.body, &pos, name, text)) {
        const web::FormValue typed = web::ClassifyFormValue(text);
        switch (typed.kind) {
            case web::FormValue::Kind::Null: value->SetAsNull(); break;
            case web::FormValue::Kind::Int: value->SetAsInt(typed.number); break;
            case web::FormValue::Kind::Bool: value->SetAsBool(typed.flag); break;
            case web::FormValue::Kind::String: value->SetAsString(FromRequestText(typed.text)); break;
        }
        posted.push_back(FromRequestText(name));
        form->SetProperty(posted.back(), *value);
    }
    pWEB->DeleteScriptValue(value);
    call.result = webCallback_CallEvent(server, call.eventText, data);
    for (const sstring& posted_name : posted) form->DeleteProperty(posted_name);
    call.html = call.result.find("<html>") != std::string::npos;
    if (call.html) {
        const std::u16string page = web::Utf8ToUtf16(call.result);
        if (call.core->NeedsFilter(call.name, page))
            call.result = web::Utf16ToUtf8(call.core->Filter(call.name, page, call.session));
    }
}

// ---- connection ----

void WebConnection::WorkThread(void* argument) {
    auto* self = static_cast<WebConnection*>(argument);
    try {
        self->Serve();
    } catch (...) {
        // a failed allocation or conversion: the connection still ends cleanly
    }
    self->listener_->OnConnectionClose(self);
    delete self;
}

void WebConnection::SendRaw(const std::string& bytes) {
    if (!bytes.empty()) (void)sockWrite(sock_, bytes.data(), static_cast<int>(bytes.size()));
}

// A refusal sent while the client is still sending: closing at once would
// reset the connection and the client could lose the page, so the rest of
// what it sends is read and dropped for a moment first.
void WebConnection::SendLimitPage(int code) {
    SendRaw(web::LimitPage(code));
    if (!sockShutdown(sock_, SHUT_WR)) return;
    const long until = MonotonicMs() + 2000;
    char sink[16384];
    std::size_t dropped = 0;  // a flood is not read for long
    for (long left = until - MonotonicMs(); left > 0 && !stop_.load() && dropped < (1u << 20);
         left = until - MonotonicMs()) {
        SOCKPOLLITEM waiting{sock_, POLLIN, 0};
        if (sockPoll(&waiting, 1, static_cast<int>(left)) <= 0) break;
        const int got = sockRead(sock_, sink, sizeof(sink));
        if (got <= 0) break;
        dropped += static_cast<std::size_t>(got);
    }
}

void WebConnection::Serve() {
    // A peer that accepts no byte of the answer for this long is dropped by
    // the kernel, and the write that waits on it fails: without it a client
    // that never reads would keep its place and this thread for good.
    const unsigned send_ms = listener_->SendSeconds() * 1000u;
    (void)sockSetOpt(sock_, IPPROTO_TCP, TCP_USER_TIMEOUT, &send_ms, sizeof(send_ms));
    if (!sockServerHandshake(sock_)) return;
    web::RequestReader reader;
    const long deadline = MonotonicMs() + web::kRequestSeconds * 1000L;
    std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    while (reader.state() == web::RequestReader::State::NeedMore) {
        const long left = deadline - MonotonicMs();
        if (left <= 0 || stop_.load()) {
            if (reader.ReceivedBytes() > 0 && !stop_.load()) SendLimitPage(408);
            return;
        }
        // Read at once: the request has mostly arrived by the time a worker
        // gets to it, and the wait is only for when it has not.
        const int got = sockReadNow(sock_, buffer.get(), kReadChunk);
        if (got > 0) {
            reader.Add(buffer.get(), static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0) break;  // peer closed: what came is served
        const int error = sockGetLastError(sock_);
        if (error != EAGAIN && error != EWOULDBLOCK) break;
        SOCKPOLLITEM waiting{sock_, POLLIN, 0};
        if (sockPoll(&waiting, 1, static_cast<int>(std::min(left, 1000L))) < 0) return;
    }
    switch (reader.state()) {
        case web::RequestReader::State::RequestLineTooLarge: return SendLimitPage(414);
        case web::RequestReader::State::HeadTooLarge: return SendLimitPage(431);
        case web::RequestReader::State::BodyTooLarge: return SendLimitPage(413);
        case web::RequestReader::State::BadLength: return SendLimitPage(400);
        default: break;
    }
    if (!reader.HasHead()) return;
    std::string url = web::RequestUrl(reader.Head());
    if (url.empty()) return;
    web::DecodeString(url);
    const bool event = url.find("event://") != std::string::npos;
    int created = 0;
    WebSession* session = WebSession::FindOrCreate(core_, url, &created);
    if (session == nullptr) return ServeErrorPage(nullptr, 412);
    const std::string body = reader.Body();
    if (event)
        ServeEvent(session, url, url, body, 0);
    else
        ServeUrl(session, url, body);
    WebSession::Release(session, created && !core_->AreSessionsEnabled(url));
}

void WebConnection::ServeUrl(WebSession* session, std::string url, const std::string& body, int status_code) {
    const web::Lookup found = core_->LookupUrl(url);
    if (found.target.empty()) {
        pWEB->logError("WebConnection::ServeUrl() - asked to serve '%s', but that's not mapped to anything\n",
                       url.c_str());
        return ServeErrorPage(session, 403);
    }
    const std::string& target = found.target;
    if (target.find("event://") != std::string::npos) return ServeEvent(session, url, target, body, status_code);
    if (found.entry != nullptr && found.entry->type == web::kMapProgram) {
        const std::size_t query = url.find('?');
        std::string output;
        if (!webCallback_CallProgram(target, query == std::string::npos ? std::string() : url.substr(query + 1), body,
                                     output)) {
            pWEB->logError("WebConnection::ServeUrl() - asked to exec program '%s', but failed\n", target.c_str());
            return ServeErrorPage(session, 501);
        }
        return SendRaw("HTTP/1.0 200 OK\n" + output);
    }
    std::shared_ptr<const WebCache::File> file;
    if (!core_->Cache().LoadFile(target, file)) {
        std::string type;
        pWEB->logError("WebConnection::ServeFile() - unable to load %s file '%s'\n",
                       web::IsTextFile(target, type) ? "text" : "binary", target.c_str());
        return ServeErrorPage(session, 403);
    }
    if (file->text) {
        const bool filtered = session != nullptr && (file->hasInclude || core_->Filters().AnyApplies(target));
        bool rewrite = !filtered && session != nullptr && core_->AreSessionsEnabled(url);
        // The page as the file holds it: its answer was made when it was read.
        if (!filtered && status_code == 0 && !rewrite) return SendRaw(file->plainAnswer);
        std::u16string text = file->decoded;
        if (filtered) {
            auto call = std::make_shared<EventCall>();
            call->core = core_;
            call->session = session;
            call->filterOnly = true;
            call->name = target;
            call->page = std::move(text);
            if (!VisitScriptThread(call)) return ServeErrorPage(session, 501);
            text = std::move(call->page);
            rewrite = core_->AreSessionsEnabled(url);  // asked after the filter's script, which may turn them on
        }
        return SendText(session, std::move(text), file->type, rewrite, status_code);
    }
    if (status_code == 0)
        SendHeadAndBody(file->binaryHead, file->bytes);
    else
        SendData(file->bytes, file->type, status_code);
}

void WebConnection::ServeEvent(WebSession* session, const std::string& url, const std::string& target,
                               const std::string& body, int status_code) {
    const std::size_t scheme = target.find("event://");
    const std::string text = scheme == std::string::npos ? std::string() : target.substr(scheme + 8);
    if (text.empty()) {
        pWEB->logError("WebConnection::ServeEvent() - invalid url '%s'\n", target.c_str());
        return ServeErrorPage(session, 501);
    }
    if (!webCallback_IsListening(core_->GetServerObject(), text)) {
        pWEB->logError("WebConnection::ServeEvent() - no one listening for event %s\n", text.c_str());
        return ServeErrorPage(session, 501);
    }
    auto call = std::make_shared<EventCall>();
    call->core = core_;
    call->session = session;
    call->eventText = text;
    call->body = body;
    call->name = url;
    if (!VisitScriptThread(call)) return ServeErrorPage(session, 501);
    const std::string result = call->result;
    if (result.empty()) {
        pWEB->logError("WebConnection::ServeEvent() - handler for event %s returned nothing\n", text.c_str());
        return ServeErrorPage(session, 501);
    }
    if (call->html) {
        // The handler's text is kept as UTF-8; only its event links change.
        std::string bytes = result;
        for (std::size_t p = bytes.find("event://"); p != std::string::npos; p = bytes.find("event://", p))
            bytes.replace(p, 8, "event%3A%2F%2F");
        return SendData(bytes, "text/html; charset=utf-8", status_code);
    }
    ServeUrl(session, result, body, status_code);
}

// Runs the call on the script thread while this worker waits; false when the
// call never ran (the application ends or the port closes meanwhile). There is
// no time limit for the handler.
bool WebConnection::VisitScriptThread(const std::shared_ptr<EventCall>& call) {
    ScriptThreadCalls* calls = calls_;
    if (calls == nullptr || abandon_ == nullptr) return false;
    ScriptObject* server = core_->GetServerObject();
    server->listen(sstring(kServeEvent), &NoOpListener);
    ScriptArgs* none = pWEB->NewScriptArgs();
    const int outcome = calls->CallOnScriptThread(server, sstring(kServeEvent), *none, &EventVisit, call.get(),
                                                  nullptr, abandon_);
    pWEB->DeleteScriptArgs(none);
    return outcome == ScriptThreadCalls::CALL_RAN;
}

void WebConnection::ServeErrorPage(WebSession* session, int code) {
    if (!inErrorPage_) {
        inErrorPage_ = true;
        for (const char* extension : {".html", ".htm"}) {
            const std::string url = "/" + std::to_string(code) + extension;
            const std::string target = core_->UrlToFilename(url);
            if (target.empty()) continue;
            if (session == nullptr && target.find("event://") != std::string::npos) continue;
            ServeUrl(session, url, std::string(), code);
            return;
        }
    }
    SendRaw(web::BuiltInPage(code));
}

void WebConnection::SendText(WebSession* session, std::u16string text, const std::string& type, bool rewrite,
                             int status_code) {
    web::TextAnswer answer;
    if (session != nullptr && rewrite) {
        session->ModifyOutbound(text);
        answer = web::EncodeTextAnswer(text, type, status_code);
    } else {
        answer = web::PlainTextAnswer(std::move(text), type, status_code);
    }
    SendHeadAndBody(answer.head, answer.body);
}

void WebConnection::SendData(const std::string& body, const std::string& type, int status_code) {
    SendHeadAndBody(web::AnswerHead(type, body.size(), status_code), body);
}

// One system call for both where the socket takes them.
void WebConnection::SendHeadAndBody(const std::string& head, const std::string& body) {
    const iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                            {const_cast<char*>(body.data()), body.size()}};
    (void)sockWriteGathered(sock_, parts, body.empty() ? 1 : 2);
}

// ---- loading for the script ----

bool webServer_LoadUrl(WebCore* core, const std::string& url_in, std::u16string& text, int depth) {
    if (depth > 16) return false;  // handlers that keep answering with events
    std::string url = url_in;
    // looked up without its session marker, as a request's URL is
    std::string bare = url;
    (void)web::CutSessionMarker(bare);
    const std::string target = core->UrlToFilename(bare);
    if (target.empty()) return false;
    const std::size_t scheme = target.find("event://");
    if (scheme == std::string::npos) return core->Cache().LoadFile(target, text);
    const std::string event = target.substr(scheme + 8);
    if (event.empty()) return false;
    ScriptObject* server = core->GetServerObject();
    if (!webCallback_IsListening(server, event)) return false;
    int created = 0;
    WebSession* session = WebSession::FindOrCreate(core, url, &created);
    if (session == nullptr) return false;
    const std::string result = webCallback_CallEvent(server, event, session->GetDataObject());
    const bool loaded = !result.empty() && webServer_LoadUrl(core, result, text, depth + 1);
    WebSession::Release(session);
    if (created) WebSession::Destroy(session);
    return loaded;
}
