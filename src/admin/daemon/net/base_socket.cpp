/*
 * Runs IPv4 stream sockets in three roles: listener, accepted connection and outgoing client.
 * CreateStreamServer makes a registry, WaitForRequest enters accepted connections in it, and Close
 * on either side works under its lock. Data passes through a session: a client gets one while
 * connecting, but an accepted connection must call BeginSession first, as SendData and RecvData
 * refuse to work without it. A deadline has to be set before the wait it should limit, because
 * each wait reads it once at its start.
 */
#include "admin/daemon/net/base_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "admin/daemon/net/io_deadlines.h"
#include "admin/daemon/net/ssl_support.h"
#include "admin/daemon/startup/daemon_state.h"

// The connections a listening socket accepted and that are still open. A
// connection closes its descriptor only under this lock, so the listener's Close
// never shuts down a descriptor number that has been reused meanwhile.
struct ConnectionRegistry {
    std::mutex lock;
    // Plain pointers that own nothing. A connection takes itself out in Close, which its
    // destructor also calls, so no entry outlives its object.
    std::vector<BaseSocket*> connections;
    // Set when the listener closes. A connection accepted at that very moment is not in the list
    // yet, so WaitForRequest tests this flag and drops it.
    bool closed = false;
};

namespace {

constexpr unsigned long kDefaultBacklog = 128;

// Takes the address in network order. The buffer starts zeroed, so a failed conversion would give
// an empty text.
std::string DottedText(std::uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

// SOCK_CLOEXEC keeps the descriptor from leaking into programs that the daemon starts.
int OpenStreamSocket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

// The address is already in network order and is stored as it is; only the port needs converting.
sockaddr_in SocketAddress(std::uint32_t address, unsigned long port) {
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = htons(static_cast<std::uint16_t>(port));
    socket_address.sin_addr.s_addr = address;
    return socket_address;
}

}  // namespace

// The connection's deadline, armed for the length of one wait on the peer.
class BaseSocket::DeadlineHold {
public:
    explicit DeadlineHold(const BaseSocket& socket) : watch_(socket.deadline_watch_) {
        // Without a deadline the hold does nothing, and overdue stays false.
        if (watch_ == nullptr) return;
        // A deadline that has already passed is not armed; the callers see overdue and skip the
        // call instead of starting a wait.
        overdue_ = std::chrono::steady_clock::now() >= socket.deadline_;
        if (!overdue_) ticket_ = watch_->Arm(socket.descriptor_, socket.deadline_);
    }
    ~DeadlineHold() {
        // This also runs for an overdue hold, whose ticket is still 0, so Disarm has to accept
        // that number.
        if (watch_ != nullptr) watch_->Disarm(ticket_);
    }
    DeadlineHold(const DeadlineHold&) = delete;
    DeadlineHold& operator=(const DeadlineHold&) = delete;
    bool overdue() const { return overdue_; }

private:
    IoDeadlines* watch_;
    std::uint64_t ticket_ = 0;
    bool overdue_ = false;
};

BaseSocket::BaseSocket() = default;

// The peer must point to a sockaddr_in. The new connection is open but has no session yet.
BaseSocket::BaseSocket(std::shared_ptr<ConnectionRegistry> registry, int descriptor, const void* peer)
    : open_(true), accepted_(true), descriptor_(descriptor), registry_(std::move(registry)) {
    const auto* peer_address = static_cast<const sockaddr_in*>(peer);
    host_ = DottedText(peer_address->sin_addr.s_addr);
    port_ = ntohs(peer_address->sin_port);
}

BaseSocket::~BaseSocket() { Close(); }

bool BaseSocket::CreateStreamServer(unsigned long port, unsigned long backlog, sstring host) {
    if (open_) return false;
    const int descriptor = OpenStreamSocket();
    if (descriptor < 0) return false;
    // SO_REUSEADDR lets a restarted daemon bind its port while connections of the previous run are
    // still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (host.getLength() == 0) host = GetHostName();
    const std::string host_text = host.c_str();
    const std::optional<std::uint32_t> address = getValidAddress(host);
    const sockaddr_in socket_address = SocketAddress(address.value_or(0), port);
    // An unsigned long can be 64 bits wide, so all ones is tested in both the 32-bit and the full
    // width. Other values are capped: 50 stays 50, 10000 becomes 4096.
    const int queue = backlog == 0xFFFFFFFFul || backlog == ~0ul ? static_cast<int>(kDefaultBacklog)
                                                                  : static_cast<int>(std::min(backlog, 4096ul));
    // The address is tested before bind because the 0 that stands in for an unresolved host would
    // mean every interface of the machine.
    if (!address || ::bind(descriptor, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) != 0 ||
        ::listen(descriptor, queue) != 0) {
        ::close(descriptor);
        return false;
    }
    // The members change only after every step has succeeded, so a failed call leaves the socket
    // closed and ready for another try.
    descriptor_ = descriptor;
    open_ = true;
    listening_ = true;
    host_ = host_text;
    port_ = port;
    registry_ = std::make_shared<ConnectionRegistry>();
    return true;
}

bool BaseSocket::CreateStreamClient(sstring host, unsigned long port) {
    if (open_) return false;
    const int descriptor = OpenStreamSocket();
    if (descriptor < 0) return false;
    if (host.getLength() == 0) host = GetHostName();
    const std::optional<std::uint32_t> address = getValidAddress(host);
    const sockaddr_in socket_address = SocketAddress(address.value_or(0), port);
    int connected = -1;
    if (address) {
        do connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address);
        while (connected != 0 && errno == EINTR);
    }
    unsigned long session = 0;
    // The daemon's state is asked after connecting, so the connection reaches the listener and
    // wakes its accept even when this call then reports failure.
    if (connected != 0 || !g.running.load() ||
        !SSLSupport_BeginSSLSession(static_cast<unsigned long>(descriptor), &session)) {
        ::close(descriptor);
        return false;
    }
    descriptor_ = descriptor;
    session_ = session;
    open_ = true;
    host_ = host.c_str();
    port_ = port;
    return true;
}

