#pragma once
// What the web server benchmarks share: rez running a WebServer script beside
// the benchmark, nginx and lighttpd on files of the benchmark's own, and the
// load programs (wrk, openssl s_time) whose figures become counters.
#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "process/temp_dir.h"

namespace web_bench {

// The address of the host's own name: where the web server binds, so the
// peers listen there too.
std::string ServerAddress();

// A program started beside the benchmark, ended (SIGTERM, then SIGKILL) with it.
class Peer {
public:
    Peer() = default;
    explicit Peer(pid_t pid) : pid_(pid) {}
    Peer(Peer&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    Peer& operator=(Peer&& other) noexcept;
    ~Peer() { Stop(); }
    pid_t pid() const { return pid_; }
    void Stop();

private:
    pid_t pid_ = -1;
};

// rez and nginx compared on the same files, all in the directory; ready once
// both answer.
struct RezAndNginx {
    rez_test::TempDir directory;
    int rez_port = 0;
    int nginx_port = 0;
    Peer rez;
    Peer nginx;
    bool ready = false;
};

// Makes "<directory>/pages" holding "1k.html", a 1024-byte page; returns the folder.
std::string OneKilobytePages(const rez_test::TempDir& directory);

// rez on a package of the script (preceded by the WebServer, Console and
// Messages includes and followed by the dispatch loop), with the webserver,
// basics and messages plug-ins installed in the directory; environment holds
// NAME=value entries. Its output goes to "<directory>/rez.log".
Peer StartRez(const rez_test::TempDir& directory, const std::string& script,
              const std::vector<std::string>& environment = {});

// nginx in the foreground with the given "server { ... }" blocks inside its
// http block (no access log, no keep-alive), working files in the directory.
Peer StartNginx(const rez_test::TempDir& directory, const std::string& servers);

// lighttpd in the foreground with the given configuration lines.
Peer StartLighttpd(const rez_test::TempDir& directory, const std::string& configuration);

// Polls a connect to the server address until the port answers (60 s at most).
bool Listening(int port);

// One wrk run (options before the URL); requests/s, p50, p99 and non-2xx
// replies become counters of the state. With a server's pid, also the CPU
// time the server (with its worker processes) spent per request.
void Wrk(benchmark::State& state, const std::vector<std::string>& options, const std::string& url,
         pid_t server = -1);

// User plus system time of the process, of the programs it has reaped and of
// its child processes that still run (nginx's workers), in seconds.
double CpuSeconds(pid_t pid);

// openssl s_time -new (a full handshake for every connection) fetching the
// page for the given seconds: connections per second, 0 when it failed.
double HandshakesPerSecond(int port, const std::string& page, int seconds);

// The resident size of the process in kB, 0 when unknown.
double ResidentKilobytes(pid_t pid);

}  // namespace web_bench
