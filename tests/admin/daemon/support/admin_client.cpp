/*
 * Plays the client side of the administration protocol, one TCP connection for each request. A
 * request's bytes go out plain or, when the endpoint names a CA file, over TLS; what comes back is
 * gathered until the peer closes or the deadline passes, and is then split into status and body.
 * Body writes the big-endian fields that BodyReader reads back, and Login uses both around one
 * call. The stalled connections stop halfway on purpose and leave the socket open. Network
 * failures show up as default fields, empty values or -1.
 */
#include "admin_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>

namespace drunamd_test {
namespace {

// Returns a connected descriptor that the caller must close, or -1.
int Connect(const Endpoint& endpoint) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in source{};
    // The source port stays 0, so the kernel picks a free one and only the address is fixed.
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, endpoint.source.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(endpoint.port));
    ::inet_pton(AF_INET, endpoint.address.c_str(), &target.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take fewer bytes than offered, hence the loop. Without MSG_NOSIGNAL, writing to
        // a connection the peer has closed would raise SIGPIPE and end the test process.
        const ssize_t put = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) return false;
        sent += static_cast<std::size_t>(put);
    }
    return true;
}

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    // The cast drops fractions, so with 0.9 ms left this already reports 0 and the callers' loops
    // end.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Without a blank line the answer keeps received false and status 0, and whatever did arrive can
// be seen only in raw.
void ParseAnswer(Answer& answer) {
    const std::size_t end = answer.raw.find("\r\n\r\n");
    if (end == std::string::npos) return;
    answer.received = true;
    // Holds everything up to and including the blank line, so any header lines are in here too.
    answer.status_line = answer.raw.substr(0, end + 4);
    answer.body = answer.raw.substr(end + 4);
    // "HTTP/1.", one digit and a space make nine characters, so "HTTP/1.0 200 OK" is read from
    // "200" on. The four bytes of the blank line keep offset 9 inside even the shortest match.
    if (answer.status_line.starts_with("HTTP/1.")) answer.status = std::atoi(answer.status_line.c_str() + 9);
}

void ExchangePlain(int fd, const std::string& request_bytes, Clock::time_point deadline, AfterSending after,
                   Answer& answer) {
    answer.request_sent = SendAll(fd, request_bytes);  // the daemon may close before all is sent
    // Closes only the sending half: the peer sees the end of the request while the answer can
    // still come in.
    if (after == AfterSending::EndWrites) ::shutdown(fd, SHUT_WR);
    char buffer[65536];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left <= 0 || ::poll(&entry, 1, left) <= 0) break;
        // Zero is the peer's end of file and a negative value an error such as a reset. Both end
        // the loop and keep what was read before.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.raw.append(buffer, static_cast<std::size_t>(got));
    }
}

template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        Free(pointer);
    }
};
using SslContext = std::unique_ptr<SSL_CTX, OpenSslFree<SSL_CTX_free>>;
using SslConnection = std::unique_ptr<SSL, OpenSslFree<SSL_free>>;

