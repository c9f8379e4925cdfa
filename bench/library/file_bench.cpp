// A local directory's listing page and a small file through proxyhost
// (file: URLs) against nginx serving the same directory with autoindex, in
// the same run: one client, one request per connection, time per request.
// Needs root (a private network namespace).

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "peers/private_network.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Measures one client's time per request for a directory listing and a small file, served from the
// same directory by two servers. peers_once() creates the directory and starts both servers on
// first use, and any trouble is left as text in failure. run() checks that text, builds the
// request in the form the chosen server expects and repeats exchange(), which opens a new
// connection each time. The four benchmarks differ only in the server and the path they hand to
// run().
constexpr int kEntries = 500;

std::string exchange(const char *address, int port, const std::string &request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &target.sin_addr);
    // Stays empty when the connection fails; run() then treats the answer as a failed request.
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0) {
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        // Reads until the server closes the connection, which marks the end of an HTTP/1.0 answer
        // here; Content-Length is not looked at. A wait of 30 seconds without data or a receive
        // error also ends the loop, and what has arrived so far is returned.
        for (;;) {
            struct pollfd entry = {fd, POLLIN, 0};
            if (::poll(&entry, 1, 30000) <= 0) break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

struct Peers {
    // Empty means that both servers are up. It must be tested before nginx or host is used, since
    // an early return leaves those pointers null.
    std::string failure;
    // Declared before the two processes, so it is destroyed after them and the files outlast the
    // servers using them.
    rez_test::TempDir dir;
    std::unique_ptr<peers::NginxOrigin> nginx;
    std::unique_ptr<peers::AnnouncingProcess> host;
    Peers() {
        // Comes before any server is started, so that both start inside the private network.
        failure = peers::EnterPrivateNetwork();
        if (!failure.empty()) return;
        ::chmod(dir.path().c_str(), 0755);
        ::mkdir(dir.File("www").c_str(), 0755);
        ::mkdir(dir.File("www/list").c_str(), 0755);
        ::mkdir(dir.File("nginx").c_str(), 0755);
        // Sizes run from 100 bytes for file-0 to 599 for file-499, so the listing has differing
        // sizes to print.
        for (int i = 0; i < kEntries; ++i)
            rez_test::WriteWholeFile(dir.File("www/list/file-" + std::to_string(i) + ".txt"), std::string(100 + i, 'x'));
        rez_test::WriteWholeFile(dir.File("www/small.txt"), std::string(4096, 's'));
        nginx = std::make_unique<peers::NginxOrigin>(dir.File("nginx"), dir.File("www"), "127.0.0.2", 0,
                                                     "    autoindex on;\n");
        rez_test::WriteWholeFile(dir.File("lib.conf"), "AddType .txt text/plain - 1.0\n");
        // Port 0 lets the system choose a free port. The last argument is the text that stands
        // before the port number in the program's output.
        host = std::make_unique<peers::AnnouncingProcess>(
            std::vector<std::string>{PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--threads", "4", "--file-root",
                                     dir.File("www"), "--lib-conf", dir.File("lib.conf")},
            dir.File("host-out.txt"), "listening 127.0.0.1:");
        // A port of 0 means that proxyhost never announced one, so it counts as not started.
        if (!nginx->running() || host->port() == 0) failure = "the peers did not start";
    }
};

// Stopped when the program ends, so that neither peer outlives the run.
Peers &peers_once() {
    static Peers shared;
    return shared;
}

void run(benchmark::State &state, bool through_host, const std::string &path) {
    Peers &peers = peers_once();
    if (!peers.failure.empty()) {
        state.SkipWithError(peers.failure.c_str());
        return;
    }
    const std::string request = through_host ? "GET file://" + peers.dir.File("www") + path + " HTTP/1.0\r\n\r\n"
                                             : "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.2\r\n\r\n";
    const char *address = through_host ? "127.0.0.1" : "127.0.0.2";
    const int port = through_host ? peers.host->port() : peers.nginx->port();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string answer = exchange(address, port, request);
        // "HTTP/1.0 " is nine characters, so the status code stands at positions 9 to 11. An empty
        // answer fails the first test and the second is not evaluated.
        if (answer.rfind("HTTP/1.", 0) != 0 || answer.compare(9, 3, "200") != 0) {
            state.SkipWithError("the request failed");
            return;
        }
        // Counts the whole answer, headers included, so the byte rates also reflect how much each
        // server writes around the content.
        bytes += answer.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ListingPageProxyHost(benchmark::State &state) { run(state, true, "/list/"); }
void BM_ListingPageNginxAutoindex(benchmark::State &state) { run(state, false, "/list/"); }
void BM_SmallFileProxyHost(benchmark::State &state) { run(state, true, "/small.txt"); }
void BM_SmallFileNginx(benchmark::State &state) { run(state, false, "/small.txt"); }
// Wall time, because the client mostly waits in poll() while the work is done in the server's
// process.
BENCHMARK(BM_ListingPageProxyHost)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListingPageNginxAutoindex)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallFileProxyHost)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallFileNginx)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
