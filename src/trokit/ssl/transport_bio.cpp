/*
 * Connects OpenSSL to the caller's descriptor through a custom BIO that uses the caller's read and
 * write hooks where set, and recv and send otherwise. The BIO does its own waiting, so it also
 * works on non-blocking descriptors, and it sets no retry flags. Deadline, timeout, closed
 * connection and errno pass through the Transport, which SecureSocket fills in and reads
 * afterwards.
 */
#include "transport_bio.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <mutex>

namespace trokit {
namespace {

// Keeps an expired deadline apart from a failing poll, because the former alone sets timed_out and
// so becomes TRO_ERR_DEADLINE.
enum class Wait { Ready, TimedOut, Failed };

// Waits until the descriptor is ready for events, or the deadline passes.
Wait WaitFor(Transport* transport, short events) {
    for (;;) {
        int timeout = -1;
        if (transport->deadline_ms != 0) {
            // The remaining time is worked out anew on each round, so an interrupted poll does not
            // extend the limit: with a deadline of 35000 and the clock at 34000, 1000 ms are left.
            std::int64_t left = transport->deadline_ms - MonotonicMs();
            if (left <= 0) return Wait::TimedOut;
            timeout = left > 0x7fffffff ? 0x7fffffff : static_cast<int>(left);
        }
        pollfd entry{transport->fd, events, 0};
        int ready = poll(&entry, 1, timeout);
        if (ready > 0) return Wait::Ready;  // errors and hang-ups show in the next call
        if (ready == 0) continue;           // the loop re-checks the deadline
        if (errno != EINTR) return Wait::Failed;
    }
}

Transport* Of(BIO* bio) { return static_cast<Transport*>(BIO_get_data(bio)); }

int ReadSome(BIO* bio, char* buffer, size_t size, size_t* read_bytes) {
    Transport* transport = Of(bio);
    int want = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    for (;;) {
        // With a deadline, the wait has to come before the read, since recv on a blocking
        // descriptor could sit there past the limit.
        if (transport->deadline_ms != 0) {
            Wait waited = WaitFor(transport, POLLIN);
            if (waited == Wait::TimedOut) transport->timed_out = true;
            if (waited != Wait::Ready) return 0;
        }
        int got = transport->hooks.read ? transport->hooks.read(transport->fd, buffer, want)
                                        : static_cast<int>(recv(transport->fd, buffer, want, 0));
        if (got > 0) {
            *read_bytes = static_cast<size_t>(got);
            return 1;
        }
        if (got == 0) {
            transport->peer_closed = true;
            return 0;
        }
        if (errno == EINTR) continue;
        // Without a deadline the read is tried first, and this wait follows when a non-blocking
        // descriptor has nothing to give. Otherwise the loop would spin.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && transport->deadline_ms == 0) {
            if (WaitFor(transport, POLLIN) != Wait::Ready) return 0;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) continue;  // the wait above bounds it
        transport->error = errno;
        if (errno == ECONNRESET) transport->peer_closed = true;
        return 0;
    }
}

int WriteAll(BIO* bio, const char* data, size_t length, size_t* written_bytes) {
    Transport* transport = Of(bio);
    size_t done = 0;
    while (done < length) {
        // A send may take part of the data: of 100 bytes, 60 may go first and the remaining 40 on
        // the next round.
        size_t rest = length - done;
        int chunk = rest > 0x40000000 ? 0x40000000 : static_cast<int>(rest);
        int sent = transport->hooks.write ? transport->hooks.write(transport->fd, data + done, chunk)
                                          : static_cast<int>(send(transport->fd, data + done, chunk, MSG_NOSIGNAL));
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait waited = WaitFor(transport, POLLOUT);
            if (waited == Wait::TimedOut) transport->timed_out = true;
            if (waited != Wait::Ready) return 0;
            continue;
        }
        transport->error = sent < 0 ? errno : EPIPE;
        if (transport->error == EPIPE || transport->error == ECONNRESET) transport->peer_closed = true;
        return 0;
    }
    *written_bytes = done;
    return 1;
}

long Control(BIO* bio, int command, long, void*) {
    switch (command) {
    // WriteAll holds nothing back, so there is nothing to flush, but OpenSSL treats a result of
    // zero here as a failed handshake.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return Of(bio)->peer_closed ? 1 : 0;
    default: return 0;
    }
}

int Create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised. The
    // Transport is attached afterwards by NewTransportBio.
    BIO_set_init(bio, 1);
    return 1;
}

BIO_METHOD* Method() {
    // The static is initialised once, even with several threads arriving together, so the process
    // uses a single BIO type number.
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tro-fd");
        BIO_meth_set_read_ex(made, ReadSome);
        BIO_meth_set_write_ex(made, WriteAll);
        BIO_meth_set_ctrl(made, Control);
        BIO_meth_set_create(made, Create);
        return made;
    }();
    return method;
}

}  // namespace

// Unaffected by changes to the system time, so deadlines hold. For example, 12 s and 345678901 ns
// give 12345.
std::int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The BIO borrows the Transport and does not free it, so the Transport must outlive the BIO.
BIO* NewTransportBio(Transport* transport) {
    BIO_METHOD* method = Method();
    if (method == nullptr) return nullptr;
    BIO* bio = BIO_new(method);
    if (bio != nullptr) BIO_set_data(bio, transport);
    return bio;
}

}  // namespace trokit
