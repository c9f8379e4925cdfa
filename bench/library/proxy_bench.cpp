// The proxy path: the response header stack passing bytes through versus
// parsing them (in process, MB/s), and requests through proxyhost versus
// tinyproxy to one nginx with 100 keep-alive clients (req/s and p99), in the
// same run. The network part needs root (a private network namespace).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/stream/response_status.h"
#include "peers/daemons.h"
#include "peers/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Measures two things: how fast HTStreamStackWriter takes a response in small pieces with
// parse_output off and on, and how many requests 100 client threads complete through a proxy. The
// first part runs in process and ends in a sink that discards its input. In the second, both
// benchmarks share one nginx from network(), start their proxy as a child, wait until it listens,
// call run_clients and stop the child with SIGTERM. Client threads gather latencies privately and
// merge them under a mutex, so the shared vector is read after the joins.
int sink_write(HTStream *, const char *, int length) { return length; }
// For HT_STREAM_MSG_IDENTITY the argument is taken as a pointer to int and set to 1, unless it is
// null. Other messages have no effect, and the result is 0 either way.
int sink_message(HTStream *stream, int message, void *argument) {
    if (message == HT_STREAM_MSG_IDENTITY && argument != nullptr) *static_cast<int *>(argument) = 1;
    (void)stream;
    return 0;
}
int sink_put_headers(HTStream *, HTResponseStatus *) { return 1; }
// The initializer is positional, so a slot added to or moved in HTStreamClass must be matched
// here.
const HTStreamClass kSink = {"BenchSink", nullptr, nullptr, nullptr, nullptr, sink_write, nullptr, sink_message,
                             sink_put_headers};

// The library is initialized before the thread record is made, and the record carries the config
// that selects parsing. Building the response stays outside the timed loop.
void stack_writer(benchmark::State &state, bool parse) {
    HTInitAll(0, 0);
    HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
    HTLibraryConfig *config = HTLibraryConfig_new();
    config->parse_output = parse ? 1 : 0;
    record->config = config;
    HTStream sink = {&kSink};
    std::string response = "HTTP/1.1 200 OK\r\nServer: nginx\r\nContent-Type: text/html\r\nContent-Length: 65536\r\n"
                           "Cache-Control: max-age=60\r\nSet-Cookie: a=1; path=/\r\n\r\n";
    // The body length must agree with the Content-Length of 65536 written in the header above.
    response += std::string(65536, 'x');
    for (auto _ : state) {
        // An iteration stands for one request, with its work on the record started and ended
        // around the writes.
        HTWorkThread_threadStartWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
        // The header is 134 bytes, so the response is 65670 bytes: 64 pieces of 1024 and a last
        // one of 134. The whole header arrives in the first piece.
        for (size_t at = 0; at < response.size(); at += 1024)
            HTStreamStackWriter(response.data() + at, static_cast<int>(std::min<size_t>(1024, response.size() - at)), &sink,
                                0, record);
        HTWorkThread_threadEndWork(HT_THREAD_WORKER, HT_CONTEXT_REQUEST, record);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(response.size()));
    // The config is detached before it is deleted, so HTEndThd does not find a dangling pointer in
    // the record.
    record->config = nullptr;
    HTLibraryConfig_delete(config, nullptr);
    HTEndThd(HT_THREAD_WORKER, record);
}

void BM_HeaderStackPassThrough(benchmark::State &state) { stack_writer(state, false); }
void BM_HeaderStackParse(benchmark::State &state) { stack_writer(state, true); }
BENCHMARK(BM_HeaderStackPassThrough);
BENCHMARK(BM_HeaderStackParse);

// One keep-alive client: requests on one connection (a new one whenever the
// proxy closes), recording each latency.
void client(int proxy_port, const std::string &url, std::chrono::steady_clock::time_point end,
            std::vector<double> *latencies, std::mutex *mutex) {
    // A proxy needs the absolute URL in the request line. HTTP/1.1 connections persist by default,
    // so no Connection header is sent.
    const std::string request = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n";
    // Kept per thread so that the clients do not contend for the mutex while they are being timed.
    std::vector<double> local;
    int fd = -1;
    char buffer[8192];
    // The deadline is checked between requests, so a request under way at the end is still
    // finished and counted.
    while (std::chrono::steady_clock::now() < end) {
        if (fd < 0) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            struct sockaddr_in target = {};
            target.sin_family = AF_INET;
            target.sin_port = htons(static_cast<uint16_t>(proxy_port));
            ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
            if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0) {
                ::close(fd);
                fd = -1;
                continue;
            }
        }
        // The clock starts after connecting, so latencies leave out the cost of a new connection.
        const auto start = std::chrono::steady_clock::now();
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the program. A failed or short send drops the connection and
        // records nothing.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ::close(fd);
            fd = -1;
            continue;
        }
        std::string answer;
        bool complete = false;
        bool closed = false;
        while (!complete) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            answer.append(buffer, n);
            // The reply is complete once it holds the head, its four-byte end and the body. With
            // head_end at 180 and a length of 4096 that is 4280 bytes; the 16 below skips
            // "Content-Length: ". Without that header, the reading goes on until the connection
            // closes.
            const size_t head_end = answer.find("\r\n\r\n");
            const size_t length_at = answer.find("Content-Length: ");
            if (head_end != std::string::npos && length_at != std::string::npos)
                complete = answer.size() >= head_end + 4 + std::strtoul(answer.c_str() + length_at + 16, nullptr, 10);
        }
        // A reply that is ended by the close counts too, provided that its head arrived.
        if (complete || (closed && answer.find("\r\n\r\n") != std::string::npos))
            local.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (closed || answer.find("Connection: close") != std::string::npos) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    std::lock_guard<std::mutex> lock(*mutex);
    latencies->insert(latencies->end(), local.begin(), local.end());
}

