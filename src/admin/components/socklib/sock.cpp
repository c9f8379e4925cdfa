// SOCK records, their pool, connections, data and SOCKS 4.
#include "admin/components/socklib/sock.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "admin/components/socklib/sock_package.h"
#include "admin/components/socklib/sslsocket.h"

namespace {

constexpr socklen_t kAddressLength = sizeof(sockaddr_in);  // 16
constexpr int kSocksRequestSize = 256;
constexpr int kSocksReplySize = 8;
// In SOCKS 4 the request starts with version 4 and the command, 1 for connect. The reply starts
// with 0 instead of the version, followed by a status, where 90 means granted.
constexpr unsigned char kSocksVersion = 4;
constexpr unsigned char kSocksConnect = 1;
constexpr unsigned char kSocksGranted = 90;

// A listening record is shared by the threads that accept on it, and a
// connection's may be shut down from another thread: its last error is kept
// with atomic stores so that they never race (each caller of a failed call
// reads errno for its own).
void SetLastError(SOCK* record, int error) {
    std::atomic_ref<int>(record->lastError).store(error, std::memory_order_relaxed);
}
int LastError(SOCK* record) { return std::atomic_ref<int>(record->lastError).load(std::memory_order_relaxed); }

// Runs a system call again for as long as a signal interrupts it. The call must report failure as
// -1 with errno set. The last error is cleared before each try, so after a success, including a 0
// from recv at the end of the stream, it reads 0.
template <typename Call>
auto RetryInterrupted(SOCK* record, Call call) {
    for (;;) {
        SetLastError(record, 0);
        const auto result = call();
        if (result != -1) return result;
        // Copied at once, before another call can change errno.
        const int error = errno;
        SetLastError(record, error);
        if (error != EINTR) return result;
    }
}

// Closes the connection but keeps the options and the family, type and protocol, so that the
// record can be opened again. A record that is already closed is left as it is, last error
// included.
void CloseDescriptor(SOCK* record) {
    if (record->fd == -1) return;
    // The SSL object goes first, while the descriptor it works on is still open.
    if (record->secure != nullptr) {
        sslsockDestroy(record->secure);
        record->secure = nullptr;
    }
    record->session = nullptr;
    // close once: Linux frees the descriptor even when close reports EINTR
    const int closed = close(record->fd);
    // This replaces an earlier error, so callers that want to report why they closed the record
    // save that error first and set it again afterwards.
    SetLastError(record, closed == 0 ? 0 : errno);
    record->fd = -1;
}

// Each option is one allocation with its value behind it, so a single free releases both. Popping
// ends at null, when the list is empty.
void FreeOptions(SOCK* record) {
    if (record->options == nullptr) return;
    while (void* option = QuickList_PopHeadObject(record->options)) std::free(option);
    QuickList_Destroy(record->options);
    record->options = nullptr;
}

// Sets the remembered options on a new descriptor in the order they were first set, so the latest
// value of an option set twice wins. Options that the new socket refuses are passed over.
void ReapplyOptions(SOCK* record) {
    if (record->options == nullptr) return;
    QUICKLISTENUM* cursor = QuickList_StartEnumAtHead(record->options);
    if (cursor == nullptr) return;
    do {
        auto* option = static_cast<SOCKOPTION*>(QuickList_GetEnumObject(cursor));
        // An empty list gives a cursor without an object. Leaving by break still reaches
        // QuickList_FinishEnum, which releases the list's lock.
        if (option == nullptr) break;
        (void)setsockopt(record->fd, option->level, option->name, option->value,
                         static_cast<socklen_t>(option->length));
    } while (QuickList_EnumNext(cursor) != 0);
    QuickList_FinishEnum(cursor);
}

void SetDatagramBuffers(SOCK* record) {
    const SockPackageState& state = SockPackage_State();
    // Zero means not configured and keeps the system's default size.
    if (state.udpSendBuffer != 0)
        (void)setsockopt(record->fd, SOL_SOCKET, SO_SNDBUF, &state.udpSendBuffer, sizeof(state.udpSendBuffer));
    if (state.udpReceiveBuffer != 0)
        (void)setsockopt(record->fd, SOL_SOCKET, SO_RCVBUF, &state.udpReceiveBuffer,
                         sizeof(state.udpReceiveBuffer));
}

// A handshake that fails leaves its status as the last error and a closed record.
int Handshake(SOCK* record) {
    // A record without SSL needs no handshake and counts as successful, so callers need not ask
    // first.
    if (record->secure == nullptr) return 1;
    if (sslsockConnect(record->secure) != 0) return 1;
    // The status has to be read before closing, which destroys the SSL object, and stored after
    // closing, which overwrites the last error.
    const int status = sslsockGetLastError(record->secure);
    CloseDescriptor(record);
    SetLastError(record, status);
    return 0;
}

// Takes a record from the pool and fills it with an accepted connection, without a handshake.
// Whatever fails, the record goes back to the pool and null is returned.
SOCK* Accept(SOCK* listener, sockaddr_in* peer) {
    SOCK* record = SockPool_Pop();
    if (record == nullptr) return nullptr;
    if (listener->session != nullptr) {
        // Made before accepting, so that a failure here leaves the waiting connection in the
        // listener's queue.
        record->secure = sslsockCreate(record, listener->session);
        if (record->secure == nullptr) {
            SockPool_Push(record);
            return nullptr;
        }
    }
    record->family = listener->family;
    record->type = listener->type;
    record->protocol = listener->protocol;
    // Receives the address when the caller does not ask for the peer.
    sockaddr_in ignored{};
    socklen_t length = kAddressLength;
    // Errors are kept on the listener, because on failure the caller gets no record to ask.
    // SOCK_CLOEXEC keeps the connection from passing to programs the process starts.
    const int fd = RetryInterrupted(listener, [&] {
        return accept4(listener->fd, reinterpret_cast<sockaddr*>(peer != nullptr ? peer : &ignored), &length,
                       SOCK_CLOEXEC);
    });
    if (fd == -1) {
        if (record->secure != nullptr) {
            sslsockDestroy(record->secure);
            record->secure = nullptr;
        }
        SockPool_Push(record);
        return nullptr;
    }
    record->fd = fd;
    return record;
}

// The SOCKS 4 exchange on a connected record: the request and exactly the
// eight reply bytes, so data the destination sends right after the grant
// stays in the socket for the caller. The exchange itself is never secured.
int SocksExchange(SOCK* record, const sockaddr_in* destination, const char* user) {
    const std::size_t user_length = std::strlen(user);
    // Checked before anything is sent; the user id and its terminator must fit into the request
    // behind the eight fixed bytes.
    if (user_length > SOCKS_USER_ID_MAX) {
        SetLastError(record, EINVAL);
        return 0;
    }
    unsigned char request[kSocksRequestSize] = {};
    request[0] = kSocksVersion;
    request[1] = kSocksConnect;
    // Port and address are already in network byte order in a sockaddr_in, so they are copied as
    // they are, to bytes 2 to 3 and 4 to 7.
    std::memcpy(request + 2, &destination->sin_port, 2);
    std::memcpy(request + 4, &destination->sin_addr.s_addr, 4);
    std::memcpy(request + 8, user, user_length + 1);
    // The terminating zero is part of the request. For the user "nobody" this is 8 + 6 + 1 = 15
    // bytes.
    const int request_length = static_cast<int>(8 + user_length + 1);
    int sent = 0;
    while (sent < request_length) {
        // A stream may take only part of the request, so the rest is sent from where the last call
        // stopped.
        const int count = sockSend(record, reinterpret_cast<char*>(request) + sent, request_length - sent, 0);
        if (count <= 0) return 0;
        sent += count;
    }
    unsigned char reply[kSocksReplySize] = {};
    int received = 0;
    while (received < kSocksReplySize) {
        const int count = sockRecv(record, reinterpret_cast<char*>(reply) + received, kSocksReplySize - received, 0);
        // Leaves the loop instead of returning, so that a short reply still gets an error below.
        if (count <= 0) break;
        received += count;
    }
    if (received < 2 || reply[0] != 0 || reply[1] != kSocksGranted) {
        // A refusal, or a peer that closes early, is no failed system call and leaves the last
        // error at 0; it is reported as a refused connection. A real socket error is kept.
        if (LastError(record) == 0) SetLastError(record, ECONNREFUSED);
        return 0;
    }
    // A grant that is cut short, say after five bytes, is a failure as well.
    return received == kSocksReplySize ? 1 : 0;
}

const char* PackageUserName() {
    SockPackageState& state = SockPackage_State();
    // The default is written into the package's state, so the returned pointer stays valid after
    // this call and later calls find the name there.
    if (state.socksUser[0] == '\0') std::strcpy(state.socksUser, "nobody");
    return state.socksUser;
}

}  // namespace

