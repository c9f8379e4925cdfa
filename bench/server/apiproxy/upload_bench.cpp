// A chunked upload through the proxy host with the plug-in library (which
// reads it with HTREAD and keeps it for the forwarded request) against nginx
// proxy_pass, both to the same counting sink on 127.0.0.1, in the same run:
// MB/s and the proxy's peak RSS.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "peers/daemons.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Payload bytes in each chunk that upload sends. One client thread writes these chunks to the
// proxy under test, the proxy forwards the request to a Sink running on its own thread, and the
// Sink's answer travels back the same way. The proxy's peak memory is read after the upload while
// its process still runs.
constexpr size_t kChunk = 65536;

// The port is left at zero, so the kernel picks a free one at bind, and getsockname then reads it
// back into port. Returns -1 if bind or listen fails.
int listen_any(int &port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) return -1;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The caller owns the returned descriptor. On failure it is closed here and -1 comes back.
int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The sink: reads each request whole (however it is framed), answers 200.
class Sink {
public:
    Sink() {
        // Listening starts before the thread does, so the port is known when the constructor
        // returns and early connections wait in the backlog.
        fd_ = listen_any(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Sink() {
        // The flag must be set before the shutdown that wakes the blocked accept4. Otherwise Run
        // could find it still false and go back to accepting.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::atomic<size_t> received{0};

private:
    void Run() {
        while (!stop_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept leads back to the loop condition, which is how Run notices the stop
            // flag.
            if (client < 0) continue;
            Serve(client);
            ::close(client);
        }
    }
    // The body ends with the last chunk or after Content-Length bytes.
    void Serve(int client) {
        std::string data;
        char buffer[1 << 16];
        size_t head_end = std::string::npos;
        while (head_end == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            data.append(buffer, static_cast<size_t>(got));
            // The head may arrive in several pieces, so the search runs over what has been
            // gathered so far, not over the last read.
            head_end = data.find("\r\n\r\n");
        }
        const std::string head = data.substr(0, head_end);
        const bool chunked = head.find("chunked") != std::string::npos;
        const size_t length_at = head.find("Content-Length: ");
        // 16 is the length of the searched header name with its colon and blank. Without that
        // header the length is 0, and a body that is not chunked counts as complete at once.
        const size_t length = length_at != std::string::npos ? std::strtoul(head.c_str() + length_at + 16, nullptr, 10) : 0;
        // The read that completed the head may already hold the start of the body, which has to be
        // counted too.
        std::string tail = data.substr(head_end + 4);
        size_t body = tail.size();
        // The zero chunk normally follows the line end of the chunk before it. In an empty body it
        // comes first, which the second test covers by matching only at the start of tail.
        auto done = [&] { return chunked ? tail.find("\r\n0\r\n\r\n") != std::string::npos || tail.rfind("0\r\n\r\n", 0) == 0 : body >= length; };
        while (!done()) {
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            body += static_cast<size_t>(got);
            // The 7-byte end marker can be split between two reads, so the last 16 bytes are kept
            // in front of the new ones. This also keeps tail at no more than 16 + 65536 bytes
            // here, however large the upload is.
            if (chunked) tail = tail.substr(tail.size() > 16 ? tail.size() - 16 : 0) + std::string(buffer, static_cast<size_t>(got));
        }
        received += body;
        // The array size includes the terminating null, hence the one byte less in the send.
        static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends a chunked upload of total bytes and reads the answer to its end.
bool upload(int port, const std::string &request_line, size_t total) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    // Asking for the connection to be closed gives the read loop below its end; the answer's
    // length is not parsed.
    const std::string head = request_line + "\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    char size_line[16];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", kChunk);
    // With 65536 payload bytes the size line is "10000" plus a line end, so a whole chunk is 7 +
    // 65536 + 2 = 65545 bytes.
    const std::string chunk = std::string(size_line) + std::string(kChunk, 'u') + "\r\n";
    bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    // Only whole chunks are sent: 1 GiB makes 16384 of them, and a total of 100000 would be
    // rounded up to two.
    for (size_t sent = 0; ok && sent < total; sent += kChunk)
        for (size_t at = 0; ok && at < chunk.size();) {
            // send may take only part of the chunk, so the next call goes on from where this one
            // stopped. An error clears ok, which ends both loops.
            const ssize_t written = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
            ok = written > 0;
            at += written > 0 ? static_cast<size_t>(written) : 0;
        }
    ok = ok && ::send(fd, "0\r\n\r\n", 5, MSG_NOSIGNAL) == 5;
    std::string answer;
    char buffer[4096];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    // Success needs both a complete send and a 200 in the answer, so an early refusal by the proxy
    // is not counted as an upload.
    return ok && answer.find(" 200 ") != std::string::npos;
}

double peak_rss_mb(pid_t pid) {
    // The kernel reports this high-water mark in kB, hence the division by 1024. The process must
    // still be running, since the line is gone once it has exited; the result is then 0.
    const std::string status = rez_test::ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : std::strtod(status.c_str() + at + 6, nullptr) / 1024.0;
}

// Makes the base class's pid_ readable, so that peak_rss_mb can be asked about this process.
class Nginx : public peers::NginxOrigin {
public:
    using NginxOrigin::NginxOrigin;
    pid_t pid() const { return pid_; }
};

void BM_ChunkedUpload_ProxyHostHTREAD(benchmark::State &state) {
    // The argument is in MiB: 1024 becomes 1,073,741,824 bytes.
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    Sink sink;
    rez_test::TempDir dir;
    const std::string out = dir.File("host.txt");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t host = rez_test::StartChild({PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--library", VORVANE_LIBRARY,
                                             "--body-limit", "0"}, fd);
    ::close(fd);
    int port = 0;
    // Up to 6000 tries 10 ms apart give the host about a minute to report its port.
    for (int tries = 0; tries < 6000 && port == 0; ++tries) {
        const std::string text = rez_test::ReadWholeFile(out);
        const size_t at = text.find("listening 127.0.0.1:");
        // The newline is required so that a half-written port number is not parsed. 20 is the
        // length of the searched text, which puts atoi on the first digit.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) port = std::atoi(text.c_str() + at + 20);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A forward proxy takes its target from the request line, so the full URL of the sink stands
    // there; the nginx run sends only a path.
    const std::string line = "POST http://127.0.0.1:" + std::to_string(sink.port()) + "/upload HTTP/1.1";
    for (auto _ : state)
        if (!upload(port, line, total)) state.SkipWithError("the upload through proxyhost failed");
    // This has to come before the SIGTERM, while the process still has its memory figures.
    state.counters["peak_rss_MB"] = peak_rss_mb(host);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    ::kill(host, SIGTERM);
    rez_test::WaitChild(host, std::chrono::seconds(60));
}

void BM_ChunkedUpload_NginxProxyPass(benchmark::State &state) {
    const size_t total = static_cast<size_t>(state.range(0)) << 20;
    Sink sink;
    rez_test::TempDir dir;
    // A body size of 0 switches nginx's limit off, which a 1 GiB upload would otherwise exceed.
    // proxy_pass carries no path of its own, so /upload reaches the sink unchanged.
    const Nginx nginx(dir.path(), dir.path(), "127.0.0.1", 0,
                      "    client_max_body_size 0;\n    location /upload { proxy_pass http://127.0.0.1:" +
                          std::to_string(sink.port()) + "; }\n");
    if (!nginx.running()) return state.SkipWithError("nginx did not start");
    for (auto _ : state)
        if (!upload(nginx.port(), "POST /upload HTTP/1.1", total)) state.SkipWithError("the upload through nginx failed");
    state.counters["peak_rss_MB"] = peak_rss_mb(nginx.pid());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

// Wall-clock time is used because much of the work happens in the proxy's process and the sink's
// thread, which this thread's CPU time would not show.
BENCHMARK(BM_ChunkedUpload_ProxyHostHTREAD)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkedUpload_NginxProxyPass)->Arg(1024)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
