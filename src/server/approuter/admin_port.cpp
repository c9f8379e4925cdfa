/*
 * Serves a text control port on the loopback address and keeps the two switches that its commands
 * flip. startARListenerThread binds the port, accepts clients and runs startARAdminThread for one
 * client after another on its own thread. That function reads an eight-character header and an
 * optional payload, has RunCommand produce the answer, and writes a header plus text back. The
 * switches are shared with request handling, since approuter_offload reads the offload one through
 * checkOffloadState, so every access goes through Swap or Read under a mutex.
 */
#include "admin_port.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "debug.h"

namespace {

constexpr int kHeaderSize = 8;
constexpr int kMaxPayload = 511;
// A client silent this long is dropped, so one idle connection cannot hold
// the port (it serves one client at a time).
constexpr int kClientSilenceSeconds = 5;

// Each switch has its own mutex, so reading one never waits for the other. The starting values,
// offload on and prefiltering off, match what the two init functions restore.
pthread_mutex_t offloadMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t prefilterMutex = PTHREAD_MUTEX_INITIALIZER;
int offloadState = 1;
int prefilterState = 0;

// Fetches the old value and stores the new one under one lock, so the "old" figure in a reply is
// the value this call really replaced, even when two threads set the switch at once.
int Swap(pthread_mutex_t &mutex, int &state, int value) {
    pthread_mutex_lock(&mutex);
    int old = state;
    state = value;
    pthread_mutex_unlock(&mutex);
    return old;
}

int Read(pthread_mutex_t &mutex, const int &state) {
    pthread_mutex_lock(&mutex);
    int value = state;
    pthread_mutex_unlock(&mutex);
    return value;
}

// Reads exactly length bytes (TCP may split them): the count read, 0 at
// end of stream before any byte, -1 on an error or a silent client.
int ReadWhole(int fd, char *buffer, int length) {
    int got = 0;
    while (got < length) {
        ssize_t n = recv(fd, buffer + got, static_cast<size_t>(length - got), 0);
        // End of stream part-way gives a short count, not an error, so callers must compare it
        // with the length they asked for. A short header is refused by unpackARACtrlPktHeader, a
        // short payload by startARAdminThread.
        if (n == 0) return got;
        if (n < 0) {
            // A signal is no reason to drop the client, but the receive timeout also arrives as a
            // negative result, with another errno, and ends the read with -1.
            if (errno == EINTR) continue;
            return -1;
        }
        got += static_cast<int>(n);
    }
    return got;
}

bool WriteWhole(int fd, const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a client that has gone into an ordinary error. Without it
        // the write would raise SIGPIPE, which by default ends the whole process.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The format must use exactly one int. Text beyond 127 characters is cut.
std::string Format(const char *format, int value) {
    char text[128];
    snprintf(text, sizeof text, format, value);
    return text;
}

// Runs one command; keep_alive is the connection's flag.
std::string RunCommand(int opcode, int &keep_alive) {
    switch (opcode) {
    case 0: return "Application Router is alive.\n";
    case 1: return Format("The current debug level is %d.\n", approuterDebugLevel);
    case 2:
        // Flips the flag of the caller's loop, which tests it after the reply is sent. The first
        // such command keeps the connection open; a second one still gets its answer ("keepAlive
        // is 0") and then the connection closes.
        keep_alive = !keep_alive;
        return Format("The new keepAlive is %d.\n", keep_alive);
    case 3: return Format("Offload State is %d.\n", checkOffloadState());
    case 4: return Format("Offload is started (old:%d).\n", setOffloadState(1));
    case 5: return Format("Offload is stopped (old:%d).\n", setOffloadState(0));
    case 6: return "/opt/AppServer/AppServer/config/plugin-cfg.xml\n";
    case 7: return Format("Prefiltering is started (old:%d).\n", setPrefilterState(1));
    case 8: return Format("Prefiltering is stopped (old:%d).\n", setPrefilterState(0));
    // On the admin connection only opcode 9 ends up here, because unpackARACtrlPktHeader refuses
    // anything above it.
    default: return "The parser is called.\n";
    }
}

// Compares the addresses at both ends of the connection and ignores the ports. If either lookup
// fails the answer is false, so the client is closed without a byte being read.
bool SameMachine(int socket) {
    sockaddr_in local{}, peer{};
    socklen_t local_size = sizeof local, peer_size = sizeof peer;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&local), &local_size) != 0) {
        AR_DEBUG(1, "AppRouter... getsockname failed!: %s\n", strerror(errno));
        return false;
    }
    if (getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peer_size) != 0) {
        AR_DEBUG(1, "AppRouter... getpeername failed!: %s\n", strerror(errno));
        return false;
    }
    char local_text[INET_ADDRSTRLEN] = "", peer_text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &local.sin_addr, local_text, sizeof local_text);
    inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof peer_text);
    AR_DEBUG(1, "AppAdmin.... Server at  %s\n", local_text);
    AR_DEBUG(1, "AppAdmin.... Connection from %s\n", peer_text);
    bool same = local.sin_addr.s_addr == peer.sin_addr.s_addr;
    AR_DEBUG(2, same ? "AppAdmin.... from the same machine.\n" : "AppAdmin.... from different machine.\n");
    return same;
}

}  // namespace