extern "C" {

SOCK* sockCreate(int family, int type, int protocol) { return sockCreateSSL(nullptr, family, type, protocol); }

SOCK* sockCreateSSL(SSLSESSIONENV* session, int family, int type, int protocol) {
    SOCK* record = SockPool_Pop();
    if (record == nullptr) return nullptr;
    // Must be set before sockReinit, which takes the session from the record and makes the SSL
    // object from it.
    record->session = session;
    if (sockReinit(record, family, type, protocol) != 0) return record;
    SockPool_Push(record);
    return nullptr;
}

void sockDestroy(SOCK* record) {
    if (record != nullptr) SockPool_Push(record);
}

void SockRecord_Release(SOCK* record) {
    // Does nothing more for a record without a descriptor, which is why the SSL object and the
    // session are cleared again below.
    CloseDescriptor(record);
    if (record->secure != nullptr) {  // made for an accept that never got its descriptor
        sslsockDestroy(record->secure);
        record->secure = nullptr;
    }
    record->session = nullptr;
    FreeOptions(record);
}

// Opens a new descriptor in the same record, closing the old one first. The session and the
// remembered options carry over, and the family, type and protocol are stored for later reopening
// by sockBind or the connect calls.
int sockReinit(SOCK* record, int family, int type, int protocol) {
    if (record == nullptr) return 0;
    // Saved because CloseDescriptor clears it.
    SSLSESSIONENV* session = record->session;
    CloseDescriptor(record);
    record->family = family;
    record->type = type;
    record->protocol = protocol;
    const int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd == -1) {
        SetLastError(record, errno);
        return 0;
    }
    record->fd = fd;
    // The low four bits hold the socket type; the mask drops flags such as SOCK_NONBLOCK that
    // Linux allows in the same argument. The package's sizes are set before the options are
    // applied again, so a buffer size the caller chose wins.
    if ((type & 0xf) == SOCK_DGRAM) SetDatagramBuffers(record);
    ReapplyOptions(record);
    record->session = session;
    if (session == nullptr) return 1;
    record->secure = sslsockCreate(record, session);
    if (record->secure != nullptr) return 1;
    CloseDescriptor(record);
    return 0;
}

