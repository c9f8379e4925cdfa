/*
 * Carries one request over a fresh TCP and TLS connection and collects the answer until the daemon
 * ends it. The constructor prepares the TLS context once; an exchange then connects, shakes hands,
 * writes and reads, in that order. Its sockets do not block, and its waits share one deadline, so
 * the limit covers the whole exchange and not each step. Callers check problem() first, because
 * the constructor stops at its first failure and leaves the context unfinished.
 */
#include "daemon_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The free function is part of the type, so the deleter has no state and a smart pointer is built
// from the raw pointer alone.
template <auto Free>
struct CFree {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        Free(pointer);
    }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, CFree<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, CFree<SSL_free>>;

// The most an answer may hold: a folder of a hundred thousand long names.
constexpr std::size_t kLargestAnswer = 64u << 20;

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice, perhaps after it was given to another file.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor to the caller, and the destructor then has nothing to close.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);  // once: Linux frees the descriptor even on EINTR
        fd_ = fd;
    }

private:
    int fd_;
};

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, since poll takes a negative timeout as a wait without end.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until the descriptor is ready for the direction, or the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
        // Errors and hang-ups count as ready too; the call that follows the wait reports them.
        if (ready > 0) return true;
        // After a signal the loop polls again with only the time that is left.
        if (ready == 0 || errno != EINTR) return false;
    }
}

std::string SystemText(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

std::string OpenSslText() {
    const unsigned long code = ERR_get_error();
    // Leftover entries must go, because SSL_get_error looks at this queue and would misjudge a
    // later call.
    ERR_clear_error();
    if (code == 0) return "the connection ended";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Connects without blocking past the deadline; the descriptor, or -1 with the reason.
int ConnectBefore(const std::string& address, int port, Clock::time_point deadline, std::string& reason) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &target.sin_addr) != 1) {
        reason = "\"" + address + "\" is not an IPv4 address";
        return -1;
    }
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        reason = SystemText("socket");
        return -1;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        // EINPROGRESS is the normal course for a non-blocking socket: the connection is still
        // being made.
        if (errno != EINPROGRESS) {
            reason = "connect " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
            return -1;
        }
        if (!WaitFor(fd.get(), POLLOUT, deadline)) {
            reason = "connect " + address + ":" + std::to_string(port) + ": no answer in time";
            return -1;
        }
        // Being writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            reason = "connect " + address + ":" + std::to_string(port) + ": " + std::strerror(error != 0 ? error : errno);
            return -1;
        }
    }
    // Released only on success; the returns above let the UniqueFd close the socket.
    return fd.release();
}

// Again means that OpenSSL still wanted to go on when the wait gave up, usually at the deadline.
enum class Step { Done, Again, Failed };

// One TLS call on the non-blocking descriptor: waits for the direction OpenSSL
// asks for, until the deadline.
template <typename Call>
Step Retry(SSL* tls, int fd, Clock::time_point deadline, Call call, int& result) {
    for (;;) {
        result = call();
        if (result > 0) return Step::Done;
        const int error = SSL_get_error(tls, result);
        short events = 0;
        // The direction comes from OpenSSL and not from the kind of call, as a TLS read may have
        // to write first and the reverse.
        if (error == SSL_ERROR_WANT_READ) events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
        else return Step::Failed;
        if (!WaitFor(fd, events, deadline)) return Step::Again;
    }
}

}  // namespace

struct DaemonConnector::Context {
    SslCtxPtr ssl;
};