// The descriptor's timeouts bound every blocking call of the TLS exchange.
void SetTimeouts(int fd, int milliseconds) {
    // 1500 ms becomes 1 s and 500000 us. A value of 0 would switch the timeout off altogether,
    // which is why the callers that pass the time left add 1.
    timeval limit{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void ExchangeTls(int fd, const std::string& ca_file, const std::string& request_bytes, Clock::time_point deadline,
                 AfterSending after, Answer& answer) {
    // A daemon that closes first must end this exchange, not the test.
    static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipe_signal_ignored;
    SslContext context(SSL_CTX_new(TLS_client_method()));
    if (!context || SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr) != 1) return;
    // A client context does not verify by default; with this flag a certificate that fails against
    // the CA file makes SSL_connect fail.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    SslConnection tls(SSL_new(context.get()));
    if (!tls || SSL_set_fd(tls.get(), fd) != 1) return;
    SetTimeouts(fd, MillisecondsLeft(deadline) + 1);
    if (SSL_connect(tls.get()) != 1) {
        // OpenSSL keeps errors in a queue per thread, and leftovers would mislead the next
        // connection's calls.
        ERR_clear_error();
        return;
    }
    answer.handshake_done = true;
    // SSL_write is not defined for zero bytes, so an empty request counts as sent without a call.
    answer.request_sent = request_bytes.empty() ||
                          SSL_write(tls.get(), request_bytes.data(), static_cast<int>(request_bytes.size())) ==
                              static_cast<int>(request_bytes.size());
    // close_notify ends the request's bytes; TLS still carries the answer back.
    if (after == AfterSending::EndWrites) (void)SSL_shutdown(tls.get());
    char buffer[65536];
    while (MillisecondsLeft(deadline) > 0) {
        // Set again before each read, so that a later read gets only the time still left instead
        // of the whole limit.
        SetTimeouts(fd, MillisecondsLeft(deadline) + 1);
        const int got = SSL_read(tls.get(), buffer, sizeof buffer);
        // A close_notify, a timeout and a reset all end here alike; the caller can judge only by
        // the bytes in raw.
        if (got <= 0) break;
        answer.raw.append(buffer, static_cast<std::size_t>(got));
    }
    ERR_clear_error();
}

}  // namespace

Body& Body::U8(std::uint8_t value) {
    bytes_ += static_cast<char>(value);
    return *this;
}

Body& Body::U32(std::uint32_t value) {
    // Highest byte first: 0x01020304 is written as 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) bytes_ += static_cast<char>((value >> shift) & 0xFF);
    return *this;
}

// "A" becomes 00 41 00 00. A 0 unit inside the text is written as it is, and BodyReader::String
// would take it for the end.
Body& Body::String(const std::u16string& text) {
    for (char16_t unit : text) {
        bytes_ += static_cast<char>(unit >> 8);
        bytes_ += static_cast<char>(unit & 0xFF);
    }
    bytes_ += std::string(2, '\0');
    return *this;
}

Body& Body::Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

// The time limit starts once the connection stands, so connecting does not count against it. When
// connecting fails the answer keeps its defaults, and after a timeout the bytes that did arrive
// are still parsed.
Answer Exchange(const Endpoint& endpoint, const std::string& request_bytes, int timeout_ms, AfterSending after) {
    Answer answer;
    const int fd = Connect(endpoint);
    if (fd < 0) return answer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (endpoint.ca_file.empty()) ExchangePlain(fd, request_bytes, deadline, after, answer);
    else ExchangeTls(fd, endpoint.ca_file, request_bytes, deadline, after, answer);
    ::close(fd);
    ParseAnswer(answer);
    return answer;
}

Answer Call(const Endpoint& endpoint, const std::string& method, const std::string& method_name, const Body& body) {
    // No length header is sent. The default EndWrites closes the sending side, and that marks
    // where the body ends.
    return Exchange(endpoint, method + " /admindaemonV10/" + method_name + " HTTP/1.0\r\n\r\n" + body.bytes());
}

std::optional<std::uint8_t> BodyReader::U8() {
    // position_ moves only after such a check and so never passes the size, which keeps this
    // unsigned subtraction from wrapping.
    if (bytes_.size() - position_ < 1) return std::nullopt;
    return static_cast<std::uint8_t>(bytes_[position_++]);
}

std::optional<std::uint16_t> BodyReader::U16() {
    if (bytes_.size() - position_ < 2) return std::nullopt;
    // char may be signed; without the cast a byte such as 0x80 would be sign-extended and spoil
    // the combined value.
    const auto high = static_cast<std::uint8_t>(bytes_[position_]);
    const auto low = static_cast<std::uint8_t>(bytes_[position_ + 1]);
    position_ += 2;
    return static_cast<std::uint16_t>((high << 8) | low);
}

std::optional<std::uint32_t> BodyReader::U32() {
    // Two statements fix the order, high half first. With only two or three bytes left the high
    // half is consumed although the result is empty.
    const auto high = U16();
    const auto low = U16();
    if (!high || !low) return std::nullopt;
    return (std::uint32_t{*high} << 16) | *low;
}