int sockSize(void) { return static_cast<int>(sizeof(SOCK)); }
int sockSocket(SOCK* record) { return record != nullptr ? record->fd : -1; }
int sockGetFD(SOCK* record) { return record->fd; }
int sockGetLastError(SOCK* record) { return LastError(record); }

int sockBind(SOCK* record, const sockaddr_in* address) {
    // A closed record is opened again with the values it was last opened with.
    if (record->fd == -1 && sockReinit(record, record->family, record->type, record->protocol) == 0) return 0;
    if (bind(record->fd, reinterpret_cast<const sockaddr*>(address), kAddressLength) == 0) return 1;
    SetLastError(record, errno);
    return 0;
}

int sockListen(SOCK* record, int backlog) {
    if (listen(record->fd, backlog) == 0) return 1;
    SetLastError(record, errno);
    return 0;
}

// Accepts and completes the handshake in one call, so the calling thread waits for the peer's part
// in it.
SOCK* sockAccept(SOCK* listener, sockaddr_in* peer) {
    SOCK* record = Accept(listener, peer);
    if (record == nullptr || record->secure == nullptr) return record;
    if (sslsockConnect(record->secure) != 0) return record;
    // The failed record goes back to the pool, so the status is moved to the listener, where the
    // caller can still read it.
    SetLastError(listener, sslsockGetLastError(record->secure));
    SockPool_Push(record);
    return nullptr;
}

// With an SSL listener, sockServerHandshake has to follow before data is exchanged. This lets the
// accepting thread go on while another one does the handshake.
SOCK* sockAcceptWithoutHandshake(SOCK* listener, sockaddr_in* peer) { return Accept(listener, peer); }

int sockServerHandshake(SOCK* record) { return Handshake(record); }

