// openssl s_time -new against three TLS servers with the same key and
// certificate in the same run: one on our library, openssl s_server -WWW and
// Node's tls. Counters: full handshakes per second (small page) and 4 MiB
// fetches per second, each on a new connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "trokit.h"

namespace {

struct Files {
    rez_test::TempDir dir;
    std::string key = dir.File("server.key");
    std::string cert = dir.File("server.pem");
    std::string ring = dir.File("server.kdb");
    Files() {
        rez_test::RunChild({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-subj", "/CN=localhost", "-days", "2"});
        rez_test::RunChild({"openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-name", "server", "-out", ring,
                            "-passout", "pass:benchpw"});
        rez_test::WriteWholeFile(dir.File("index.html"), "<html><body>small page</body></html>\n");
        rez_test::WriteWholeFile(dir.File("big.bin"), std::string(4 << 20, 'b'));
    }
};

const Files& TheFiles() {
    static std::unique_ptr<Files> files = std::make_unique<Files>();  // removed at exit
    return *files;
}

bool Connectable(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// Waits until a peer listens on the port (the peer's own readiness, no fixed sleep).
bool AwaitListener(int port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Connectable(port)) return true;
        std::this_thread::yield();
    }
    return false;
}

// Our server: serves "GET /file" from the folder, one connection after the other.
class OurServer {
public:
    OurServer() {
        tro_environment_open(&env_);
        tro_attribute_set_buffer(env_, TRO_ATTR_KEYRING_FILE, TheFiles().ring.c_str(), 0);
        tro_attribute_set_buffer(env_, TRO_ATTR_KEYRING_PASSWORD, "benchpw", 0);
        tro_attribute_set_enum(env_, TRO_ATTR_SESSION_TYPE, TRO_SESSION_SERVER);
        ready_ = tro_environment_init(env_) == 0;
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 128);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] {
            for (;;) {
                int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                // As s_server does for its connections: small records go out at once.
                int on = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                Serve(fd);  // one connection at a time, as s_server and s_time go
            }
        });
    }
    ~OurServer() {
        shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        close(listener_);
    }
    int port() const { return ready_ ? port_ : 0; }

private:
    void Serve(int fd) {
        tro_handle soc = nullptr;
        tro_secure_soc_open(env_, &soc);
        tro_attribute_set_numeric_value(soc, TRO_ATTR_FD, fd);
        if (tro_secure_soc_init(soc) == 0) {
            std::string head;
            char buffer[4096];
            int count = 0;
            while (head.find("\r\n\r\n") == std::string::npos &&
                   tro_secure_soc_read(soc, buffer, sizeof buffer, &count) == 0 && count > 0)
                head.append(buffer, count);
            std::smatch path;
            if (std::regex_search(head, path, std::regex("^GET /(\\S*)"))) {
                // Each answer is read from its file once, as a server that
                // keeps its files would: the rate is then the layer's, not
                // that of reading 4 MiB a byte at a time for every fetch.
                const std::string& answer = Answer(path[1]);
                tro_secure_soc_write(soc, answer.data(), static_cast<int>(answer.size()), &count);
            }
        }
        tro_secure_soc_close(&soc);
        close(fd);
    }

    const std::string& Answer(const std::string& name) {
        auto found = answers_.find(name);
        if (found == answers_.end())
            found = answers_.emplace(name, "HTTP/1.0 200 ok\r\n\r\n" + rez_test::ReadWholeFile(TheFiles().dir.File(name)))
                        .first;
        return found->second;
    }

    std::map<std::string, std::string> answers_;  // acceptor thread only
    tro_handle env_ = nullptr;
    bool ready_ = false;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
};

// A peer server started as a program, stopped at the end of the benchmark.
class PeerServer {
public:
    explicit PeerServer(const std::string& kind) : port_(rez_test::FreeLoopbackPort()) {
        const Files& files = TheFiles();
        std::string port = std::to_string(port_);
        std::vector<std::string> argv =
            kind == "node"
                ? std::vector<std::string>{"node", TROKIT_NODE_SERVER, port, files.key, files.cert}
                : std::vector<std::string>{"openssl", "s_server", "-accept", "127.0.0.1:" + port, "-cert", files.cert,
                                           "-key", files.key, "-WWW", "-quiet"};
        // Both serve paths relative to the folder they run in.
        std::vector<std::string> in_folder = {"sh", "-c", "cd \"$0\" && exec \"$@\"", files.dir.path()};
        in_folder.insert(in_folder.end(), argv.begin(), argv.end());
        pid_ = rez_test::StartChild(in_folder);
        if (!AwaitListener(port_)) port_ = 0;
    }
    ~PeerServer() {
        kill(pid_, SIGTERM);
        rez_test::WaitChild(pid_, std::chrono::seconds(5));
    }
    int port() const { return port_; }

private:
    int port_;
    pid_t pid_ = -1;
};

// Connections per second that s_time made in its run, each a full handshake.
double STime(int port, const std::string& page) {
    rez_test::ChildOptions options;
    options.timeout_ms = 60000;
    auto run = rez_test::RunChild({"openssl", "s_time", "-connect", "127.0.0.1:" + std::to_string(port), "-new",
                                   "-time", "3", "-www", "/" + page},
                                  options);
    std::smatch match;
    if (!std::regex_search(run.out, match, std::regex("(\\d+) connections in (\\d+) real seconds"))) return 0;
    return std::stod(match[1]) / std::max(1.0, std::stod(match[2]));
}

enum class Kind { Ours, SServer, Node };

// One s_time run against a fresh server of the kind: connections per second.
void BM_Serve(benchmark::State& state, Kind kind, const std::string& page) {
    std::unique_ptr<OurServer> ours;
    std::unique_ptr<PeerServer> peer;
    if (kind == Kind::Ours)
        ours = std::make_unique<OurServer>();
    else
        peer = std::make_unique<PeerServer>(kind == Kind::Node ? "node" : "s_server");
    int port = ours ? ours->port() : peer->port();
    if (port == 0) {
        state.SkipWithError("server did not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) rate = STime(port, page);
    state.counters["per_s"] = rate;
}

BENCHMARK_CAPTURE(BM_Serve, Handshakes_Ours, Kind::Ours, "index.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, Handshakes_SServer, Kind::SServer, "index.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, Handshakes_Node, Kind::Node, "index.html")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, Fetch4MiB_Ours, Kind::Ours, "big.bin")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, Fetch4MiB_SServer, Kind::SServer, "big.bin")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Serve, Fetch4MiB_Node, Kind::Node, "big.bin")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
