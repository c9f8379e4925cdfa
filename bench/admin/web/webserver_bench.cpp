// rez's web server against nginx-light on the same files over loopback, both
// measured by wrk with one connection per request (-H 'Connection: close'):
// requests per second, p50 and p99 latency, and rez's resident memory. Also
// an event request against the same server's static path, and the time of a
// 16 MiB POST against a 1 MiB one (reading must stay linear).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "web_peers.h"

namespace {

struct Peers : web_bench::RezAndNginx {
    Peers() {
        const std::string pages = web_bench::OneKilobytePages(directory);
        std::string gif = "GIF89a";
        while (gif.size() < 65536) gif.push_back(static_cast<char>(gif.size() * 31));
        rez_test::WriteWholeFile(pages + "/64k.gif", gif);
        rez_port = rez_test::FreeLoopbackPort();
        nginx_port = rez_test::FreeLoopbackPort();
        rez = web_bench::StartRez(directory, "var w = new WebServer();\nw.map('/', '" + pages +
                                                 "');\nw.listen('ping', function () { return '<html>pong</html>'; });\n"
                                                 "w.listen('post', function (s) { return '<html>got</html>'; });\n"
                                                 "w.startListening(" + std::to_string(rez_port) + ");\n");
        nginx = web_bench::StartNginx(directory, " server {\n  listen " + web_bench::ServerAddress() + ":" +
                                                     std::to_string(nginx_port) + ";\n  root " + pages + ";\n }\n");
        ready = rez.pid() > 0 && web_bench::Listening(rez_port) && web_bench::Listening(nginx_port);
    }
};

Peers& Shared() {
    static Peers peers;
    return peers;
}

// Runs wrk on the path and fills the counters.
void Wrk(benchmark::State& state, int port, const std::string& path) {
    Peers& peers = Shared();
    if (!peers.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    web_bench::Wrk(state, {"-t4", "-c64", "-d10s", "-H", "Connection: close"},
                   "http://" + web_bench::ServerAddress() + ":" + std::to_string(port) + path,
                   port == peers.rez_port ? peers.rez.pid() : peers.nginx.pid());
    state.counters["rez_rss_kB"] = web_bench::ResidentKilobytes(peers.rez.pid());
}

void BM_Rez(benchmark::State& state, const char* path) { Wrk(state, Shared().rez_port, path); }
void BM_Nginx(benchmark::State& state, const char* path) { Wrk(state, Shared().nginx_port, path); }

BENCHMARK_CAPTURE(BM_Rez, html_1k, "/1k.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Nginx, html_1k, "/1k.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Rez, gif_64k, "/64k.gif")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Nginx, gif_64k, "/64k.gif")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Rez, event_ping, "/event://ping")->Iterations(1)->Unit(benchmark::kSecond);

// One POST of the given size to an event, start to end of the reply.
void BM_Post(benchmark::State& state) {
    Peers& peers = Shared();
    if (!peers.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    const std::string body = "k=" + std::string(static_cast<std::size_t>(state.range(0)) - 2, 'v');
    const std::string request = "POST /event://post HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    for (auto _ : state) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(peers.rez_port));
        inet_pton(AF_INET, web_bench::ServerAddress().c_str(), &to.sin_addr);
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        std::size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        char buffer[4096];
        while (recv(fd, buffer, sizeof(buffer), 0) > 0) {
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Post)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
