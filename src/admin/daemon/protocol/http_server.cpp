// The server side of HTTPServerSocket: the accept thread, one thread per
// request, and the shutdown that waits for recent requests.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <list>
#include <mutex>
#include <thread>

#include "admin/daemon/net/base_socket.h"
#include "admin/daemon/net/host_rules.h"
#include "admin/daemon/net/io_deadlines.h"
#include "admin/daemon/protocol/http_server_socket.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"

namespace {

// Requests younger than this keep the shutdown waiting, checked every kDrainPause.
constexpr auto kDrainAge = std::chrono::seconds(20);
constexpr auto kDrainPause = std::chrono::milliseconds(5000);
// How long the shutdown then waits for the threads it woke.
constexpr auto kJoinLimit = std::chrono::seconds(10);
// After an accept that failed for lack of descriptors, before the next one.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

std::atomic<bool> requests_outlived_server{false};

struct ClientRecord {
    std::chrono::steady_clock::time_point started;
    BaseSocket* connection;
};

// What the client still sends after its answer is read and dropped until it ends
// or the connection's deadline passes: a close with unread bytes sends a reset,
// which can destroy the answer before the client has read it (a client still
// writing an overlong head would meet the reset instead of its 400).
void LingeringClose(BaseSocket& connection) {
    connection.ShutdownWrites();
    unsigned char sink[16384];
    int count = 0;
    while (connection.RecvData(sink, sizeof sink, &count) && count > 0) {
    }
}

// A handler that fails in a way it did not foresee (memory, say) answers 500
// instead of ending the daemon.
void RunHandler(HTTPServerSocket::Handler handler, HTTPServerSocket& request) {
    try {
        handler(request);
    } catch (...) {
        request.discardAnswer();
        request.setReturnCode(HTTPServerSocket::RC_SERVER_ERROR);
        AppError_Message(FormatLog("An undefined error has occurred in the daemon while serving %s.",
                                   request.clientAddress().c_str()));
    }
}

}  // namespace

struct ServerState {
    unsigned short port = 0;
    std::string host;
    unsigned long backlog = 128;
    HTTPServerSocket::Handler handler = nullptr;
    std::chrono::seconds request_timeout{};  // for each stage that waits on a client
    unsigned max_connections = 0;            // served at once

    std::mutex mutex;  // mClientThreads: the client list and the counts below
    std::condition_variable changed;
    bool tried_to_listen = false;
    bool listening = false;
    std::list<ClientRecord> clients;
    unsigned running_threads = 0;
    bool refusing = false;  // in a burst of connections beyond the limit
    std::atomic<bool> stopping{false};

    IoDeadlines deadlines;  // outlives every connection: each request holds the state
    BaseSocket listener;
    std::thread accept_thread;

    void AcceptLoop(const std::shared_ptr<ServerState>& self);
    bool Admit();
    void StartRequest(const std::shared_ptr<ServerState>& self, BaseSocket* connection);
    static void ServeRequest(std::shared_ptr<ServerState> self, std::list<ClientRecord>::iterator record);
    void WakeAcceptThread();
    void DrainAndStop();
};

void ServerState::AcceptLoop(const std::shared_ptr<ServerState>& self) {
    {
        std::lock_guard guard(mutex);
        listening = listener.CreateStreamServer(port, 0xFFFFFFFFul, sstring(host.c_str()));
        tried_to_listen = true;
    }
    changed.notify_all();
    if (!listening) return;
    AppInfo_Message(FormatLog("The daemon server is listening on %s:%d", listener.GetHostIP().c_str(), port));
    for (;;) {
        BaseSocket* connection = listener.WaitForRequest();
        if (connection != nullptr && stopping.load()) {
            delete connection;
            break;
        }
        if (connection != nullptr) {
            if (Admit()) StartRequest(self, connection);
            else delete connection;
            continue;
        }
        if (!g.running.load() || stopping.load()) break;
        const int error = errno;
        AppError_Message(sstring("A fatal error occurred while waiting for an incoming socket."));
        AppError_ErrorCode(static_cast<std::uint32_t>(listener.GetLastError() != 0 ? listener.GetLastError() : error));
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
            std::this_thread::sleep_for(kAcceptRetryPause);
    }
    {
        std::lock_guard guard(mutex);
        listening = false;
    }
    changed.notify_all();
    AppInfo_Message(sstring("The HTTP server has been shut down."));
}

