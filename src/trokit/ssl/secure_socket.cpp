/*
 * Runs one TLS connection over a descriptor that the caller supplies, from its attributes to the
 * closing alert. Apart from the QoS data, attributes are set first; Init then freezes them, builds
 * the SSL object for the chosen role, puts the transport BIO beneath it and drives the handshake.
 * Read and Write work after a successful handshake and refuse further work once a hard failure has
 * set fatal_. The flags started_, established_, fatal_ and aborted_ carry this state from method
 * to method. What goes wrong below OpenSSL is noted in transport_, and the methods turn those
 * notes into status codes.
 */
#include "secure_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include "context_builder.h"
#include "trace.h"

namespace trokit {
namespace {

// Returns an empty string when the descriptor is not connected or its family is neither IPv4 nor
// IPv6, as with a Unix-domain socket. PrepareClient takes that as a sign to leave the session
// cache alone.
std::string PeerAddress(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (address.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        // The port arrives in network byte order: 443 is the bytes 01 BB, which a little-endian
        // machine would read as 47873 without ntohs.
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
        port = ntohs(v6->sin6_port);
    } else {
        return {};
    }
    // An IPv6 address gets no brackets, so the port cannot be told apart by the first colon. That
    // does not matter for a cache key, which is compared and not parsed.
    return std::string(host) + ":" + std::to_string(port);
}

// Writes the high half of a byte first, so 0x3A becomes "3A" and 32 bytes become 64 characters. A
// length of zero gives an empty string without touching the pointer.
std::string HexUpper(const unsigned char* bytes, unsigned int length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// A partner certificate whose issuer publishes no CRL passes, and so does one whose
// CRL servers are all silent unless one of them is required.
int ExcuseMissingCrl(int ok, X509_STORE_CTX* store_ctx) {
    // A missing CRL is the one error open to excuse. Success and other failures, a revoked
    // certificate among them, go back as OpenSSL reported them.
    if (ok || X509_STORE_CTX_get_error(store_ctx) != X509_V_ERR_UNABLE_TO_GET_CRL) return ok;
    // The callback gets no pointer of its own, so it goes from the store context to the SSL
    // object, and from there to the shared Context and to the lookup outcome that PrepareServer
    // attached.
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store_ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl == nullptr) return ok;
    auto* context = static_cast<Context*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ContextIndex()));
    auto* outcome = static_cast<CrlLookup*>(SSL_get_ex_data(ssl, CrlOutcomeIndex()));
    if (context == nullptr || !context->ldap_crls || outcome == nullptr) return ok;
    // The outcome starts as Unreachable, so a lookup that records nothing counts as silent
    // servers: excused when required() is false, refused when it is true.
    const bool excused = *outcome == CrlLookup::NotPublished ||
                         (*outcome == CrlLookup::Unreachable && !context->ldap_crls->required());
    if (!excused) return ok;
    // Returning 1 lets the handshake go on, but the stored error would remain as the verify
    // result, which HandshakeFailure and TRO_ATTR_VERIFY_RESULT both read.
    X509_STORE_CTX_set_error(store_ctx, X509_V_OK);
    return 1;
}

const char* RoleName(int role) {
    switch (role) {
    case TRO_SESSION_CLIENT: return "client";
    case TRO_SESSION_SERVER: return "server";
    default: return "server with client authentication";
    }
}

}  // namespace

// The I/O hooks are taken from the context here, so they must be in place before the socket is
// opened. Holding the context by shared pointer keeps keys, stores and session cache alive for as
// long as the socket.
SecureSocket::SecureSocket(std::shared_ptr<Context> context) : context_(std::move(context)) {
    transport_.hooks = context_->hooks;
}

// Members go in reverse order of declaration, so ssl_ is freed before transport_ and peer_key_, to
// which it holds raw pointers. Keep that order in the class. No close_notify is sent from here;
// that is left to Finish.
SecureSocket::~SecureSocket() = default;