int sockConnect(SOCK* record, const sockaddr_in* address) {
    if (record->fd == -1 && sockReinit(record, record->family, record->type, record->protocol) == 0) return 0;
    // With proxies configured, a normal connect goes through them. The connect to the proxy itself
    // comes back here with viaProxy set and must go straight on, or the two functions would call
    // each other without end.
    if (record->viaProxy == 0 && SockPackage_HasProxies())
        return sockConnectThroughSocksProxyList(record, address, nullptr);
    const int connected = RetryInterrupted(
        record, [&] { return connect(record->fd, reinterpret_cast<const sockaddr*>(address), kAddressLength); });
    if (connected != 0) return 0;
    return Handshake(record);
}

int sockConnectThroughSocksProxy(SOCK* record, const sockaddr_in* destination, sockaddr_in* proxy) {
    return sockConnectThroughSocksProxyByUser(record, destination, proxy, PackageUserName());
}

int sockConnectThroughSocksProxyByUser(SOCK* record, const sockaddr_in* destination, sockaddr_in* proxy,
                                       const char* user) {
    // The caller supplies only the proxy's address; the family and port in its structure are
    // overwritten.
    proxy->sin_family = AF_INET;
    proxy->sin_port = htons(SOCKS_PROXY_PORT);
    record->viaProxy = 1;
    const int reached = sockConnect(record, proxy);
    // Reset whether or not the proxy was reached, so that the next connect on this record looks at
    // the proxy list again.
    record->viaProxy = 0;
    if (reached == 0) return 0;
    if (SocksExchange(record, destination, user != nullptr ? user : "") == 0) {
        // Kept across the close, so the caller learns why the exchange failed.
        const int error = LastError(record);
        CloseDescriptor(record);
        SetLastError(record, error);
        return 0;
    }
    return Handshake(record);
}

int sockConnectThroughSocksProxyList(SOCK* record, const sockaddr_in* destination, QUICKLIST* proxies) {
    // NULL: the package's list. Its entries are copied under the pool's mutex,
    // tried without it, and the winner moved to the head under it again.
    std::vector<in_addr_t> entries;
    if (proxies == nullptr) {
        entries = SockPackage_CopyProxies();
    } else {
        // The peek call and the walk over the items take no lock of their own, so it is held
        // around them. Working on a copy means that no lock is held during the connection
        // attempts, which can take long.
        StrongList_Enter(proxies);
        for (QUICKLISTITEM* item = QuickList_PeekHeadItem(proxies); item != nullptr; item = item->next)
            entries.push_back(static_cast<in_addr_t>(reinterpret_cast<std::uintptr_t>(item->object)));
        StrongList_Leave(proxies);
    }
    // Stays 0 when the list is empty, so the call then fails without an attempt.
    int result = 0;
    for (in_addr_t entry : entries) {
        sockaddr_in proxy{};
        proxy.sin_addr.s_addr = entry;
        // A try that failed during the SOCKS exchange has closed the descriptor, so the next proxy
        // needs a new one.
        if (record->fd == -1 && sockReinit(record, record->family, record->type, record->protocol) == 0) return 0;
        result = sockConnectThroughSocksProxyByUser(record, destination, &proxy, PackageUserName());
        if (result == 0) continue;
        if (proxies == nullptr) {
            SockPackage_MoveProxyToHead(entry);
        } else {
            void* object = reinterpret_cast<void*>(static_cast<std::uintptr_t>(entry));
            // Held over the test, the removal and the insertion so that other threads see them as
            // one step; the lock is recursive, so the calls inside can take it again. The test is
            // needed because the list was unlocked during the attempts and the entry may be gone.
            StrongList_Enter(proxies);
            if (QuickList_GetItem(proxies, object) != nullptr) {
                QuickList_RemoveObject(proxies, object);
                (void)QuickList_InsertHead(proxies, object);
            }
            StrongList_Leave(proxies);
        }
        return 1;
    }
    return result;
}

void sockDisconnect(SOCK* record) {
    if (record != nullptr) CloseDescriptor(record);
}

// Writes until everything is sent or a call fails. The result is the number of bytes written; if
// it is below length, the last error holds the reason.
int sockWrite(SOCK* record, const char* data, int length) {
    int written = 0;
    while (written < length) {
        int count = 0;
        if (record->secure != nullptr) {
            count = sslsockWrite(record->secure, data + written, length - written);
            // Copied after each call, so sockGetLastError works the same with and without SSL.
            SetLastError(record, sslsockGetLastError(record->secure));
        } else {
            count = sockSend(record, data + written, length - written, 0);
        }
        if (count <= 0) break;
        written += count;
    }
    return written;
}