// A connection beyond the limit is closed before its handshake, so that a crowd of
// clients costs neither threads nor descriptors. A burst of refusals is logged
// once; it ends when the daemon serves half its limit or fewer again, so clients
// that keep it full make one line, not one per refusal.
bool ServerState::Admit() {
    bool burst_begins = false;
    {
        std::lock_guard guard(mutex);
        if (clients.size() < max_connections) return true;
        burst_begins = !refusing;
        refusing = true;
    }
    if (burst_begins)
        AppError_Message(FormatLog("The daemon is serving its limit of %u connections at once; new connections are "
                                   "closed until some of them have ended.",
                                   max_connections));
    return false;
}

void ServerState::StartRequest(const std::shared_ptr<ServerState>& self, BaseSocket* connection) {
    std::unique_lock guard(mutex);
    clients.push_back(ClientRecord{std::chrono::steady_clock::now(), connection});
    auto record = std::prev(clients.end());
    ++running_threads;
    try {
        std::thread(ServeRequest, self, record).detach();
    } catch (const std::system_error&) {
        clients.erase(record);
        --running_threads;
        guard.unlock();
        delete connection;
        AppError_Message(sstring("A fatal error occurred while waiting for an incoming socket."));
        AppError_ErrorCode(0xFFFFFFFFu);
    }
}

void ServerState::ServeRequest(std::shared_ptr<ServerState> self, std::list<ClientRecord>::iterator record) {
    BaseSocket* connection = record->connection;
    // Each stage that waits on the client has the same time: the handshake, the
    // request (head and body), and taking the answer, whose own wait starts after
    // the handler's work, which is not the client's time.
    const auto restart_deadline = [&] {
        connection->SetDeadline(self->deadlines, std::chrono::steady_clock::now() + self->request_timeout);
    };
    restart_deadline();
    // The peer is checked after the handshake, on this thread: the rules' name
    // lookups then hold up neither the accept thread nor other clients.
    if (connection->BeginSession() && AllowAccessToAddr(connection->GetSocketPeer().c_str())) {
        restart_deadline();
        HTTPServerSocket request(connection);
        RunHandler(self->handler, request);
        restart_deadline();
        request.respondToClient();
        LingeringClose(*connection);
    }
    {
        // Unlisted before the close: a client that has seen its connection end finds its place free.
        std::lock_guard guard(self->mutex);
        self->clients.erase(record);
        if (self->clients.size() <= self->max_connections / 2) self->refusing = false;
    }
    delete connection;
    {
        std::lock_guard guard(self->mutex);
        --self->running_threads;
    }
    self->changed.notify_all();
}

void ServerState::WakeAcceptThread() {
    // The wake-up connection is refused by the accept path because running is
    // clear; where it cannot be made, shutting the listening socket down also
    // returns the accept call.
    BaseSocket wake;
    const bool connected = wake.CreateStreamClient(sstring(host.c_str()), port);
    (void)connected;
    std::unique_lock guard(mutex);
    if (!changed.wait_for(guard, std::chrono::seconds(2), [this] { return !listening; }))
        ::shutdown(listener.Descriptor(), SHUT_RDWR);
}

void ServerState::DrainAndStop() {
    if (accept_thread.joinable()) {
        bool was_listening = false;
        {
            std::lock_guard guard(mutex);
            was_listening = listening;
        }
        stopping.store(true);
        if (was_listening) WakeAcceptThread();
        accept_thread.join();
    }
    std::unique_lock guard(mutex);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        bool recent = false;
        for (const ClientRecord& client : clients)
            if (now - client.started <= kDrainAge) recent = true;
        if (!recent) break;
        changed.wait_for(guard, kDrainPause);
    }
    guard.unlock();
    listener.Close();  // wakes every request still reading or writing
    guard.lock();
    if (!changed.wait_for(guard, kJoinLimit, [this] { return running_threads == 0; }))
        requests_outlived_server.store(true);
}

HTTPServerSocket::HTTPServerSocket(unsigned short port, sstring host, unsigned long backlog, Handler handler)
    : server_(std::make_shared<ServerState>()) {
    server_->port = port;
    server_->host = host.c_str();
    server_->backlog = backlog;
    server_->handler = handler;
    server_->request_timeout = g.settings.request_timeout;
    server_->max_connections = g.settings.max_connections;
    std::unique_lock guard(server_->mutex);
    try {
        server_->accept_thread = std::thread([state = server_] { state->AcceptLoop(state); });
    } catch (const std::system_error&) {
        return;
    }
    server_->changed.wait(guard, [this] { return server_->tried_to_listen; });
}

HTTPServerSocket::~HTTPServerSocket() {
    if (server_) server_->DrainAndStop();
}

bool HTTPServerSocket::isServerRunning() const {
    if (!server_) return false;
    std::lock_guard guard(server_->mutex);
    return server_->listening;
}

bool HTTPServerSocket::RequestsOutlivedServer() { return requests_outlived_server.load(); }
