// rez's web server against nginx-light on the same files over loopback, both
// measured by wrk with one connection per request (-H 'Connection: close'):
// requests per second, p50 and p99 latency, and rez's resident memory. Also
// an event request against the same server's static path, and the time of a
// 16 MiB POST against a 1 MiB one (reading must stay linear).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <regex>
#include <string>
#include <thread>

#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

struct Peers {
    rez_test::TempDir directory;
    int rez_port = 0;
    int nginx_port = 0;
    pid_t rez = -1;
    pid_t nginx = -1;
    bool ready = false;

    Peers() {
        const std::string pages = directory.File("pages");
        mkdir(pages.c_str(), 0755);
        rez_test::WriteWholeFile(pages + "/1k.html", "<html>" + std::string(1024 - 13, 'x') + "</html>");
        std::string gif = "GIF89a";
        while (gif.size() < 65536) gif.push_back(static_cast<char>(gif.size() * 31));
        rez_test::WriteWholeFile(pages + "/64k.gif", gif);
        rez_port = rez_test::FreeLoopbackPort();
        nginx_port = rez_test::FreeLoopbackPort();
        const std::string plugins = directory.File("plugins");
        mkdir(plugins.c_str(), 0755);
        for (const char* plugin : {WEBSERVER_PLUGIN, BASICS_PLUGIN}) {
            const std::string file(plugin);
            const std::string installed = plugins + "/" + file.substr(file.rfind('/') + 1);
            rez_test::WriteWholeFile(installed, rez_test::ReadWholeFile(file));
            chmod(installed.c_str(), 0755);
        }
        const std::string script = directory.File("App.js");
        rez_test::WriteWholeFile(script, "include('WebServer');\nvar w = new WebServer();\nw.map('/', '" + pages +
                                             "');\nw.listen('ping', function () { return '<html>pong</html>'; });\n"
                                             "w.listen('post', function (s) { return '<html>got</html>'; });\n"
                                             "w.startListening(" + std::to_string(rez_port) +
                                             ");\nCurrentWorkspace.dispatchEvents();\n");
        const std::string package = directory.File("App.radiz");
        if (rez_test::RunChild({PYTHON3_BINARY, RADIZ_WRITER, "--name", "App", "--out", package, "--script", script})
                .exit_status != 0)
            return;
        rez = rez_test::StartChild({REZ_BINARY, "-p", plugins, package});
        const std::string config = directory.File("nginx.conf");
        // nginx drops root for its workers unless told to stay: the pages live
        // in a private temporary folder
        rez_test::WriteWholeFile(config, std::string(geteuid() == 0 ? "user root;\n" : "") +
                                             "worker_processes auto;\ndaemon off;\npid " + directory.File("nginx.pid") +
                                             ";\nerror_log " + directory.File("error.log") +
                                             ";\nevents { worker_connections 4096; }\nhttp {\n access_log off;\n"
                                             " keepalive_timeout 0;\n client_body_temp_path " + directory.File("body") +
                                             ";\n server {\n  listen 127.0.0.1:" + std::to_string(nginx_port) +
                                             ";\n  root " + pages + ";\n }\n}\n");
        nginx = rez_test::StartChild({"nginx", "-c", config, "-p", directory.path()});
        ready = WaitPort(rez_port) && WaitPort(nginx_port);
    }
    ~Peers() {
        for (pid_t pid : {rez, nginx})
            if (pid > 0) {
                kill(pid, SIGTERM);
                if (rez_test::WaitChild(pid, std::chrono::seconds(10)) == -1) kill(pid, SIGKILL);
                (void)rez_test::WaitChild(pid, std::chrono::seconds(10));
            }
    }
    static bool WaitPort(int port) {
        for (int i = 0; i < 600; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
            close(fd);
            if (ok) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

Peers& Shared() {
    static Peers peers;
    return peers;
}

double Milliseconds(const std::string& value, const std::string& unit) {
    const double number = std::stod(value);
    if (unit == "us") return number / 1000;
    if (unit == "s") return number * 1000;
    return number;
}

// Runs wrk on the URL and fills the counters.
void Wrk(benchmark::State& state, int port, const std::string& path) {
    Peers& peers = Shared();
    if (!peers.ready) {
        state.SkipWithError("peers did not start");
        return;
    }
    for (auto _ : state) {
        rez_test::ChildOptions options;
        options.timeout_ms = 60000;
        const rez_test::ChildResult run =
            rez_test::RunChild({"wrk", "-t4", "-c64", "-d10s", "--latency", "-H", "Connection: close",
                                "http://127.0.0.1:" + std::to_string(port) + path},
                               options);
        std::smatch m;
        if (std::regex_search(run.out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
            state.counters["req_per_s"] = std::stod(m[1]);
        if (std::regex_search(run.out, m, std::regex("50%\\s+([0-9.]+)(us|ms|s)")))
            state.counters["p50_ms"] = Milliseconds(m[1], m[2]);
        if (std::regex_search(run.out, m, std::regex("99%\\s+([0-9.]+)(us|ms|s)")))
            state.counters["p99_ms"] = Milliseconds(m[1], m[2]);
        if (std::regex_search(run.out, m, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)")))
            state.counters["errors"] = std::stod(m[1]);
    }
    const std::string status = rez_test::ReadWholeFile("/proc/" + std::to_string(peers.rez) + "/status");
    std::smatch m;
    if (std::regex_search(status, m, std::regex("VmRSS:\\s+([0-9]+) kB"))) state.counters["rez_rss_kB"] = std::stod(m[1]);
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
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