int sockRead(SOCK* record, char* buffer, int size) {
    if (record->secure != nullptr) {
        const int count = sslsockRead(record->secure, buffer, size);
        SetLastError(record, sslsockGetLastError(record->secure));
        return count;
    }
    const int count = sockRecv(record, buffer, size, 0);
    // Separates the end of the stream, a count of 0 with no error, from a failure, which is -1
    // with the error kept.
    SetLastError(record, count == -1 ? errno : 0);
    return count;
}

// Sends several buffers in order and returns the total number of bytes sent, which is smaller than
// their sum after a failure.
long sockWriteGathered(SOCK* record, const iovec* parts, int count) {
    long written = 0;
    // SSL has to encrypt the data, so the parts go through sockWrite one by one. A closed record
    // takes this path too, where the send fails and sets the last error.
    if (record->secure != nullptr || record->fd < 0) {
        for (int index = 0; index < count; ++index) {
            const int length = static_cast<int>(parts[index].iov_len);
            const int sent = sockWrite(record, static_cast<const char*>(parts[index].iov_base), length);
            written += sent;
            if (sent < length) break;
        }
        return written;
    }
    // A copy, because the loop below moves the starts and lengths forward after a partial send and
    // the caller's array must not change.
    std::vector<iovec> left(parts, parts + count);
    msghdr message{};
    message.msg_iov = left.data();
    message.msg_iovlen = left.size();
    while (message.msg_iovlen > 0) {
        const ssize_t sent = RetryInterrupted(record, [&] { return sendmsg(record->fd, &message, MSG_NOSIGNAL); });
        if (sent <= 0) break;
        written += sent;
        std::size_t done = static_cast<std::size_t>(sent);
        // Skips the parts that were sent whole and shortens the one sent in part. With parts of
        // 10, 20 and 5 bytes and 15 sent, the first is dropped, 5 bytes remain to account for, and
        // the second goes on at offset 5 with 15 bytes left. Empty parts are dropped as well.
        while (message.msg_iovlen > 0 && done >= message.msg_iov[0].iov_len) {
            done -= message.msg_iov[0].iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0) {
            message.msg_iov[0].iov_base = static_cast<char*>(message.msg_iov[0].iov_base) + done;
            message.msg_iov[0].iov_len -= done;
        }
    }
    return written;
}

int sockReadNow(SOCK* record, char* buffer, int size) {
    if (record->secure == nullptr) return sockRecv(record, buffer, size, MSG_DONTWAIT);
    // An SSL read takes no flag against waiting, so the descriptor is polled with no timeout
    // first. Nothing to read then looks as it does without SSL: -1 with EAGAIN.
    SOCKPOLLITEM waiting{record, POLLIN, 0};
    if (sockPoll(&waiting, 1, 0) <= 0) {
        SetLastError(record, EAGAIN);
        return -1;
    }
    return sockRead(record, buffer, size);
}

int sockShutdown(SOCK* record, int how) {
    if (record->fd < 0) return 0;
    // Closing only the sending side is not done under SSL; the call returns 0 and leaves the
    // connection as it was. The other directions are passed on.
    if (record->secure != nullptr && how == SHUT_WR) return 0;
    return RetryInterrupted(record, [&] { return shutdown(record->fd, how); }) == 0 ? 1 : 0;
}

int sockSend(SOCK* record, const char* data, int length, int) {
    // never SIGPIPE: a peer that went away is an error of this call, not the process's end
    return static_cast<int>(RetryInterrupted(record, [&] { return send(record->fd, data, length, MSG_NOSIGNAL); }));
}

int sockRecv(SOCK* record, char* buffer, int size, int flags) {
    // May return fewer bytes than asked for; 0 means that the peer has closed its side.
    return static_cast<int>(RetryInterrupted(record, [&] { return recv(record->fd, buffer, size, flags); }));
}

int sockSendTo(SOCK* record, const char* data, int length, int flags, const sockaddr_in* to) {
    return static_cast<int>(RetryInterrupted(record, [&] {
        return sendto(record->fd, data, length, flags | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to),
                      kAddressLength);
    }));
}