extern "C" {

void initPrefilterState(void) { Swap(prefilterMutex, prefilterState, 0); }
int checkPrefilterState(void) { return Read(prefilterMutex, prefilterState); }
int setPrefilterState(int value) { return Swap(prefilterMutex, prefilterState, value); }
void initOffloadState(void) { Swap(offloadMutex, offloadState, 1); }
int checkOffloadState(void) { return Read(offloadMutex, offloadState); }
int setOffloadState(int value) { return Swap(offloadMutex, offloadState, value); }

// Does not check for digits: a character below '0' counts as negative, so "0/" gives -1. That is
// how the negative results tested for in unpackARACtrlPktHeader can arise.
int chunkToInt(const char *text, int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

// Fills the field from the right, pads with zeros and writes no terminator: 42 in four characters
// becomes "0042". A value too wide for the field keeps only its low digits.
int intToChunk(int value, char *buffer, int n) {
    if (n == 0) return -1;
    if (value < 0) return -2;
    for (int i = n - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return 0;
}

// The layout is two characters of opcode, two of flags and four of length, so "02010005" is opcode
// 2 with flag 1 and a 5-byte payload.
int unpackARACtrlPktHeader(const char *text, int length, ARACtrlPktHeader *out) {
    AR_DEBUG(1, "AdminProt... unpackARACtrlPktHeader is called.\n");
    if (length < kHeaderSize) return -2;
    if (out == nullptr || text == nullptr) return -1;
    out->opcode = chunkToInt(text, 2);
    AR_DEBUG(2, "AdminProt... Opcode value : %d \n", out->opcode);
    out->cflag = chunkToInt(text + 2, 2);
    bool payload = (out->cflag & 1) != 0;
    AR_DEBUG(2, payload ? "AdminProt... Cflag value : %d (with payload).\n" : "AdminProt... Cflag value : %d (no payload).\n",
             out->cflag);
    // Without the payload bit the last four characters are ignored and the length is 0, whatever
    // the client put there.
    out->length = payload ? chunkToInt(text + 4, 4) : 0;
    AR_DEBUG(2, "AdminProt... length value : %d \n", out->length);
    if (out->opcode < 0 || out->opcode > 9 || out->length < 0) return -3;
    return 0;
}

// The reply layout is result, opcode, length. For opcode 3 answering "Offload State is 1." and a
// newline, 20 characters, the header is "00030020". Exactly eight bytes are written, with no
// terminator.
int packARARespPktHeader(char *buffer, int size, const ARARespPktHeader *header) {
    AR_DEBUG(1, "AdminProt... packARARespPktHeader is called.\n");
    if (size < kHeaderSize) return -2;
    if (buffer == nullptr || header == nullptr) return -1;
    if (intToChunk(header->result, buffer, 2) != 0 || intToChunk(header->opcode, buffer + 2, 2) != 0 ||
        intToChunk(header->length, buffer + 4, 4) != 0)
        return -3;
    return 0;
}

// Takes over the socket: every way out of the loop, and a refused client too, reaches the close at
// the end. The caller must not use the descriptor afterwards.
void startARAdminThread(int socket) {
    timeval silence{kClientSilenceSeconds, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &silence, sizeof silence);
    int keep_alive = 0;
    if (SameMachine(socket)) {
        do {
            // The extra zeroed byte ends the text, so the header can be logged with %s.
            char header[kHeaderSize + 1] = {};
            int got = ReadWhole(socket, header, kHeaderSize);
            if (got == 0) {
                AR_DEBUG(1, "AppAdmin.... Read 0 byte on header.\n");
                break;
            }
            if (got < 0) {
                AR_DEBUG(1, "AppAdmin.... Can not read on header.\n");
                break;
            }
            AR_DEBUG(2, "AppAdmin.... got header %s.\n", header);
            ARACtrlPktHeader request{};
            int rc = unpackARACtrlPktHeader(header, got, &request);
            if (rc != 0) {
                AR_DEBUG(1, "AppAdmin.... failed on unpackARACtrlPktHeader (rc=%d).\n", rc);
                break;
            }
            if (request.cflag & 1) {
                // A header that announces a payload must give a length from 1 to 511. The upper
                // limit keeps the read inside the payload array.
                if (request.length < 1 || request.length > kMaxPayload) {
                    AR_DEBUG(1, "AppAdmin.... failed on read payload (rc=%d).\n", -4);
                    break;
                }
                char payload[kMaxPayload];
                // The payload's content is not used, but it has to be read off the stream, or the
                // next header on a kept connection would start in the middle of it.
                got = ReadWhole(socket, payload, request.length);
                if (got == 0) AR_DEBUG(1, "AppAdmin.... Read 0 byte on payload.\n");
                if (got < 0) AR_DEBUG(1, "AppAdmin.... Can not read on payload.\n");
                if (got != request.length) break;
            }
            std::string text = RunCommand(request.opcode, keep_alive);
            // Opcode 6 is answered with opcode 1 in the header; the others get their own opcode
            // back.
            ARARespPktHeader reply{0, request.opcode == 6 ? 1 : request.opcode, static_cast<int>(text.size())};
            char packed[kHeaderSize];
            rc = packARARespPktHeader(packed, sizeof packed, &reply);
            if (rc != 0) {
                AR_DEBUG(1, "AppAdmin.... failed on packARARespPktHeader (rc=%d).\n", rc);
                break;
            }
            if (!WriteWhole(socket, std::string(packed, sizeof packed) + text)) break;
        } while (keep_alive);
    }
    close(socket);
}

// An unset port is 0 and so becomes 6060, as does 1024, while 1025 is kept.
int getAdminListenPort(int configured) { return configured < 1025 ? 6060 : configured; }

void *startARListenerThread(void *argument) {
    // The number travels inside the pointer itself, so there is no memory to free or to keep alive
    // for this thread.
    int configured = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    AR_DEBUG(2, "AppAdmin.... get port number %d.\n", configured);
    int port = getAdminListenPort(configured);
    AR_DEBUG(1, "AppAdmin.... use port number %d.\n", port);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        AR_DEBUG(1, "AppAdmin.... Can not open stream socket.\n");
        return nullptr;
    }
    int on = 1;
    // Lets a restarted process bind at once while connections of the previous one still linger in
    // TIME_WAIT.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Loopback only: the port switches offloading and has no authentication.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // A failure ends only this thread. StartThreads has by then seen the thread created, so
    // routing goes on without an admin port.
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(listener, 5) != 0) {
        AR_DEBUG(1, "AppAdmin.... Can not bind local address.\n");
        close(listener);
        return nullptr;
    }
    for (int connections = 1;; ++connections) {
        int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            AR_DEBUG(1, "AppAdmin.... error on accept.\n");
            continue;
        }
        AR_DEBUG(2, "AppAdmin.... getting %d connection so far.\n", connections);
        // Runs on this thread, so further clients wait in the listen queue until the current one
        // is finished.
        startARAdminThread(client);
    }
}

}  // extern "C"