int SecureSocket::SetBuffer(int id, const char* data, int length) {
    if (data == nullptr || length < 0) return TRO_ERR_BAD_VALUE;
    // A length of zero means that the text ends at its NUL, so "abc" with 0 and "abc" with 3 store
    // the same value.
    std::string text = length == 0 ? std::string(data) : std::string(data, static_cast<std::size_t>(length));
    // QoS data belongs to each request on the connection, so it may change at any time.
    if (id == TRO_ATTR_QOS_DATA) {
        qos_ = std::move(text);  // carried by the caller's write hook
        return TRO_OK;
    }
    // Init has already handed label and host name to OpenSSL, so a later change would have no
    // effect on the connection. This holds after a failed Init too.
    if (started_) return TRO_ERR_FROZEN;
    switch (id) {
    case TRO_ATTR_CERT_LABEL: label_ = std::move(text); return TRO_OK;
    case TRO_ATTR_PEER_HOST: peer_host_ = std::move(text); return TRO_OK;
    default: return TRO_ERR_UNKNOWN_ID;
    }
}

// The returned pointer leads into text_, which the next successful GetBuffer on this socket
// overwrites, so the caller must copy what it wants to keep. QoS data cannot be read back and
// counts as an unknown id.
int SecureSocket::GetBuffer(int id, const char** data, int* length) {
    if (data == nullptr || length == nullptr) return TRO_ERR_BAD_VALUE;
    switch (id) {
    case TRO_ATTR_CERT_LABEL: text_ = label_; break;
    case TRO_ATTR_PEER_HOST: text_ = peer_host_; break;
    case TRO_ATTR_PROTOCOL:
    case TRO_ATTR_CIPHER:
    case TRO_ATTR_SESSION_ID: {
        // Protocol, cipher and session id are settled by the handshake, and there is nothing to
        // ask OpenSSL for before it has succeeded.
        if (!established_) return TRO_ERR_HANDLE;
        if (id == TRO_ATTR_PROTOCOL) {
            text_ = SSL_get_version(ssl_.get());
        } else if (id == TRO_ATTR_CIPHER) {
            text_ = SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl_.get()));
        } else {
            unsigned int id_length = 0;
            const unsigned char* session_id = SSL_SESSION_get_id(SSL_get_session(ssl_.get()), &id_length);
            // A session id is raw binary and may contain zero bytes, so it is handed out as
            // hexadecimal text.
            text_ = HexUpper(session_id, id_length);
        }
        break;
    }
    default: return TRO_ERR_UNKNOWN_ID;
    }
    *data = text_.c_str();
    *length = static_cast<int>(text_.size());
    return TRO_OK;
}

int SecureSocket::SetNumber(int id, int value) {
    if (started_) return TRO_ERR_FROZEN;
    switch (id) {
    case TRO_ATTR_FD:
        if (value < 0) return TRO_ERR_BAD_VALUE;
        transport_.fd = value;
        return TRO_OK;
    case TRO_ATTR_HANDSHAKE_DEADLINE:
        // The field's own -1 means "use the environment's deadline" and cannot be set from
        // outside. Zero is accepted and switches the deadline off for this socket.
        if (value < 0) return TRO_ERR_BAD_VALUE;
        deadline_ms_ = value;
        return TRO_OK;
    default: return TRO_ERR_UNKNOWN_ID;
    }
}

int SecureSocket::GetNumber(int id, int* value) {
    if (value == nullptr) return TRO_ERR_BAD_VALUE;
    switch (id) {
    case TRO_ATTR_FD: *value = transport_.fd; return TRO_OK;
    case TRO_ATTR_SESSION_TIMEOUT: *value = context_->session_timeout; return TRO_OK;
    // With 30000 in the context, an untouched socket reports 30000, while one set to 0 reports 0.
    case TRO_ATTR_HANDSHAKE_DEADLINE: *value = deadline_ms_ >= 0 ? deadline_ms_ : context_->deadline_ms; return TRO_OK;
    case TRO_ATTR_CIPHER_CODE:
    case TRO_ATTR_TLS_VERSION:
    case TRO_ATTR_VERIFY_RESULT: break;
    default: return TRO_ERR_UNKNOWN_ID;
    }
    // The verify result is exempt because it is of use after a failed handshake, when the SSL
    // object still exists. The next test catches a query made before Init.
    if (!established_ && id != TRO_ATTR_VERIFY_RESULT) return TRO_ERR_HANDLE;
    if (!ssl_) return TRO_ERR_HANDLE;
    if (id == TRO_ATTR_CIPHER_CODE) *value = SSL_CIPHER_get_protocol_id(SSL_get_current_cipher(ssl_.get()));
    if (id == TRO_ATTR_TLS_VERSION) *value = SSL_version(ssl_.get());
    if (id == TRO_ATTR_VERIFY_RESULT) *value = static_cast<int>(SSL_get_verify_result(ssl_.get()));
    return TRO_OK;
}