int sockRecvFrom(SOCK* record, char* buffer, int size, int flags, sockaddr_in* from) {
    return static_cast<int>(RetryInterrupted(record, [&] {
        // Set inside the retried call, since recvfrom overwrites it and each try needs the full
        // size. Without an address to fill, the length must be null too.
        socklen_t length = kAddressLength;
        return recvfrom(record->fd, buffer, size, flags, reinterpret_cast<sockaddr*>(from),
                        from != nullptr ? &length : nullptr);
    }));
}

int sockPoll(SOCKPOLLITEM* items, unsigned count, int timeout) {
    // At least one element is allocated, so that null always means lack of memory, even for a
    // count of 0.
    auto* work = static_cast<pollfd*>(std::calloc(count != 0 ? count : 1, sizeof(pollfd)));
    if (work == nullptr) return 0;
    for (unsigned index = 0; index < count; ++index) {
        // poll ignores a descriptor of -1, so null entries and closed records may stay in the
        // array and report no events.
        work[index].fd = items[index].sock != nullptr ? items[index].sock->fd : -1;
        work[index].events = items[index].events;
    }
    int result = 0;
    do {
        result = poll(work, count, timeout);
    } while (result == -1 && errno == EINTR);
    // On a timeout or an error the revents fields keep their old values, so callers must look at
    // the result first.
    if (result > 0)
        for (unsigned index = 0; index < count; ++index) items[index].revents = work[index].revents;
    std::free(work);
    return result;
}

int sockIsReady(SOCK* record, int timeout) {
    pollfd item{record->fd, POLLIN, 0};
    int result = 0;
    do {
        result = poll(&item, 1, timeout);
    } while (result == -1 && errno == EINTR);
    SetLastError(record, result == -1 ? errno : 0);
    return result == -1 ? 0 : 1;
}

void sockSetBlocking(SOCK*) {}
void sockSetNonBlocking(SOCK*) {}

int sockGetOpt(SOCK* record, int level, int option, void* value, socklen_t* length) {
    return getsockopt(record->fd, level, option, value, length) == 0 ? 1 : 0;
}

int sockSetOpt(SOCK* record, int level, int option, const void* value, int length) {
    // The option is tried on the open descriptor first; one that the system refuses is not
    // remembered.
    if (setsockopt(record->fd, level, option, value, static_cast<socklen_t>(length)) != 0) {
        SetLastError(record, errno);
        return 0;
    }
    // From here on a lack of memory still returns 1: the option is in force on this descriptor and
    // is only missing when the record is reopened.
    if (record->options == nullptr && (record->options = StrongList_Create()) == nullptr) return 1;
    // One block holds the structure and, right behind it, a copy of the value, so the caller's
    // buffer need not outlive the call. An int option takes sizeof(SOCKOPTION) + 4 bytes.
    auto* remembered = static_cast<SOCKOPTION*>(std::malloc(sizeof(SOCKOPTION) + static_cast<std::size_t>(length)));
    if (remembered == nullptr) return 1;
    remembered->level = level;
    remembered->name = option;
    remembered->value = remembered + 1;
    remembered->length = length;
    std::memcpy(remembered->value, value, static_cast<std::size_t>(length));
    // Once inserted, the block belongs to the list and is freed by FreeOptions; if the insert
    // fails, nothing else would free it.
    if (QuickList_InsertTail(record->options, remembered) == nullptr) std::free(remembered);
    return 1;
}

int sockGetLocalAddress(SOCK* record, sockaddr_in* address) {
    // For a null or closed record the call returns 0 without setting a last error.
    if (record == nullptr || record->fd == -1) return 0;
    socklen_t length = kAddressLength;
    if (getsockname(record->fd, reinterpret_cast<sockaddr*>(address), &length) == 0) return 1;
    SetLastError(record, errno);
    return 0;
}

int sockGetRemoteAddress(SOCK* record, sockaddr_in* address) {
    if (record == nullptr || record->fd == -1) return 0;
    socklen_t length = kAddressLength;
    // Fails with ENOTCONN on a socket that has no peer, so a 0 here can simply mean not connected.
    if (getpeername(record->fd, reinterpret_cast<sockaddr*>(address), &length) == 0) return 1;
    SetLastError(record, errno);
    return 0;
}

// errno belongs to the calling thread, so this must be called on the thread whose call failed,
// before another call changes it.
int GetErrno(void) { return errno; }

}  // extern "C"