// Failures go to problem_, and the first one ends the setup. Ignoring SIGPIPE affects the whole
// process, not just this object.
DaemonConnector::DaemonConnector(std::string address, int port, const std::string& ca_file)
    : address_(std::move(address)), port_(port), context_(std::make_unique<Context>()) {
    // A daemon that closes first must end this exchange, not the program.
    std::signal(SIGPIPE, SIG_IGN);
    context_->ssl.reset(SSL_CTX_new(TLS_client_method()));
    if (!context_->ssl) {
        problem_ = "no TLS context: " + OpenSslText();
        return;
    }
    SSL_CTX_set_min_proto_version(context_->ssl.get(), TLS1_2_VERSION);
    if (SSL_CTX_load_verify_locations(context_->ssl.get(), ca_file.c_str(), nullptr) != 1) {
        problem_ = "the CA file \"" + ca_file + "\" cannot be read: " + OpenSslText();
        return;
    }
    // Makes the handshake itself fail when the certificate does not verify, so no request bytes
    // are sent to such a peer.
    SSL_CTX_set_verify(context_->ssl.get(), SSL_VERIFY_PEER, nullptr);
    // The daemon ends every answer by closing its connection, without close_notify.
    SSL_CTX_set_options(context_->ssl.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
}

// Defined here because destroying the unique_ptr needs the complete Context, which the header only
// declares.
DaemonConnector::~DaemonConnector() = default;

ExchangeResult DaemonConnector::Exchange(std::span<const std::uint8_t> request, std::chrono::milliseconds limit) const {
    ExchangeResult result;
    const Clock::time_point deadline = Clock::now() + limit;
    UniqueFd fd(ConnectBefore(address_, port_, deadline, result.reason));
    if (fd.get() < 0) return result;
    // Declared after fd and so freed before the socket closes. SSL_set_fd does not take the
    // descriptor over; fd stays its owner.
    SslPtr tls(SSL_new(context_->ssl.get()));
    if (!tls || SSL_set_fd(tls.get(), fd.get()) != 1) {
        result.outcome = ExchangeOutcome::Broken;
        result.reason = "no TLS session: " + OpenSslText();
        return result;
    }
    int done = 0;
    const Step handshake = Retry(tls.get(), fd.get(), deadline, [&] { return SSL_connect(tls.get()); }, done);
    if (handshake != Step::Done) {
        // A failed verification explains more than the general handshake error, so it takes
        // precedence in the reason.
        const long verified = SSL_get_verify_result(tls.get());
        result.outcome = handshake == Step::Again ? ExchangeOutcome::Unreachable : ExchangeOutcome::Untrusted;
        result.reason = verified != X509_V_OK ? std::string("the daemon's certificate is not of this installation: ") +
                                                    X509_verify_cert_error_string(verified)
                        : handshake == Step::Again ? "the daemon did not finish its TLS handshake in time"
                                                   : "TLS handshake: " + OpenSslText();
        ERR_clear_error();
        return result;
    }
    // Set ahead of the work: each early return from here on reports Broken, until the end of the
    // answer changes it.
    result.outcome = ExchangeOutcome::Broken;
    std::size_t sent = 0;
    while (sent < request.size()) {
        int put = 0;
        if (Retry(tls.get(), fd.get(), deadline,
                  [&] { return SSL_write(tls.get(), request.data() + sent, static_cast<int>(request.size() - sent)); },
                  put) != Step::Done) {
            result.reason = "the request could not be sent: " + OpenSslText();
            return result;
        }
        // Moves on only after a successful write, so Retry repeats SSL_write with the same buffer
        // and length, as OpenSSL requires.
        sent += static_cast<std::size_t>(put);
    }
    unsigned char buffer[65536];
    for (;;) {
        int got = 0;
        const Step step = Retry(tls.get(), fd.get(), deadline, [&] { return SSL_read(tls.get(), buffer, sizeof buffer); }, got);
        if (step == Step::Again) {
            result.reason = "the daemon's answer did not end in time";
            return result;
        }
        if (step == Step::Failed) {
            const int error = SSL_get_error(tls.get(), got);
            // With the option set in the constructor, a plain close counts as an orderly end too.
            // Whether the bytes form a complete answer is left to the caller's decoder.
            if (error == SSL_ERROR_ZERO_RETURN) break;
            result.reason = "reading the answer failed: " + OpenSslText();
            return result;
        }
        result.bytes.insert(result.bytes.end(), buffer, buffer + got);
        // Checked after the chunk is added, so the limit can be passed by one chunk at most.
        if (result.bytes.size() > kLargestAnswer) {
            result.reason = "the daemon's answer is larger than any answer it gives";
            return result;
        }
    }
    result.outcome = ExchangeOutcome::Answered;
    return result;
}

std::string HostNameAddress() {
    // Zero-filled, with the last byte held back, so that even a truncated name stays terminated.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "127.0.0.1";
    addrinfo hints{};
    // Restricts the results to IPv4, on which the cast to sockaddr_in below relies. A name without
    // such an address falls back to loopback.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return "127.0.0.1";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    return text;
}