int SecureSocket::SetEnum(int id, int value) {
    if (started_) return TRO_ERR_FROZEN;
    if (id != TRO_ATTR_SESSION_TYPE) return TRO_ERR_UNKNOWN_ID;
    if (value != TRO_SESSION_CLIENT && value != TRO_SESSION_SERVER && value != TRO_SESSION_SERVER_WITH_CLIENT_AUTH)
        return TRO_ERR_BAD_VALUE;
    role_ = value;
    return TRO_OK;
}

int SecureSocket::GetEnum(int id, int* value) {
    if (value == nullptr) return TRO_ERR_BAD_VALUE;
    if (id == TRO_ATTR_SESSION_TYPE) {
        // The role that Init really used comes first, then the one set on this socket, then the
        // environment's default. Zero stands for "not chosen" at each stage.
        int role = kind_used_ != 0 ? kind_used_ : role_ != 0 ? role_ : context_->default_role;
        if (role == 0) return TRO_ERR_BAD_VALUE;
        *value = role;
        return TRO_OK;
    }
    if (id != TRO_ATTR_SESSION_STATE) return TRO_ERR_UNKNOWN_ID;
    if (!established_) return TRO_ERR_HANDLE;
    *value = SSL_session_reused(ssl_.get()) ? TRO_SESSION_RESUMED : TRO_SESSION_NEW;
    return TRO_OK;
}

int SecureSocket::GetCertInfo(int which, const tro_cert_element** list, int* count) {
    if (list == nullptr || count == nullptr) return TRO_ERR_BAD_VALUE;
    *list = nullptr;
    *count = 0;
    if (which != TRO_CERT_INFO_LOCAL && which != TRO_CERT_INFO_PARTNER) return TRO_ERR_UNKNOWN_ID;
    if (!ssl_) return TRO_ERR_NO_PARTNER_CERT;
    // The list is built on first request and kept in the socket, so later calls hand out the same
    // data and the caller has nothing to free.
    auto& info = which == TRO_CERT_INFO_LOCAL ? local_info_ : partner_info_;
    if (!info) {
        // Both calls lend the certificate without raising its reference count, so it must not be
        // freed here.
        X509* cert = which == TRO_CERT_INFO_LOCAL ? SSL_get_certificate(ssl_.get()) : SSL_get0_peer_certificate(ssl_.get());
        if (cert == nullptr) return TRO_ERR_NO_PARTNER_CERT;
        info = std::make_unique<CertInfo>(cert);
    }
    *list = info->data();
    *count = info->size();
    return TRO_OK;
}

int SecureSocket::UseLabelledKey(SSL* ssl) {
    auto found = context_->personal.find(label_);
    // An unknown label is an error and does not fall back to the default key, which could present
    // the wrong identity.
    if (found == context_->personal.end()) return TRO_ERR_LABEL;
    // A key of ours that the security level refuses is the only way this fails.
    if (SSL_use_certificate(ssl, found->second.cert.get()) != 1 || SSL_use_PrivateKey(ssl, found->second.key.get()) != 1)
        return TRO_ERR_WEAK_KEY;
    return TRO_OK;
}

int SecureSocket::PrepareClient(SSL* ssl) {
    SSL_set_connect_state(ssl);
    // Unchecked on request only: the result is still kept for 309.
    SSL_set_verify(ssl, context_->check_partner ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    // The set1 call takes a reference of its own, so the context keeps its store and can share it
    // among many sockets.
    if (SSL_set1_verify_cert_store(ssl, context_->client_store.get()) != 1) return TRO_ERR_INTERNAL;
    // The host name serves twice, as the server name sent to the partner and as the name its
    // certificate must match. Without one, neither is set up.
    if (!peer_host_.empty()) {
        if (SSL_set_tlsext_host_name(ssl, peer_host_.c_str()) != 1 || SSL_set1_host(ssl, peer_host_.c_str()) != 1)
            return TRO_ERR_BAD_VALUE;
    }
    if (!label_.empty())  // a client certificate of this label
        if (int status = UseLabelledKey(ssl); status != TRO_OK) return status;
    std::string address = PeerAddress(transport_.fd);
    if (address.empty()) return TRO_OK;  // no address, no resumption
    // The host name is part of the key, so two names served from the same address and port do not
    // share a session.
    peer_key_ = address + "|" + peer_host_;
    // OpenSSL stores the pointer and not the text, so peer_key_ must stay in place while ssl_
    // exists.
    SSL_set_ex_data(ssl, PeerKeyIndex(), &peer_key_);
    // A cache miss simply leads to a full handshake. SSL_set_session takes its own reference, so
    // the local one may go at the end of the statement.
    if (SslSessionPtr session = context_->sessions.Get(peer_key_)) SSL_set_session(ssl, session.get());
    return TRO_OK;
}

int SecureSocket::PrepareServer(SSL* ssl, int role) {
    // A label set on the socket replaces the key that the SSL object inherits from the context.
    // Without a label that inherited key has to exist.
    if (!label_.empty()) {
        if (int status = UseLabelledKey(ssl); status != TRO_OK) return status;
    } else if (!context_->has_own_key) {
        return TRO_ERR_NO_KEY;
    }
    if (role == TRO_SESSION_SERVER_WITH_CLIENT_AUTH) {
        // Whether a certificate is required is the caller's decision; a presented one must verify.
        SSL_set_ex_data(ssl, CrlOutcomeIndex(), &crl_outcome_);
        SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE, context_->ldap_crls ? ExcuseMissingCrl : nullptr);
    } else {
        SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
    }
    SSL_set_accept_state(ssl);
    return TRO_OK;
}

