// drunamd-plain on a private host against the real peers named in each
// benchmark. Run as root: build/bench/admin/daemon/drunamd_bench
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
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

namespace {

using namespace drunamd_test;
using Clock = std::chrono::steady_clock;

// Prepare makes this many entries in kListedDirectory. Every tenth is a directory and the rest are
// empty files, so a listing covers 1,000 directories and 9,000 files.
constexpr int kEntries = 10000;
const char* kListedDirectory = "/tmp/bench/many";

// Prepare fills this in and main owns it. lighttpd keeps its -1 until the child has been started,
// and main tests for that before it sends a signal.
struct Setup {
    std::unique_ptr<DaemonInstall> daemon;
    std::u16string token;
    Endpoint endpoint;
    pid_t lighttpd = -1;
    int lighttpd_port = 0;
};
// The benchmark functions receive only their State, so they reach the daemon and its token through
// this pointer. main points it at a local of its own before any benchmark runs.
Setup* setup = nullptr;

// Picks a sample by nearest rank, without interpolating. The vector is taken by value because
// sorting would otherwise reorder the caller's samples. With 50 samples, 0.95 gives 0.95 * 49 +
// 0.5 = 47.05, so index 47, the 48th smallest; 0.99 gives index 49, which is the slowest sample.
double Percentile(std::vector<double> samples, double fraction) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(index, samples.size() - 1)];
}

void ReportLatencies(benchmark::State& state, const std::vector<double>& milliseconds) {
    state.counters["p50_ms"] = Percentile(milliseconds, 0.50);
    state.counters["p95_ms"] = Percentile(milliseconds, 0.95);
    state.counters["p99_ms"] = Percentile(milliseconds, 0.99);
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each sample runs from building the request body to having the whole Answer. The status is
// checked only after the clock has been read, so the check adds nothing to the sample.
void BM_EnumDir10000_Daemon(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const Answer answer = Call(setup->endpoint, "POST", "enumdir",
                                   Body().String(setup->token).String(Utf16(kListedDirectory)));
        samples.push_back(MillisecondsSince(start));
        if (answer.status != 200) state.SkipWithError("enumdir failed");
        benchmark::DoNotOptimize(answer.body.size());
    }
    ReportLatencies(state, samples);
}
BENCHMARK(BM_EnumDir10000_Daemon)->Iterations(50)->Unit(benchmark::kMillisecond);

// The peer for the same directory and count of runs. A sample includes starting runuser, switching
// the user and starting ls, as well as the listing itself; -f makes ls skip sorting, so no time
// goes into ordering the names.
void BM_EnumDir10000_RunuserLs(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        const rez_test::ChildResult result = rez_test::RunChild({"runuser", "-u", "benchuser", "--", "ls", "-f", kListedDirectory});
        samples.push_back(MillisecondsSince(start));
        if (result.exit_status != 0) state.SkipWithError("runuser ls failed");
    }
    ReportLatencies(state, samples);
}
BENCHMARK(BM_EnumDir10000_RunuserLs)->Iterations(50)->Unit(benchmark::kMillisecond);

// 20 loops of 50 keepalives each; with failing logins, four clients keep logging
// in with a wrong password meanwhile (pam_unix makes each failure wait).
void KeepaliveLoops(benchmark::State& state, bool failing_logins) {
    // The login threads hold a reference to this flag, so it has to outlive them: they are all
    // joined below before the function returns.
    std::atomic<bool> stop{false};
    std::vector<std::thread> attackers;
    if (failing_logins)
        for (int index = 0; index < 4; ++index)
            attackers.emplace_back([&stop] {
                // Each thread changes its own copy, so the shared endpoint stays as the measured
                // calls need it. The copy gets another source than the one Prepare chose, which
                // keeps the failing logins apart from the keepalives by source.
                Endpoint from = setup->endpoint;
                from.source = "127.0.0.9";
                while (!stop) Call(from, "POST", "auth", Body().String(u"benchuser").String(u"wrong"));
            });
    std::vector<double> samples;
    for (auto _ : state) {
        // Samples are taken per call, while the benchmark's own time is per loop of 50. Twenty
        // loops give 1,000 samples, so p99 is index 989 of the sorted list and leaves ten slower
        // calls above it.
        for (int call = 0; call < 50; ++call) {
            const auto start = Clock::now();
            const Answer answer = Call(setup->endpoint, "POST", "keepalive", Body().String(setup->token));
            samples.push_back(MillisecondsSince(start));
            if (answer.status != 200) state.SkipWithError("keepalive failed");
        }
    }
    // The flag must be set before the joins, or the threads would loop for good. A join can still
    // wait for one login already under way, which happens after the timed loop and so is not
    // measured.
    stop = true;
    for (auto& attacker : attackers) attacker.join();
    ReportLatencies(state, samples);
}
void BM_Keepalive_Idle(benchmark::State& state) { KeepaliveLoops(state, false); }
void BM_Keepalive_DuringFailedLogins(benchmark::State& state) { KeepaliveLoops(state, true); }
BENCHMARK(BM_Keepalive_Idle)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keepalive_DuringFailedLogins)->Iterations(20)->Unit(benchmark::kMillisecond);

