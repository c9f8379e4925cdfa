// Opening, reading, writing and closing HTSocket records. Every failed call
// leaves its errno in the record; callers read it from there.

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <resolv.h>
#include <unistd.h>

#include <cstring>

#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/memory/mem_pool.h"
#include "library/net/socket.h"
#include "library/http/ssl_plugin.h"
#include "library/net/socket_table.h"
#include "library/net/socks.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

namespace {

// Wraps the socket calls around HTSocket records and picks the SSL plug-in or the plain call by
// whether socket->ssl is set. HTSocket_new and HTSocket_accept take a record from the queue;
// HTSocket_close and HTSocket_gcClose give it back when queue_owned is set, after which the caller
// must not touch it. Plain HTSocket_read and HTSocket_write also feed the shared performance
// counters and the thread's activity time, while the thin wrappers further down keep to the
// record. The tro functions work on bare descriptors, so what they do reaches no record.
void stamp(HTThdGlobals *record) {
    if (record != nullptr) record->activity_time = HTtime();
}

// The counters are shared by all threads, hence the atomic addition. Relaxed order is enough
// because no other data depend on a counter's value.
void count_global(int counter, long bytes) {
    if (GlobalPerformanceCounters != nullptr) __atomic_add_fetch(&GlobalPerformanceCounters[counter], bytes, __ATOMIC_RELAXED);
}

void free_options(HTSocket *socket) {
    HTSocketOption *option = socket->options;
    while (option != nullptr) {
        // The link has to be read before its record is freed.
        HTSocketOption *next = option->next;
        HTAlloc_free(option->value);
        HTAlloc_free(option);
        option = next;
    }
    socket->options = nullptr;
}

// A size of 0 leaves the system's default. A refused size is only noted in the record, and the
// socket stays usable.
void set_udp_buffer(HTSocket *socket, int option, int size, const char *which) {
    if (size == 0) return;
    if (setsockopt(socket->socket, SOL_SOCKET, option, &size, sizeof size) == 0) {
        HT_TRACE(HT_TRACE_socket, "UDP......... %s buffer for socket %d set to %d.\n", which, socket->socket, size);
        return;
    }
    socket->error = errno;
    HT_TRACE(HT_TRACE_socket, "UDP......... %s buffer could not be set to %d; errno was %d.\n", which, size, errno);
}

// Options are recorded only while socks.conf rules may replace the socket.
bool records_options(HTThdGlobals *record) {
    if (record == nullptr || record->config == nullptr) return false;
    HTSocksConfig *socks = HTSocks_of(record->config);
    // Without rules no failover can replace the socket, so keeping copies of its options would
    // only cost heap memory.
    return socks != nullptr && socks->rules != nullptr && !socks->old_style;
}

}  // namespace