int SecureSocket::Init() {
    if (started_) return TRO_ERR_FROZEN;
    if (transport_.fd < 0) return TRO_ERR_BAD_VALUE;
    int role = role_ != 0 ? role_ : context_->default_role;
    if (role == 0) return TRO_ERR_BAD_VALUE;
    // Set before the steps that can fail, so a handshake gets one attempt per socket: a second
    // Init returns TRO_ERR_FROZEN.
    started_ = true;
    kind_used_ = role;
    ERR_clear_error();
    ssl_.reset(SSL_new(context_->ssl_ctx.get()));
    if (!ssl_) return TRO_ERR_NO_MEMORY;
    SSL* ssl = ssl_.get();
    int prepared = role == TRO_SESSION_CLIENT ? PrepareClient(ssl) : PrepareServer(ssl, role);
    if (prepared != TRO_OK) {
        fatal_ = true;
        ERR_clear_error();
        Trace("handshake on fd %d as %s not started: status %d", transport_.fd, RoleName(role), prepared);
        return prepared;
    }
    BIO* bio = NewTransportBio(&transport_);
    if (bio == nullptr) return TRO_ERR_NO_MEMORY;
    // One BIO serves both directions. SSL_set_bio then takes over its single reference, and
    // freeing ssl_ frees the BIO.
    SSL_set_bio(ssl, bio, bio);

    if (transport_.hooks.set_options) transport_.hooks.set_options(transport_.fd, TRO_OPTION_BEFORE_HANDSHAKE);
    int deadline = deadline_ms_ >= 0 ? deadline_ms_ : context_->deadline_ms;
    // The relative limit becomes a point in time, so it covers the whole handshake and not each
    // wait: 30000 set at clock 5000 ends at 35000. Zero means no limit.
    transport_.deadline_ms = deadline > 0 ? MonotonicMs() + deadline : 0;
    int result = SSL_do_handshake(ssl);
    transport_.deadline_ms = 0;  // reads and writes of data wait as long as the caller does
    if (result != 1) {
        int status = HandshakeFailure();
        fatal_ = true;
        ERR_clear_error();
        Trace("handshake on fd %d as %s failed: status %d, verify result %ld", transport_.fd, RoleName(role), status,
              SSL_get_verify_result(ssl));
        return status;
    }
    established_ = true;
    if (transport_.hooks.set_options) transport_.hooks.set_options(transport_.fd, TRO_OPTION_BEFORE_DATA);
    Trace("handshake on fd %d as %s: %s %s, %s", transport_.fd, RoleName(role), SSL_get_version(ssl),
          SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl)), SSL_session_reused(ssl) ? "resumed" : "new");
    return TRO_OK;
}

// Goes from the specific cause to the general one. The BIO has noted a timeout or a closed
// connection in transport_, which the bare handshake result would not reveal; TRO_ERR_HANDSHAKE is
// what remains, for instance when no cipher is shared.
int SecureSocket::HandshakeFailure() {
    if (transport_.timed_out) return TRO_ERR_DEADLINE;
    long verify = SSL_get_verify_result(ssl_.get());
    if (verify != X509_V_OK) return verify == X509_V_ERR_HOSTNAME_MISMATCH ? TRO_ERR_HOST_MISMATCH : TRO_ERR_NOT_TRUSTED;
    if (transport_.peer_closed || aborted_) return TRO_ERR_PEER_CLOSED;
    return TRO_ERR_HANDSHAKE;
}