std::optional<std::u16string> BodyReader::String() {
    std::u16string text;
    for (;;) {
        const auto unit = U16();
        // The bytes ran out before a 0 unit; the units read so far are dropped, but the position
        // stays behind them.
        if (!unit) return std::nullopt;
        if (*unit == 0) return text;
        text += static_cast<char16_t>(*unit);
    }
}

// Encodes each unit by itself in one to three bytes: 0x00E9 gives C3 A9, and 0x4E2D gives E4 B8
// AD.
std::string Utf8(const std::u16string& text) {
    std::string out;
    for (char16_t unit : text) {
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

// Widens each char to one unit, which gives the right character only for bytes below 0x80.
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string Login(const Endpoint& endpoint, const std::string& user, const std::string& password,
                     int* failed_status) {
    const Answer answer = Call(endpoint, "POST", "auth", Body().String(Utf16(user)).String(Utf16(password)));
    // Set on success as well, and 0 when no status could be read.
    if (failed_status != nullptr) *failed_status = answer.status;
    if (answer.status != 200) return {};
    BodyReader reader(answer.body);
    const auto length = reader.U32();
    const auto token = reader.String();
    // The answer states the token's length in UTF-16 units ahead of the terminated text, and both
    // must agree. A mismatch returns an empty token even though the status was 200.
    if (!length || !token || *length != token->size()) return {};
    return *token;
}

// The caller owns the descriptor and must close it. The sending side stays open, so the peer
// cannot take the partial bytes for a finished request.
int OpenStalledConnection(const Endpoint& endpoint, const std::string& partial_bytes) {
    const int fd = Connect(endpoint);
    if (fd >= 0 && !partial_bytes.empty()) SendAll(fd, partial_bytes);
    return fd;
}

// Members are destroyed in reverse order, so the connection goes before its context. Defining the
// type here keeps OpenSSL out of the header.
struct StalledTlsConnection::Session {
    SslContext context;
    SslConnection tls;
};

// Any step that fails returns early with handshake_done_ still false, so callers must check that
// first. fd_ may be open even then, and the destructor closes it.
StalledTlsConnection::StalledTlsConnection(const Endpoint& endpoint, const std::string& partial_bytes)
    : session_(std::make_unique<Session>()), fd_(Connect(endpoint)) {
    static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipe_signal_ignored;
    if (fd_ < 0) return;
    session_->context.reset(SSL_CTX_new(TLS_client_method()));
    if (!session_->context ||
        SSL_CTX_load_verify_locations(session_->context.get(), endpoint.ca_file.c_str(), nullptr) != 1)
        return;
    SSL_CTX_set_verify(session_->context.get(), SSL_VERIFY_PEER, nullptr);
    session_->tls.reset(SSL_new(session_->context.get()));
    if (!session_->tls || SSL_set_fd(session_->tls.get(), fd_) != 1) return;
    // These limits stay on the descriptor after the constructor and also bound later blocking
    // reads through fd().
    SetTimeouts(fd_, 15000);
    if (SSL_connect(session_->tls.get()) != 1) {
        ERR_clear_error();
        return;
    }
    handshake_done_ = true;
    if (!partial_bytes.empty())
        (void)SSL_write(session_->tls.get(), partial_bytes.data(), static_cast<int>(partial_bytes.size()));
    ERR_clear_error();
}

StalledTlsConnection::~StalledTlsConnection() {
    // Freeing the session neither sends close_notify nor closes the descriptor given by
    // SSL_set_fd, so the peer sees just the TCP close that follows.
    session_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool WaitForPeerClose(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    char buffer[16384];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int left = MillisecondsLeft(deadline);
        if (left <= 0 || ::poll(&entry, 1, left) <= 0) return false;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Data before the close has to be drained, since end of file shows up only behind it.
        // EAGAIN and EINTR say nothing about the peer and lead to another poll.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Moving on by one character counts overlapping matches too: "aa" stands twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace drunamd_test