void run_clients(benchmark::State &state, int proxy_port, const std::string &url) {
    const int clients = 100;
    std::vector<double> latencies;
    std::mutex mutex;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(3);
        std::vector<std::thread> threads;
        // The threads hold pointers to latencies and mutex on this stack frame, so they must be
        // joined before the function returns.
        for (int i = 0; i < clients; ++i) threads.emplace_back(client, proxy_port, url, end, &latencies, &mutex);
        for (std::thread &thread : threads) thread.join();
        // The measured time is used rather than the nominal 3 seconds, as the last requests run
        // past the deadline.
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["req_per_s"] = static_cast<double>(latencies.size()) / seconds;
    // This needs the sort above, since the clients append their results one after another. With
    // 1000 latencies the index is 990; with 50 it is 49, the slowest.
    state.counters["p99_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
}

// If the private network fails, the constructor returns early and nginx stays null. Callers
// therefore check failure before they use nginx or url(), which dereferences it.
struct Network {
    Network() {
        failure = peers::EnterPrivateNetwork();
        if (!failure.empty()) return;
        ::mkdir(dir.File("www").c_str(), 0755);
        ::mkdir(dir.File("nginx").c_str(), 0755);
        ::chmod(dir.path().c_str(), 0755);
        rez_test::WriteWholeFile(dir.File("www/page.html"), std::string(4096, 'p'));
        nginx = std::make_unique<peers::NginxOrigin>(dir.File("nginx"), dir.File("www"), "127.0.0.2");
    }
    std::string url() const { return "http://127.0.0.2:" + std::to_string(nginx->port()) + "/page.html"; }
    std::string failure;
    rez_test::TempDir dir;
    std::unique_ptr<peers::NginxOrigin> nginx;
};

Network &network() {
    static Network *instance = new Network;
    return *instance;
}

// Polls the file every 10 ms for up to 6000 rounds, about a minute, and returns 0 if no port shows
// up.
int wait_port_line(const std::string &path) {
    for (int i = 0; i < 6000; ++i) {
        const std::string out = rez_test::ReadWholeFile(path);
        const size_t at = out.find("listening 127.0.0.1:");
        // The newline is required so that a half-written number, say 43 of 43210, is not taken for
        // the port. The announcing text is 20 characters long.
        if (at != std::string::npos && out.find('\n', at) != std::string::npos) return std::atoi(out.c_str() + at + 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

void BM_ProxyHost100KeepAliveClients(benchmark::State &state) {
    Network &net = network();
    if (!net.failure.empty() || !net.nginx->running()) {
        state.SkipWithError("no private network or nginx");
        return;
    }
    const std::string out = net.dir.File("host-out.txt");
    // O_TRUNC clears an earlier run's output, so wait_port_line cannot pick up an old port.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = rez_test::StartChild({PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--parse", "--threads", "16",
                                            "--poll-threads", "4"},
                                           fd);
    ::close(fd);
    const int port = wait_port_line(out);
    if (port != 0) run_clients(state, port, net.url());
    ::kill(pid, SIGTERM);
    rez_test::WaitChild(pid, std::chrono::seconds(30));
}

void BM_Tinyproxy100KeepAliveClients(benchmark::State &state) {
    Network &net = network();
    if (!net.failure.empty() || !net.nginx->running()) {
        state.SkipWithError("no private network or nginx");
        return;
    }
    // The port is chosen up front because it has to be written into the configuration file.
    const int port = rez_test::FreeLoopbackPort();
    const std::string config = net.dir.File("tinyproxy.conf");
    rez_test::WriteWholeFile(config, "User nobody\nGroup nogroup\nPort " + std::to_string(port) +
                                         "\nListen 127.0.0.1\nTimeout 60\nMaxClients 200\nLogLevel Critical\n"
                                         "DisableViaHeader Yes\nLogFile \"" + net.dir.File("tinyproxy.log") + "\"\n");
    // With -d tinyproxy stays in the foreground, so pid is the process that the SIGTERM below must
    // reach.
    const pid_t pid = rez_test::StartChild({"tinyproxy", "-d", "-c", config});
    if (peers::WaitForListener("127.0.0.1", port)) run_clients(state, port, net.url());
    ::kill(pid, SIGTERM);
    rez_test::WaitChild(pid, std::chrono::seconds(30));
}

// One iteration is enough because it already lasts 3 seconds; the results are in the counters.
BENCHMARK(BM_ProxyHost100KeepAliveClients)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Tinyproxy100KeepAliveClients)->Iterations(1)->UseRealTime();

}  // namespace