BaseSocket* BaseSocket::WaitForRequest() {
    if (!open_ || !listening_) return nullptr;
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    int descriptor = -1;
    do descriptor = ::accept4(descriptor_, reinterpret_cast<sockaddr*>(&peer), &peer_size, SOCK_CLOEXEC);
    while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return nullptr;
    // A connection that arrives after the daemon has stopped, such as the shutdown's wake-up, is
    // dropped here.
    if (!g.running.load()) {
        ::close(descriptor);
        return nullptr;
    }
    // The lock is held from the test of closed until the connection is listed. The listener's
    // Close therefore either finds it in the list or has already set the flag; no connection slips
    // between the two.
    std::lock_guard guard(registry_->lock);
    if (registry_->closed) {
        ::close(descriptor);
        return nullptr;
    }
    // The registry doesn't own the object, so deleting it is left to the caller.
    auto* connection = new (std::nothrow) BaseSocket(registry_, descriptor, &peer);
    if (connection == nullptr) {
        ::close(descriptor);
        return nullptr;
    }
    registry_->connections.push_back(connection);
    return connection;
}

bool BaseSocket::BeginSession() {
    if (!open_ || listening_ || session_ != 0) return false;
    unsigned long session = 0;
    bool begun = false;
    {
        // The inner block ends the hold before Close runs. Otherwise the watch could still be
        // armed for a descriptor number that has been closed and perhaps reused.
        const DeadlineHold hold(*this);
        begun = !hold.overdue() && SSLSupport_BeginSSLSession(static_cast<unsigned long>(descriptor_), &session);
    }
    if (!begun) {
        Close();
        return false;
    }
    session_ = session;
    return true;
}

// Only a pointer to the watch is kept, so it must outlive this socket's handshake, reads and
// writes.
void BaseSocket::SetDeadline(IoDeadlines& watch, std::chrono::steady_clock::time_point deadline) {
    deadline_watch_ = &watch;
    deadline_ = deadline;
}

// The session goes first, since it runs over the descriptor. For sockets with a registry the
// caller must hold its lock.
void BaseSocket::CloseDescriptor() {
    if (session_ != 0) {
        SSLSupport_EndSSLSession(session_);
        session_ = 0;
    }
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

// A second call does nothing, so the destructor can follow an explicit Close. A client socket has
// no registry and needs no lock.
void BaseSocket::Close() {
    if (!open_) return;
    if (listening_) {
        std::lock_guard guard(registry_->lock);
        registry_->closed = true;
        for (BaseSocket* connection : registry_->connections)
            if (connection->descriptor_ >= 0) ::shutdown(connection->descriptor_, SHUT_RDWR);
        CloseDescriptor();
    } else if (registry_) {
        std::lock_guard guard(registry_->lock);
        auto& list = registry_->connections;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        CloseDescriptor();
    } else {
        CloseDescriptor();
    }
    open_ = false;
    listening_ = false;
    host_.clear();
    port_ = 0;
}

bool BaseSocket::SendData(const unsigned char* data, unsigned long length) {
    if (!open_ || listening_ || data == nullptr || length == 0 || session_ == 0) return false;
    unsigned long count = 0;
    const DeadlineHold hold(*this);
    return !hold.overdue() && SSLSupport_WriteToSession(session_, const_cast<unsigned char*>(data), length, &count);
}

bool BaseSocket::RecvData(unsigned char* buffer, unsigned long size, int* count) {
    if (!open_ || listening_ || buffer == nullptr || size == 0 || count == nullptr || session_ == 0) {
        // A count of -1 marks failure and keeps it apart from 0, which means that the peer has
        // ended.
        if (count != nullptr) *count = -1;
        return false;
    }
    unsigned long got = 0;
    const DeadlineHold hold(*this);
    const bool ok = !hold.overdue() && SSLSupport_ReadFromSession(session_, buffer, size, &got);
    *count = ok ? static_cast<int>(got) : -1;
    return ok;
}

void BaseSocket::ShutdownWrites() {
    if (open_ && !listening_) ::shutdown(descriptor_, SHUT_WR);
}

// Asks the kernel rather than using the stored host, so the result is empty once the socket is no
// longer connected.
sstring BaseSocket::GetSocketPeer() const {
    if (!open_) return sstring();
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    if (::getpeername(descriptor_, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 || peer.sin_family != AF_INET)
        return sstring();
    return sstring(DottedText(peer.sin_addr.s_addr).c_str());
}

// An accepted connection stores a dotted address and needs no lookup, whereas a listener or client
// may store a name that is resolved on each call. After Close the host is empty, and so is the
// result.
sstring BaseSocket::GetHostIP() const {
    const std::optional<std::uint32_t> address = getValidAddress(sstring(host_.c_str()));
    return address ? sstring(DottedText(*address).c_str()) : sstring();
}