// TRO_OK with a count of zero is the end of the stream, so the caller must test the count as well
// as the status.
int SecureSocket::Read(void* buffer, int size, int* count) {
    if (count == nullptr) return TRO_ERR_BAD_VALUE;
    *count = 0;
    if (buffer == nullptr || size <= 0) return TRO_ERR_BAD_VALUE;
    if (!established_) return TRO_ERR_HANDLE;
    if (fatal_) return TRO_ERR_IO;
    SSL* ssl = ssl_.get();
    ERR_clear_error();
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    int result = SSL_read_ex(ssl, bytes, static_cast<size_t>(size), &got);
    if (result == 1) {
        // Hand over what is decrypted already, without waiting for more.
        size_t more = 0;
        // If 1000 of 4096 bytes came first, the next read goes to offset 1000 with room for 3096.
        // A failure in this loop is not reported, because the bytes already delivered must reach
        // the caller.
        while (got < static_cast<size_t>(size) && SSL_pending(ssl) > 0 &&
               SSL_read_ex(ssl, bytes + got, static_cast<size_t>(size) - got, &more) == 1)
            got += more;
        *count = static_cast<int>(got);
        return TRO_OK;
    }
    // SSL_get_error consults the thread's error queue, so it has to run before the queue is
    // cleared, and the queue had to be empty before the read.
    int error = SSL_get_error(ssl, result);
    ERR_clear_error();
    if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && (transport_.peer_closed || aborted_)))
        return TRO_OK;  // the end, clean or not
    fatal_ = true;
    errno = transport_.error;
    Trace("read on fd %d failed: SSL error %d, errno %d", transport_.fd, error, transport_.error);
    return error == SSL_ERROR_SYSCALL ? TRO_ERR_IO : TRO_ERR_HANDSHAKE;
}

int SecureSocket::Write(const void* data, int length, int* count) {
    if (count == nullptr) return TRO_ERR_BAD_VALUE;
    *count = 0;
    if (data == nullptr || length < 0) return TRO_ERR_BAD_VALUE;
    if (!established_) return TRO_ERR_HANDLE;
    if (fatal_) return TRO_ERR_IO;
    if (length == 0) return TRO_OK;
    ERR_clear_error();
    size_t written = 0;
    int result = SSL_write_ex(ssl_.get(), data, static_cast<size_t>(length), &written);
    if (result == 1) {
        *count = static_cast<int>(written);
        return TRO_OK;
    }
    int error = SSL_get_error(ssl_.get(), result);
    ERR_clear_error();
    fatal_ = true;
    // Writing to a partner that has said goodbye is an I/O failure like a broken pipe.
    bool partner_gone = transport_.peer_closed || (SSL_get_shutdown(ssl_.get()) & SSL_RECEIVED_SHUTDOWN) != 0;
    // When the partner's goodbye was seen but no system call failed, there is no errno to pass on,
    // so EPIPE is supplied before errno is set for the caller.
    if (transport_.error == 0 && partner_gone) transport_.error = EPIPE;
    errno = transport_.error;
    Trace("write on fd %d failed: SSL error %d, errno %d", transport_.fd, error, transport_.error);
    return error == SSL_ERROR_SYSCALL || partner_gone ? TRO_ERR_IO : TRO_ERR_HANDSHAKE;
}

void SecureSocket::Finish() {
    // OpenSSL does not allow SSL_shutdown after a fatal error, and before a finished handshake
    // there is no session to close.
    if (!established_ || fatal_ || aborted_) return;
    // The close_notify is the session's last record: let it go out now instead of
    // waiting behind Nagle for the partner's delayed acknowledgement of the data.
    int on = 1;
    setsockopt(transport_.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ERR_clear_error();
    SSL_shutdown(ssl_.get());  // close_notify, without waiting for the peer's
    ERR_clear_error();
}

void SecureSocket::Abort() {
    // The flag is set before the descriptor is shut down, so the woken thread finds it when
    // sorting out its failure: Read reports the end of the stream, HandshakeFailure a closed
    // connection. The SSL object is left alone because that thread is still using it.
    aborted_ = true;
    if (transport_.fd >= 0) shutdown(transport_.fd, SHUT_RDWR);
}

}  // namespace trokit
