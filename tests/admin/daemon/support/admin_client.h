#pragma once
// A client of the administration protocol for tests: typed big-endian bodies,
// one request per connection, from a chosen source address.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace drunamd_test {

class Body {
public:
    Body& U8(std::uint8_t value);
    Body& U32(std::uint32_t value);
    // UTF-16 units, big-endian, then a 0 unit.
    Body& String(const std::u16string& text);
    Body& Raw(const std::string& bytes);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

struct Answer {
    bool received = false;  // a status line arrived
    int status = 0;
    std::string status_line;
    std::string body;
    std::string raw;  // everything the daemon sent
    bool handshake_done = false;  // over TLS: the handshake completed and verified
    bool request_sent = false;    // every byte of the request was written
};

struct Endpoint {
    std::string address = "127.0.1.1";
    int port = 56033;
    std::string source = "127.0.0.1";
    // Set: the connection speaks TLS and the daemon's certificate must verify
    // against this CA file.
    std::string ca_file;
};

enum class AfterSending { EndWrites, KeepOpen };
// Sends the bytes as they are, then (by default) ends the writing side, since one
// request is all a connection carries; reads until the peer closes.
Answer Exchange(const Endpoint& endpoint, const std::string& request_bytes, int timeout_ms = 15000,
                AfterSending after = AfterSending::EndWrites);
// "METHOD URI HTTP/1.0\r\n\r\n" and the body.
Answer Call(const Endpoint& endpoint, const std::string& method, const std::string& method_name, const Body& body = {});

// Reads typed fields from an answer body.
class BodyReader {
public:
    explicit BodyReader(std::string bytes) : bytes_(std::move(bytes)) {}
    std::optional<std::uint8_t> U8();
    std::optional<std::uint16_t> U16();
    std::optional<std::uint32_t> U32();
    std::optional<std::u16string> String();
    bool AtEnd() const { return position_ == bytes_.size(); }

private:
    std::string bytes_;
    std::size_t position_ = 0;
};

std::string Utf8(const std::u16string& text);
std::u16string Utf16(const std::string& ascii);

// Logs in; the token, or empty with the status in failed_status.
std::u16string Login(const Endpoint& endpoint, const std::string& user, const std::string& password,
                     int* failed_status = nullptr);

// An open connection that has sent only part of a request.
int OpenStalledConnection(const Endpoint& endpoint, const std::string& partial_bytes);

// A TLS connection whose handshake completed and verified, which then sends only
// the given bytes and keeps its session open until it is destroyed.
class StalledTlsConnection {
public:
    StalledTlsConnection(const Endpoint& endpoint, const std::string& partial_bytes);
    ~StalledTlsConnection();
    StalledTlsConnection(const StalledTlsConnection&) = delete;
    StalledTlsConnection& operator=(const StalledTlsConnection&) = delete;
    bool handshake_done() const { return handshake_done_; }
    int fd() const { return fd_; }

private:
    struct Session;
    std::unique_ptr<Session> session_;
    int fd_ = -1;
    bool handshake_done_ = false;
};

// Waits until the peer has closed the connection (end of file or reset), reading
// and dropping whatever it sends first; false when it is still open at the limit.
bool WaitForPeerClose(int fd, std::chrono::milliseconds limit);

// How often part stands in text (a log's lines, for instance).
std::size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace drunamd_test