extern "C" {

// Opens a descriptor in a record the caller supplies, and returns that record, or null when the
// record is null or no descriptor could be had. UDP sockets also get the buffer sizes from the
// SOCKS configuration.
HTSocket *HTSocket_newInStruct(HTSocket *socket, int family, int type, int protocol, const char *host, int port,
                               HTThdGlobals *record) {
    if (socket == nullptr) return nullptr;
    // Setting the close-on-exec flag in the same call leaves no moment in which another thread's
    // fork and exec could pass the descriptor to a child.
    socket->socket = ::socket(family, type | SOCK_CLOEXEC, protocol);
    HT_TRACE(HT_TRACE_socket, "socket...... %d created for %s:%d errno=%d\n", socket->socket,
             host != nullptr ? host : "", port, socket->socket < 0 ? errno : 0);
    if (socket->socket < 0) {
        socket->error = errno;
        return nullptr;
    }
    HTSocketTable_addSocket(socket->socket, record);
    if (type == SOCK_DGRAM && record != nullptr && record->config != nullptr) {
        HTSocksConfig *socks = HTSocks_of(record->config);
        if (socks != nullptr) {
            set_udp_buffer(socket, SO_SNDBUF, socks->udp_send_buffer, "send");
            set_udp_buffer(socket, SO_RCVBUF, socks->udp_receive_buffer, "receive");
        }
    }
    return socket;
}

HTSocket *HTSocket_new(int family, int type, int protocol, const char *host, int port, HTThdGlobals *record) {
    HTSocket *socket = HTSocketQueue_get();
    if (HTSocket_newInStruct(socket, family, type, protocol, host, port, record) != nullptr) return socket;
    // The unused record goes back to the queue here, so a caller that gets null has nothing to
    // release.
    HTSocketQueue_return(socket);
    return nullptr;
}

HTSocket *HTSocket_accept(HTSocket *listening, struct sockaddr *address, socklen_t *length) {
    if (listening == nullptr) return nullptr;
    HTSocket *socket = HTSocketQueue_get();
    socket->socket = ::accept4(listening->socket, address, length, SOCK_CLOEXEC);
    if (socket->socket < 0) {
        // The error is kept in the listening record, because the new one returns to the queue and
        // the caller never sees it.
        listening->error = errno;
        HT_TRACE(HT_TRACE_tcp, "TCP......... Accept failed for socket %d, errno %d\n", listening->socket, errno);
        HTSocketQueue_return(socket);
        return nullptr;
    }
    HT_TRACE(HT_TRACE_tcp, "TCP......... Accept - new connection on socket %d\n", socket->socket);
    // There is no record parameter here, so the calling thread's own record is looked up.
    HTSocketTable_addSocket(socket->socket, lib_gettp());
    return socket;
}

// Makes one plug-in call without a loop, so the count may be less than length and the caller has
// to send the rest. Only the socket's own count grows here, not the shared counter.
static int secure_write(HTSocket *socket, const char *data, int length, HTThdGlobals *record) {
    const int written = HTTROkit_secureSocWrite(socket, data, length);
    if (written < 0) {
        // An errno already in the record is kept. Otherwise errno is taken, or EIO if that is 0,
        // so a failed write does not leave the record showing no error.
        if (socket->error == 0) socket->error = errno != 0 ? errno : EIO;
        return -1;
    }
    stamp(record);
    socket->bytes_written += written;
    return written;
}

// Reads once and returns what came, which may be less than size. On a plain socket 0 means either
// that the peer has closed or that a non-blocking socket had no data; the result does not tell
// which.
int HTSocket_read(HTSocket *socket, char *buffer, int size, HTThdGlobals *record) {
    if (socket == nullptr) return -1;
    int bytes;
    if (socket->ssl != nullptr) {
        bytes = HTTROkit_secureSocRead(socket, buffer, size);
        if (bytes < 0) {
            socket->error = errno != 0 ? errno : EIO;
            return -1;
        }
        stamp(record);
        socket->bytes_read += bytes;
        return bytes;
    }
    bytes = static_cast<int>(::recv(socket->socket, buffer, size, 0));
    // Both names are tested because POSIX allows them to be different values.
    if (bytes < 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
        HT_TRACE(HT_TRACE_socket, "Socket...... recv() returned EWOULDBLOCK; setting bytes to 0.\n");
        bytes = 0;
    } else if (bytes < 0) {
        socket->error = errno;
        return -1;
    }
    count_global(HT_COUNTER_BYTES_READ, bytes);
    stamp(record);
    if (bytes > 0) {
        socket->bytes_read += bytes;
        HT_TRACE(HT_TRACE_socket, "Socket...... read %d bytes on socket %d.\n", bytes, socket->socket);
    }
    return bytes;
}

// Repeats send() on a plain socket until everything is out or a call fails. An SSL socket gets a
// single plug-in call instead, so its count may be short.
int HTSocket_write(HTSocket *socket, const char *data, int length, HTThdGlobals *record) {
    if (socket == nullptr) return -1;
    HTSocketTable_checkSocket(socket->socket, record);
    if (socket->ssl != nullptr) return secure_write(socket, data, length, record);
    int written = 0;
    int result = 0;
    while (written < length) {
        result = static_cast<int>(::send(socket->socket, data + written, length - written, MSG_NOSIGNAL));
        // A signal that arrived before any byte was sent is no failure, so the same piece is tried
        // again.
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) break;
        written += result;
        stamp(record);
    }
    // Bytes already sent outweigh a later error: if 600 of 1000 go out and the next send() fails,
    // the result is 600 and the record's errno stays as it was. The caller learns of the error
    // when it sends the rest.
    if (written > 0) {
        count_global(HT_COUNTER_BYTES_WRITTEN, written);
        socket->bytes_written += written;
        HT_TRACE(HT_TRACE_socket, "Socket...... wrote %d bytes on socket %d.\n", written, socket->socket);
        return written;
    }
    if (result < 0) socket->error = errno;
    // With length 0 the loop never runs and the result is 0, not an error.
    return length == 0 ? 0 : result;
}