// Requests per second, one connection each, from four client threads.
template <typename Request>
void RequestRate(benchmark::State& state, Request request) {
    // One iteration already fills a fixed span of three seconds, which is why the callers ask for
    // Iterations(1). The counters are assigned, not added up, so with more iterations only the
    // last one would be reported.
    for (auto _ : state) {
        std::atomic<long> done{0}, failed{0};
        // The deadline is tested before each request, not during it. A request begun just before
        // the end is still finished and counted, while the rate is divided by the nominal 3
        // seconds: 6,000 successes are reported as 2,000 per second.
        const auto end = Clock::now() + std::chrono::seconds(3);
        std::vector<std::thread> clients;
        for (int index = 0; index < 4; ++index)
            clients.emplace_back([&] {
                while (Clock::now() < end) (request() ? done : failed)++;
            });
        // The counters are locals captured by reference, so they may be read, and may go out of
        // scope, only once every client has been joined.
        for (auto& client : clients) client.join();
        state.counters["requests_per_s"] = static_cast<double>(done.load()) / 3.0;
        if (failed.load() > 0) state.counters["failed"] = static_cast<double>(failed.load());
    }
}

void BM_GetExpiry_Daemon(benchmark::State& state) {
    RequestRate(state, [] {
        return Call(setup->endpoint, "POST", "getexpiry", Body().String(setup->token)).status == 200;
    });
}
BENCHMARK(BM_GetExpiry_Daemon)->Iterations(1)->Unit(benchmark::kMillisecond);

// The lambda refers to the local endpoint, which is sound because RequestRate joins its threads
// before it returns. HTTP/1.1 connections persist by default, so the request asks for a close to
// get one connection per request.
void BM_EmptyFile_Lighttpd(benchmark::State& state) {
    Endpoint lighttpd;
    lighttpd.address = "127.0.0.1";
    lighttpd.port = setup->lighttpd_port;
    RequestRate(state, [&lighttpd] {
        return Exchange(lighttpd, "GET /empty HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n", 15000,
                        AfterSending::KeepOpen)
                   .status == 200;
    });
}
BENCHMARK(BM_EmptyFile_Lighttpd)->Iterations(1)->Unit(benchmark::kMillisecond);

// Returns an empty string on success and otherwise a message for main to print. The steps depend
// on each other: the account must exist before the login, and the daemon must be running before a
// token can be had from it.
std::string Prepare(Setup& s) {
    PrivateHostOptions host;
    // The distribution's stack: pam_unix waits after a failed login.
    host.pam_stack = {"auth required pam_unix.so", "account required pam_unix.so"};
    if (std::string error = EnterPrivateHost(host); !error.empty()) return error;
    if (std::string error = AddAccount("benchuser", "bench-pw"); !error.empty()) return error;
    ::mkdir("/tmp/bench", 0755);
    ::mkdir(kListedDirectory, 0755);
    for (int index = 0; index < kEntries; ++index) {
        const std::string path = std::string(kListedDirectory) + "/entry-" + std::to_string(index);
        if (index % 10 == 0) ::mkdir(path.c_str(), 0755);
        else rez_test::WriteWholeFile(path, "");
    }
    ::mkdir("/tmp/bench/www", 0755);
    rez_test::WriteWholeFile("/tmp/bench/www/empty", "");
    ::chmod("/tmp/bench/www/empty", 0644);
    s.daemon = std::make_unique<DaemonInstall>("/tmp/bench/inst");
    if (s.daemon->Start() < 0) return "drunamd-plain did not start: " + s.daemon->NewestLog();
    s.endpoint.source = "127.0.0.2";
    s.token = Login(s.endpoint, "benchuser", "bench-pw");
    if (s.token.empty()) return "login failed";
    // The port is chosen here, before lighttpd binds it, and the same number goes into the
    // configuration, the probe below and BM_EmptyFile_Lighttpd.
    s.lighttpd_port = rez_test::FreeLoopbackPort();
    rez_test::WriteWholeFile("/tmp/bench/lighttpd.conf",
                             "server.document-root = \"/tmp/bench/www\"\nserver.bind = \"127.0.0.1\"\n"
                             "server.port = " + std::to_string(s.lighttpd_port) +
                                 "\nserver.username = \"nobody\"\nserver.groupname = \"nogroup\"\n"
                                 "server.max-connections = 1024\n");
    const int lighttpd_log = ::open("/tmp/bench/lighttpd.log", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    // With -D lighttpd stays in the foreground, so the pid kept here is the server itself and the
    // SIGTERM at the end of main reaches it.
    s.lighttpd = rez_test::StartChild({"/usr/sbin/lighttpd", "-D", "-f", "/tmp/bench/lighttpd.conf"}, lighttpd_log);
    Endpoint probe;
    probe.address = "127.0.0.1";
    probe.port = s.lighttpd_port;
    // Declared outside the loop so that the final message can quote the last answer received,
    // together with the server's log.
    Answer last;
    // The pauses alone add up to 200 * 10 ms = 2 seconds before this gives up; the time taken by
    // each attempt comes on top.
    for (int attempt = 0; attempt < 200; ++attempt) {
        last = Exchange(probe, "GET /empty HTTP/1.0\r\n\r\n", 1000, AfterSending::KeepOpen);
        if (last.status == 200) return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // lighttpd gives no readiness signal
    }
    return "lighttpd did not answer: " + last.raw + rez_test::ReadWholeFile("/tmp/bench/lighttpd.log");
}

}  // namespace

int main(int argc, char** argv) {
    // Without the needed rights the program says so and returns 0, so a caller that goes by the
    // exit status sees no failure. A failed Prepare returns 1.
    if (!CanBuildPrivateHost()) {
        std::fprintf(stderr, "drunamd_bench needs root: it builds a private host\n");
        return 0;
    }
    Setup s;
    setup = &s;
    if (std::string error = Prepare(s); !error.empty()) {
        std::fprintf(stderr, "drunamd_bench: %s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The test matters because kill with a pid of -1 would signal every process this one is
    // allowed to signal.
    if (s.lighttpd > 0) {
        ::kill(s.lighttpd, SIGTERM);
        rez_test::WaitChild(s.lighttpd, std::chrono::seconds(10));
    }
    s.daemon->Stop();
    return 0;
}
