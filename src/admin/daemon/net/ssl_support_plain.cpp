// The plain form of the session seam: the bytes travel over the TCP connection
// as they are. Only the test build of the daemon links it.
#include <sys/socket.h>

#include <cerrno>
#include <new>

#include "admin/daemon/net/ssl_support.h"

namespace {

struct PlainSession {
    int descriptor;
};

// The handle is the cell's address as a number, so unsigned long must be wide enough for a
// pointer, as on 64-bit Linux; 0 stands for no session.
PlainSession* Cell(unsigned long session) { return reinterpret_cast<PlainSession*>(session); }

}  // namespace

bool SSLSupport_Init(sstring, unsigned long* reason, sstring*) {
    if (reason != nullptr) *reason = 1;
    return true;
}

void SSLSupport_Shutdown() {}

bool SSLSupport_BeginSSLSession(unsigned long socket, unsigned long* session) {
    if (session == nullptr) return false;
    auto* cell = new (std::nothrow) PlainSession{static_cast<int>(socket)};
    if (cell == nullptr) return false;
    *session = reinterpret_cast<unsigned long>(cell);
    return true;
}

bool SSLSupport_ReadFromSession(unsigned long session, void* buffer, unsigned long length, unsigned long* count) {
    if (session == 0 || buffer == nullptr || length == 0 || count == nullptr) return false;
    for (;;) {
        const ssize_t got = ::recv(Cell(session)->descriptor, buffer, length, 0);
        if (got >= 0) {
            *count = static_cast<unsigned long>(got);
            return true;
        }
        // A signal that interrupts the wait only repeats it. Other errors end the read and leave
        // count untouched.
        if (errno != EINTR) return false;
    }
}

bool SSLSupport_WriteToSession(unsigned long session, void* buffer, unsigned long length, unsigned long* count) {
    if (session == 0 || buffer == nullptr || length == 0 || count == nullptr) return false;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    unsigned long sent = 0;
    while (sent < length) {
        // send may take only part: of 10000 bytes it may accept 4096, and the next round offers
        // 5904 from offset 4096. Without MSG_NOSIGNAL, writing to a peer that has gone would raise
        // SIGPIPE, which ends the process by default.
        const ssize_t put = ::send(Cell(session)->descriptor, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        sent += static_cast<unsigned long>(put);
    }
    *count = sent;
    // After a failure count still tells how many bytes were accepted.
    return sent == length;
}

bool SSLSupport_EndSSLSession(unsigned long session) {
    if (session == 0) return false;
    delete Cell(session);
    return true;
}
