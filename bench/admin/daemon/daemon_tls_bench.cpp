// The release drunamd over TLS on a private host against the peers named in
// each benchmark. Run as root: build/bench/admin/daemon/drunamd_tls_bench
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "admin_client.h"
#include "daemon_process.h"
#include "private_host.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/whole_file.h"
#include "toolkit_install.h"

namespace {

using namespace drunamd_test;
using Clock = std::chrono::steady_clock;

// Used by RequestRate for both the daemon and s_server, so the two rates are taken under the same
// number of clients.
constexpr int kClientThreads = 8;
// A copy of /bin/sleep under a path of its own, so that a pgrep for this path does not pick up
// other sleep processes. BM_ExecAndKill_Daemon repeats the path as a UTF-16 literal, and the two
// must stay the same.
const char* kNap = "/tmp/bench-progs/nap";

// s_server begins as a copy of endpoint and differs from it in address and port, so both peers are
// reached with the same ca_file.
struct Setup {
    std::unique_ptr<DaemonInstall> daemon;
    std::u16string token;
    Endpoint endpoint;
    Endpoint s_server;
    pid_t s_server_pid = -1;
};
Setup* setup = nullptr;

// Requests per second, a connection and a full handshake each, from eight client threads.
template <typename Request>
void RequestRate(benchmark::State& state, Request request) {
    for (auto _ : state) {
        std::atomic<long> done{0}, failed{0};
        // The end is checked only between requests, so each thread may run over by one request,
        // yet the rate is divided by the nominal 5 seconds: 10,000 successes are reported as 2,000
        // per second. Failures are left out of the rate and shown as a separate counter.
        const auto end = Clock::now() + std::chrono::seconds(5);
        std::vector<std::thread> clients;
        for (int index = 0; index < kClientThreads; ++index)
            clients.emplace_back([&] {
                while (Clock::now() < end) (request() ? done : failed)++;
            });
        for (auto& client : clients) client.join();
        state.counters["requests_per_s"] = static_cast<double>(done.load()) / 5.0;
        if (failed.load() > 0) state.counters["failed"] = static_cast<double>(failed.load());
    }
}

void BM_GetExpiryTls_Daemon(benchmark::State& state) {
    RequestRate(state, [] {
        return Call(setup->endpoint, "POST", "getexpiry", Body().String(setup->token)).status == 200;
    });
}
// The benchmark thread spends the run waiting in join while the clients work, so its own CPU time
// would say little; UseRealTime goes by wall time.
BENCHMARK(BM_GetExpiryTls_Daemon)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SixteenBytes_SServerWww(benchmark::State& state) {
    RequestRate(state, [] {
        return Exchange(setup->s_server, "GET /sixteen HTTP/1.0\r\n\r\n", 15000).status == 200;
    });
}
BENCHMARK(BM_SixteenBytes_SServerWww)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One iteration covers the request to start a process, finding that process, the request to kill
// it and waiting until it is gone. The pgrep runs used for the waiting are part of the measured
// time.
void BM_ExecAndKill_Daemon(benchmark::State& state) {
    for (auto _ : state) {
        // The started program sleeps for 300 seconds, far longer than an iteration should take, so
        // it ends by killproc and not by itself.
        const Answer started = Call(setup->endpoint, "POST", "execproc",
                                    Body().String(setup->token).U8(0).String(u"/tmp/bench-progs/nap").U32(1).String(u"300"));
        if (started.status != 200) state.SkipWithError("execproc failed");
        // The pid is looked up with pgrep until one appears: without a match the output is empty,
        // atoi gives 0 and the loop goes on. The ^ ties the match to the start of the command
        // line, which leaves out processes that merely have the path as an argument, and -n takes
        // the newest match.
        pid_t pid = -1;
        while (pid <= 0) pid = std::atoi(rez_test::RunChild({"pgrep", "-n", "-f", std::string("^") + kNap}).out.c_str());
        const Answer killed = Call(setup->endpoint, "POST", "killproc", Body().String(setup->token).U32(pid));
        if (killed.status != 200) state.SkipWithError("killproc failed");
        // Signal 0 only asks whether the pid exists, and a killed process still exists until its
        // parent has reaped it. The second test ends the wait in that case too, because a zombie
        // has no command line left for pgrep to match.
        while (::kill(pid, 0) == 0 && std::atoi(rez_test::RunChild({"pgrep", "-n", "-f", std::string("^") + kNap}).out.c_str()) == pid) {
        }
    }
}
BENCHMARK(BM_ExecAndKill_Daemon)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer for starting a process as another user: it covers runuser's start, the change of user,
// and /bin/true running to its end.
void BM_RunuserTrue(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(rez_test::RunChild({"runuser", "-u", "alice", "--", "/bin/true"}));
}
BENCHMARK(BM_RunuserTrue)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EnumProc_Daemon(benchmark::State& state) {
    for (auto _ : state)
        if (Call(setup->endpoint, "POST", "enumproc", Body().String(setup->token)).status != 200)
            state.SkipWithError("enumproc failed");
}
BENCHMARK(BM_EnumProc_Daemon)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PsE(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(rez_test::RunChild({"ps", "-e"}));
}
BENCHMARK(BM_PsE)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns an empty string on success, else a message. The order carries weight: the program is
// copied before -regapp names it, and -createdb comes before openssl reads amd.kdb.
std::string Prepare(Setup& s) {
    if (std::string error = EnterPrivateHost(); !error.empty()) return error;
    if (std::string error = AddTestAccounts(); !error.empty()) return error;
    if (std::string error = OverlayToolkitLibraries(); !error.empty()) return error;
    s.daemon = std::make_unique<DaemonInstall>("/tmp/bench", DRUNAMD_RELEASE_PATH);
    const std::string misc = s.daemon->misc_directory();
    if (std::string error = MakeInstallationCa(misc); !error.empty()) return error;
    // The password handed over here must equal the one given to openssl pkcs12 below, which opens
    // the same amd.kdb.
    if (s.daemon->Execute({"-createdb", "-"}, {}, "S3cret\n").exit_status != 0) return "-createdb failed";
    if (std::string error = RunTool({"mkdir", "-p", "/tmp/bench-progs", "/tmp/bench/www"}); !error.empty()) return error;
    if (std::string error = RunTool({"cp", "/bin/sleep", kNap}); !error.empty()) return error;
    if (s.daemon->Execute({"-regapp", kNap}).exit_status != 0) return "-regapp failed";
    if (s.daemon->Start() <= 0) return "the daemon did not start: " + s.daemon->NewestLog();
    // Set before the login, which already goes over TLS, and before endpoint is copied for
    // s_server.
    s.endpoint.ca_file = misc + "/ca.pem";
    s.token = Login(s.endpoint, "alice", "alice-pw");
    if (s.token.empty()) return "no login";

    // s_server with the daemon's own key and certificate, out of amd.kdb.
    if (std::string error = RunTool({"openssl", "pkcs12", "-in", misc + "/amd.kdb", "-nodes", "-passin", "pass:S3cret",
                                     "-out", "/tmp/bench/server.pem"});
        !error.empty())
        return error;
    // The content is exactly 16 bytes, so the peer's answer has a very small body and the
    // handshake weighs heavily in its rate.
    rez_test::WriteWholeFile("/tmp/bench/www/sixteen", "0123456789abcdef");
    const int port = rez_test::FreeLoopbackPort();
    s.s_server = s.endpoint;
    s.s_server.address = "127.0.0.1";
    s.s_server.port = port;
    // -WWW serves files relative to the working directory, hence the cd. The exec replaces the
    // shell with openssl, so the pid kept here is the server's own and main's SIGTERM does not
    // stop at a shell.
    s.s_server_pid = rez_test::StartChild({"sh", "-c", "cd /tmp/bench/www && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                                                           std::to_string(port) + " -cert /tmp/bench/server.pem"});
    // Gives up after 500 tries, whose pauses alone come to 10 seconds. A try counts only with
    // status 200, so the handshake and the file have both worked before any benchmark starts.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (Exchange(s.s_server, "GET /sixteen HTTP/1.0\r\n\r\n", 2000).status == 200) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // s_server gives no readiness signal
    }
    return "s_server did not answer";
}

}  // namespace

int main(int argc, char** argv) {
    if (!CanBuildPrivateHost()) {
        std::fprintf(stderr, "drunamd_tls_bench needs root: it builds a private host\n");
        return 0;
    }
    Setup s;
    setup = &s;
    if (std::string error = Prepare(s); !error.empty()) {
        std::fprintf(stderr, "drunamd_tls_bench: %s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The pid stays -1 if no server was started, and kill would take -1 to mean every process it
    // may signal.
    if (s.s_server_pid > 0) {
        ::kill(s.s_server_pid, SIGTERM);
        rez_test::WaitChild(s.s_server_pid, std::chrono::seconds(10));
    }
    s.daemon->Stop();
    return 0;
}