int HTSocket_sendWithControl(int fd, const void *data, int length, void *control, int control_length) {
    // The cast is needed because iovec has no const form; sendmsg() only reads the data.
    struct iovec piece = {const_cast<void *>(data), static_cast<size_t>(length)};
    // The zeroed header means no ancillary data and no address unless they are set below.
    struct msghdr message = {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    if (control != nullptr && control_length > 0) {
        message.msg_control = control;
        message.msg_controllen = static_cast<size_t>(control_length);
    }
    return static_cast<int>(::sendmsg(fd, &message, MSG_NOSIGNAL));
}

HTQosControl *HTSocket_qosControl(void) {
    // A value from PTHREAD_KEYS_MAX upward cannot be a key, so it must not reach
    // pthread_getspecific().
    if (tqos_key_value >= PTHREAD_KEYS_MAX) return nullptr;
    return static_cast<HTQosControl *>(pthread_getspecific(tqos_key_value));
}

// The thread's QoS data reaches the toolkit's send hook through the thread key,
// only for this write: the data belong to the request, which may end after it.
static int secure_writemsg(HTSocket *socket, const char *data, int length, HTThdGlobals *record) {
    // With no record, no QoS data or no usable key there is nothing to pass on, and the write goes
    // out as an ordinary secure one.
    if (record == nullptr || record->qos_data == nullptr || record->qos_length <= 0 || tqos_key_value >= PTHREAD_KEYS_MAX)
        return secure_write(socket, data, length, record);
    // This lives on the stack, so the key may point to it only until this function returns.
    HTQosControl control = {record->qos_data, record->qos_length};
    const int set = pthread_setspecific(tqos_key_value, &control);
    HT_TRACE(HT_TRACE_socket, "Socket...... setspecific returns %d.\n", set);
    const int written = secure_write(socket, data, length, record);
    // The caller may still read errno after a failed write, and clearing the key must not disturb
    // it.
    const int saved = errno;
    pthread_setspecific(tqos_key_value, nullptr);
    errno = saved;
    return written;
}

// A plain socket gets one sendmsg() with no loop and no retry after a signal, so the result may be
// short of length. The record's QoS data travel with it as ancillary data, whereas an SSL socket
// passes them through the thread key.
int HTSocket_writemsg(HTSocket *socket, const char *data, int length, HTThdGlobals *record) {
    if (socket == nullptr) return -1;
    HTSocketTable_checkSocket(socket->socket, record);
    if (socket->ssl != nullptr) return secure_writemsg(socket, data, length, record);
    const int result = record != nullptr
                           ? HTSocket_sendWithControl(socket->socket, data, length, record->qos_data, record->qos_length)
                           : HTSocket_sendWithControl(socket->socket, data, length, nullptr, 0);
    if (result < 0) {
        socket->error = errno;
        return result;
    }
    count_global(HT_COUNTER_BYTES_WRITTEN, result);
    socket->bytes_written += result;
    HT_TRACE(HT_TRACE_socket, "Socket......sendmsg %d bytes on socket %d.\n", result, socket->socket);
    return result;
}

int HTSocket_setsockopt(HTSocket *socket, int level, int option, const void *value, socklen_t length,
                        HTThdGlobals *record) {
    if (socket == nullptr) return -1;
    const int result = ::setsockopt(socket->socket, level, option, value, length);
    if (result != 0) socket->error = errno;
    // The option is recorded whether or not the call succeeded, and the caller gets the call's own
    // result in both cases.
    if (!records_options(record)) return result;
    auto *recorded = static_cast<HTSocketOption *>(HTAlloc_calloc(1, sizeof(HTSocketOption)));
    // Asking for at least one byte makes a null result mean only that memory ran out, since
    // malloc(0) may return null.
    void *copy = HTAlloc_malloc(length > 0 ? length : 1);
    if (recorded == nullptr || copy == nullptr)
        out_of_memory(HT_SOURCE_ID("HTSOCKET"), "HTSocket_setsockopt", __LINE__, sizeof(HTSocketOption) + length);
    // The caller's value may be a local variable, so the list needs a copy that lives as long as
    // the record.
    std::memcpy(copy, value, length);
    *recorded = HTSocketOption{level, option, copy, length, nullptr};
    // Appending at the tail keeps the order in which the options were set, so when one is set
    // twice the later value also comes later in the list.
    HTSocketOption **tail = &socket->options;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = recorded;
    return result;
}

// Closes the descriptor and drops the options but leaves the record with the caller, who may open
// it again. A record that is already closed gives 0.
int HTSocket_closeNoFree(HTSocket *socket, const char *file, int line, HTThdGlobals *record) {
    if (socket == nullptr) return 0;
    int result = 0;
    if (socket->socket >= 0) {
        // The entry goes before close(), because the system may give the same number to another
        // thread's socket as soon as it is free.
        HTSocketTable_removeSocket(socket->socket, record);
        // The SSL session is ended while its descriptor is still open.
        HTTROkit_secureSocClose(socket, record);
        socket->spare = nullptr;
        result = ::close(socket->socket);
        if (result != 0) {
            socket->error = errno;
            HT_TRACE(HT_TRACE_socket, "NETCLOSE.... failed for socket(%d) errno(%d) at %s:%d\n", socket->socket, errno,
                     file != nullptr ? file : "", line);
        }
        HT_TRACE(HT_TRACE_socket, "socket...... %d closed for %s:%d\n", socket->socket, file != nullptr ? file : "", line);
    }
    free_options(socket);
    // Set even after a failed close(): on Linux the number is already released then, and a second
    // close() could hit a descriptor that another thread has just been given.
    socket->socket = -1;
    return result;
}

int HTSocket_close(HTSocket *socket, const char *file, int line, HTThdGlobals *record) {
    if (socket == nullptr) return 0;
    const int result = HTSocket_closeNoFree(socket, file, line, record);
    // Only records marked queue_owned return to the queue; others remain with whoever supplied
    // them.
    if (socket->queue_owned) HTSocketQueue_return(socket);
    return result;
}

// Closes without a thread record, so the SSL plug-in is given null in its place.
int HTSocket_gcClose(HTSocket *socket, const char *file, int line) {
    HT_TRACE(HT_TRACE_socket, "NETGCCLOSE.. s = 0x%lx s->socket=%d\n", reinterpret_cast<unsigned long>(socket),
             socket != nullptr ? socket->socket : -1);
    // A second call for the same socket ends here with -1, so the record is not put in the queue
    // twice.
    if (socket == nullptr || socket->socket < 0) return -1;
    HTTROkit_secureSocClose(socket, nullptr);
    const int status = ::close(socket->socket);
    if (status != 0)
        HT_TRACE(HT_TRACE_socket, "NETGCCLOSE.. failed for socket(%d) errno(%d) at %s:%d\n", socket->socket, errno,
                 file != nullptr ? file : "", line);
    HT_TRACE(HT_TRACE_socket, "NETGCCLOSE.. %d closed for %s:%d status=%d\n", socket->socket,
             file != nullptr ? file : "", line, status);
    free_options(socket);
    socket->socket = -1;
    if (socket->queue_owned) {
        HT_TRACE(HT_TRACE_socket, "NETGCCLOSE.... Return HTSocket 0x%lx.\n", reinterpret_cast<unsigned long>(socket));
        HTSocketQueue_return(socket);
    }
    return status;
}

// Gives 1 when there is something to read, 0 when the time ran out and -1 on an error. A timeout
// of 0 only looks, and a negative one waits without end.
int HTSocket_isready(HTSocket *socket, int timeout_ms) {
    if (socket == nullptr) return -1;
    struct pollfd entry = {socket->socket, POLLIN, 0};
    const int count = ::poll(&entry, 1, timeout_ms);
    HT_TRACE(HT_TRACE_socket, "Poll returned %d with the following return events 0x%x\n", count, entry.revents);
    if (count < 0) socket->error = errno;
    // A hang-up or error wins over readable data: -1 is returned even if POLLIN is set as well.
    if (count < 0 || (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
    return count;
}

int HTSocket_setBlocking(HTSocket *socket, int blocking) {
    if (socket == nullptr) return -1;
    const int flags = ::fcntl(socket->socket, F_GETFL);
    if (flags < 0) {
        socket->error = errno;
        return -1;
    }
    // Starting from the present flags changes this one bit and keeps the others: O_RDWR becomes
    // O_RDWR | O_NONBLOCK with blocking 0, and O_RDWR again with 1.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(socket->socket, F_SETFL, wanted) != 0) {
        socket->error = errno;
        return -1;
    }
    return 0;
}

// Reading the count also resets it, so each call covers the time since the last one: after 500
// bytes the first call gives 500 and a second one 0.
long HTSocket_getReadBytes(HTSocket *socket) {
    if (socket == nullptr) return 0;
    const long bytes = socket->bytes_read;
    socket->bytes_read = 0;
    return bytes;
}

// Resets the count in the same way, so two users of one socket would each see only part of the
// bytes.
long HTSocket_getWriteBytes(HTSocket *socket) {
    if (socket == nullptr) return 0;
    const long bytes = socket->bytes_written;
    socket->bytes_written = 0;
    return bytes;
}

// Gathers exactly size bytes unless the peer closes first: for 8 bytes that arrive as 3 and 5 it
// calls recv() twice. These bytes are not added to bytes_read.
int receive_all(HTSocket *socket, char *buffer, int size, int flags) {
    if (socket == nullptr) return -1;
    int received = 0;
    while (received < size) {
        const ssize_t result = ::recv(socket->socket, buffer + received, size - received, flags);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0) {
            socket->error = errno;
            // An error gives -1 even when some bytes are already in the buffer, and their number
            // is not reported.
            return -1;
        }
        // The peer has closed, so the caller gets fewer bytes than it asked for, perhaps 0, and
        // has to compare the count with size.
        if (result == 0) break;
        received += static_cast<int>(result);
    }
    return received;
}

// The plain system calls, with errno kept in the record.
#define HT_SOCKET_CALL(socket, call)              \
    do {                                          \
        if ((socket) == nullptr) return -1;       \
        const auto result_ = (call);              \
        if (result_ < 0) (socket)->error = errno; \
        return result_;                           \
    } while (0)

int HTSocket_bind(HTSocket *socket, const struct sockaddr *address, socklen_t length) {
    // The macro returns from the enclosing function by itself, which is why no return statement
    // follows it.
    HT_SOCKET_CALL(socket, ::bind(socket->socket, address, length));
}
int HTSocket_listen(HTSocket *socket, int backlog) { HT_SOCKET_CALL(socket, ::listen(socket->socket, backlog)); }
int HTSocket_shutdown(HTSocket *socket, int how) { HT_SOCKET_CALL(socket, ::shutdown(socket->socket, how)); }
int HTSocket_getpeername(HTSocket *socket, struct sockaddr *address, socklen_t *length) {
    HT_SOCKET_CALL(socket, ::getpeername(socket->socket, address, length));
}
int HTSocket_getsockname(HTSocket *socket, struct sockaddr *address, socklen_t *length) {
    // With a null record the question goes to descriptor 0, and a failure is then found only in
    // errno.
    if (socket == nullptr) return ::getsockname(0, address, length);
    HT_SOCKET_CALL(socket, ::getsockname(socket->socket, address, length));
}
int HTSocket_getsockopt(HTSocket *socket, int level, int option, void *value, socklen_t *length) {
    HT_SOCKET_CALL(socket, ::getsockopt(socket->socket, level, option, value, length));
}

// The counter argument is the name of the record's member to add to. The call is evaluated once,
// and its result is added only when it is not negative.
#define HT_SOCKET_COUNTED(socket, counter, call)   \
    do {                                           \
        if ((socket) == nullptr) return -1;        \
        const ssize_t result_ = (call);            \
        if (result_ < 0) (socket)->error = errno;  \
        else (socket)->counter += result_;         \
        return result_;                            \
    } while (0)

ssize_t HTSocket_recv(HTSocket *socket, void *buffer, size_t size, int flags) {
    HT_SOCKET_COUNTED(socket, bytes_read, ::recv(socket->socket, buffer, size, flags));
}
ssize_t HTSocket_recvmsg(HTSocket *socket, struct msghdr *message, int flags) {
    HT_SOCKET_COUNTED(socket, bytes_read, ::recvmsg(socket->socket, message, flags));
}
ssize_t HTSocket_recvfrom(HTSocket *socket, void *buffer, size_t size, int flags, struct sockaddr *address,
                          socklen_t *length) {
    HT_SOCKET_COUNTED(socket, bytes_read, ::recvfrom(socket->socket, buffer, size, flags, address, length));
}
ssize_t HTSocket_send(HTSocket *socket, const void *data, size_t length, int flags) {
    // MSG_NOSIGNAL is added to whatever flags the caller passes, so a lost peer gives EPIPE
    // instead of a signal that would end the process by default.
    HT_SOCKET_COUNTED(socket, bytes_written, ::send(socket->socket, data, length, flags | MSG_NOSIGNAL));
}
ssize_t HTSocket_sendmsg(HTSocket *socket, const struct msghdr *message, int flags) {
    HT_SOCKET_COUNTED(socket, bytes_written, ::sendmsg(socket->socket, message, flags | MSG_NOSIGNAL));
}
ssize_t HTSocket_sendto(HTSocket *socket, const void *data, size_t length, int flags,
                        const struct sockaddr *address, socklen_t address_length) {
    HT_SOCKET_COUNTED(socket, bytes_written,
                      ::sendto(socket->socket, data, length, flags | MSG_NOSIGNAL, address, address_length));
}

// The result is the C library's own storage: it must not be freed, and a later lookup may
// overwrite it.
struct hostent *HTSocket_gethostbyname(const char *name) { return ::gethostbyname(name); }

// Sockets need no start-up call on this platform, so this only reports success.
int sock_init(void) { return 0; }

// Makes the C library's resolver load its configuration; the result is not passed on.
void NameServerInit(void) { res_init(); }

// Returns the result of one recv() unchanged, so a read that would block stays -1 here, unlike in
// HTSocket_read.
int troREAD(int fd, char *buffer, int size) {
    HT_TRACE(HT_TRACE_ssl, "SSL......... Entered troREAD.\n");
    const int bytes = static_cast<int>(::recv(fd, buffer, size, 0));
    HT_TRACE(HT_TRACE_ssl, "SSL......... Read: %d bytes. Transcript follows.\n", bytes);
    return bytes;
}

// One send() without a loop: the toolkit gets the count as it is and has to deal with a short one.
int troWRITE(int fd, const char *data, int length) {
    HT_TRACE(HT_TRACE_ssl, "SSL......... Entered troWRITE.\n");
    const int bytes = static_cast<int>(::send(fd, data, length, MSG_NOSIGNAL));
    HT_TRACE(HT_TRACE_ssl, "SSL......... Wrote: %d bytes. Transcript follows.\n", bytes);
    return bytes;
}

unsigned long troGETPEERID(int fd) {
    struct sockaddr_in peer = {};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<struct sockaddr *>(&peer), &length) != 0) return 0;
    return peer.sin_addr.s_addr;
}

int troSETSOCKETOPTIONS(int fd, int option) {
    // The two accepted codes have the same effect: the descriptor is put into blocking mode. Any
    // other code is refused with -1 before anything is changed.
    if (option != 900 && option != 901) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

}  // extern "C"
