// The SSL listener: every connection it accepts gets its server handshake on
// a worker thread (label and client certificate by the local address) and is
// then served like a plain one.

#include "ssl_listener.h"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "library/http/ssl_server.h"
#include "library/http/ssl_tables.h"

#include "head_deadline.h"

namespace proxyhost {
namespace {

// Applies the SSL options to the toolkit and runs the listener for TLS connections.
// StartSslListener binds the socket and starts accept_loop on a detached thread, which hands every
// accepted connection to a worker with serve_secure as its handler. serve_secure does the
// handshake, keeps the client's DN and the cipher with the session, and passes the connection on
// to ServeConnection. RestoreSslFacts later copies both texts into the record then in use, which
// need not be the one the handshake ran on. ssl_listener is set before the thread starts, so
// accept_loop finds it ready without a lock.
HTSocket *ssl_listener = nullptr;

// The connection's slots for what its handshake settled (heap texts, freed
// with the session): every session start clears the record's copies.
constexpr int kDnSlot = 0;
// Both slots are indexes into session->buffers, so other uses of that array have to stay off 0 and
// 1.
constexpr int kCipherSlot = 1;

// Replaces the slot's text with a copy the session owns, because the record is used again for
// other connections. An empty text is kept as null, which restore_text turns back into an empty
// one.
void keep_text(SessionInfo *session, int slot, const char *text) {
    HTAlloc_free(session->buffers[slot]);
    session->buffers[slot] = *text != '\0' ? HTAlloc_strdup(text) : nullptr;
}

// size counts the ending zero, so a field of 8 bytes takes 7 characters and a longer text is cut.
void restore_text(char *field, size_t size, const void *text) {
    std::snprintf(field, size, "%s", text != nullptr ? static_cast<const char *>(text) : "");
}

// Owns the socket and the session until the handshake is done: both failure paths close the one
// and give back the other, while success leaves them to ServeConnection.
void serve_secure(HTWorkDescription *description, HTThdGlobals *record) {
    auto *session = static_cast<SessionInfo *>(description->words[0]);
    auto *socket = reinterpret_cast<HTSocket *>(session->state_words[0]);
    // The handshake writes only what it found: nothing of an earlier
    // connection on this record may pass for this one's.
    record->session_state.client_cert_dn[0] = '\0';
    record->session_state.ssl_cipher[0] = '\0';
    // The handshake comes before the head, and is bounded the same way.
    HeadDeadline deadline(socket->socket, TheHost().options.head_timeout_seconds);
    const int rc = HTTROkit_secureSocInit(socket, HT_SSL_SERVER_SESSION, record);
    // Asked before rc, so a handshake cut off by the deadline is logged as too slow and not as
    // refused.
    if (deadline.End()) {
        ErrorLog("Host........ SSL handshake with a client not done within %d s; closing it.\n",
                 TheHost().options.head_timeout_seconds);
        HTSOCKET_CLOSE(socket, record);
        putSession(session);
        return;
    }
    if (rc != 0) {
        // The number comes right after "refused: ", where ssl_server_test.cpp looks for it.
        ErrorLog("Host........ SSL handshake with a client refused: %d %s\n", rc, HTTROkit_errorMessage(rc, record));
        HTSOCKET_CLOSE(socket, record);
        putSession(session);
        return;
    }
    // Has to happen before ServeConnection, since a session start clears the record's copies.
    keep_text(session, kDnSlot, record->session_state.client_cert_dn);
    keep_text(session, kCipherSlot, record->session_state.ssl_cipher);
    ServeConnection(description, record);
}

void accept_loop() {
    HTInitThd(HT_THREAD_ACCEPT);
    for (;;) {
        struct pollfd entry = {ssl_listener->socket, POLLIN, 0};
        // An interrupted or failed poll just starts another round; the loop has no exit of its
        // own.
        if (::poll(&entry, 1, -1) <= 0 || (entry.revents & POLLIN) == 0) continue;
        struct sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        HTSocket *client = HTSocket_accept(ssl_listener, reinterpret_cast<struct sockaddr *>(&peer), &length);
        // The handshake is left to the worker. Done here, one slow client would hold up every
        // connection after it.
        if (client != nullptr) DispatchConnection(client, serve_secure);
    }
}

// Stops at the first line a table refuses, which ends the start-up. The fixed indexes into parts
// hold because ParseSslOption split the same lines with the same counts and turned away short
// ones.
bool fill_tables(const Options &options) {
    SSLCRLTableInit();
    for (const std::string &line : options.ssl_crls) {
        const std::vector<std::string> parts = SslWords(line, 4);
        const int rc = SSLCRLTableAdd(nullptr, parts[0].c_str(), std::atoi(parts[1].c_str()), parts[2].c_str(), parts[3].c_str());
        if (rc != 0) {
            std::fprintf(stderr, "proxyhost: CRL server %s refused (%d)\n", parts[0].c_str(), rc);
            return false;
        }
    }
    // Without certificate records the labels stay switched off, and the handshake is not tied to a
    // table.
    if (options.ssl_certs.empty()) return true;
    SSLCertTableInit();
    for (const std::string &line : options.ssl_certs) {
        const std::vector<std::string> parts = SslWords(line, 3);
        const int rc = SSLCertTableAdd(nullptr, parts[0].c_str(), parts[1].c_str(), std::atoi(parts[2].c_str()),
                                       parts.size() > 3 ? parts[3].c_str() : "");
        if (rc != 0) {
            std::fprintf(stderr, "proxyhost: certificate record for %s refused (%d)\n", parts[0].c_str(), rc);
            return false;
        }
    }
    EnableSSLCertLabels();
    return true;
}

}  // namespace

// A slot left null gives an empty field, so a plain connection shows nothing of a TLS one served
// earlier on the same record.
void RestoreSslFacts(SessionInfo *session, HTThdGlobals *record) {
    HTSessionState &state = record->session_state;
    restore_text(state.client_cert_dn, sizeof state.client_cert_dn, session->buffers[kDnSlot]);
    restore_text(state.ssl_cipher, sizeof state.ssl_cipher, session->buffers[kCipherSlot]);
}

bool ConfigureSsl(Host &host) {
    const Options &options = host.options;
    HTTROkit_setOriginVerify(options.ssl_origin_verify ? 1 : 0);
    if (!fill_tables(options)) return false;
    if (!options.pkcs11_stash.empty() && SetSSLPKCS11TokenStash(options.pkcs11_stash.c_str()) != 0) {
        std::fprintf(stderr, "proxyhost: the token stash \"%s\" cannot be used\n", options.pkcs11_stash.c_str());
        return false;
    }
    // A negative port means that no listener was asked for; 0 is a valid request for a free port.
    if (options.ssl_listen_port >= 0 && options.ssl_keyring.empty()) {
        std::fprintf(stderr, "proxyhost: --ssl-listen needs --ssl-keyring\n");
        return false;
    }
    // Without a keyring every https load and handshake fails with the toolkit's environment error.
    if (options.ssl_keyring.empty()) return true;
    int rc = HTTROkit_load();
    // The environment is set up only after the library has loaded, and rc carries the failure of
    // either step. An unknown cipher code ends here too: the tests expect "did not start (422)"
    // for "ZZ".
    if (rc == 0)
        rc = HTTROkit_init("", options.ssl_keyring.c_str(), options.ssl_stash.c_str(), 0, 0, "", options.ssl_v3_specs.c_str(), 1, 0, 0,
                           options.ssl_webmaster.c_str(), "", "");
    if (rc != 0) {
        std::fprintf(stderr, "proxyhost: the security toolkit did not start (%d)\n", rc);
        return false;
    }
    ssl_enableHTSecurity();
    return true;
}

bool StartSslListener(Host &host) {
    const Options &options = host.options;
    if (options.ssl_listen_port < 0) return true;
    HTThdGlobals *record = lib_gettp();
    struct sockaddr_in address = {};
    const std::string text = options.ssl_listen_address + ":" + std::to_string(options.ssl_listen_port);
    if (HTParseInet(&address, text.c_str(), record) != 0) return false;
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.ssl_listen_port));
    ssl_listener = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, options.ssl_listen_address.c_str(),
                                options.ssl_listen_port, record);
    if (ssl_listener == nullptr) return false;
    const int on = 1;
    // Takes effect only when set before bind. It lets a restarted host take its port while old
    // connections are still in TIME_WAIT.
    HTSocket_setsockopt(ssl_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, record);
    if (HTSocket_bind(ssl_listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0 ||
        HTSocket_listen(ssl_listener, 1024) != 0) {
        std::fprintf(stderr, "proxyhost: listen on %s: %s\n", text.c_str(), std::strerror(ssl_listener->error));
        return false;
    }
    // With port 0 the system chooses one, so the real port is read back for the announcement.
    socklen_t length = sizeof address;
    HTSocket_getsockname(ssl_listener, reinterpret_cast<struct sockaddr *>(&address), &length);
    std::printf("listening-ssl %s:%d\n", options.ssl_listen_address.c_str(), ntohs(address.sin_port));
    // Output to a pipe is buffered in blocks, and a parent waiting for this line would not see it
    // without the flush.
    std::fflush(stdout);
    // The process ends with _exit, which takes this thread along.
    std::thread(accept_loop).detach();
    return true;
}

}  // namespace proxyhost
