// Authentication decisions per second for 1,000 directory users: acld with a cold and a
// warm credential cache, and the proxy's basic_ldap_auth helper fed the same lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "acl/frame.h"
#include "acld_process.h"
#include "bench_directory.h"
#include "frame_client.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "slapd_server.h"

// Handed to posix_spawn so the helper inherits this program's environment; POSIX leaves the
// declaration to the program.
extern char** environ;

using namespace acl_test;
using namespace rez_test;
using namespace acl_bench;

namespace {

struct Daemon {
    std::unique_ptr<AcldProcess> process;
    int port = 0;
};

// Starts a new acld and returns after waiting for it to bind, so callers can keep the start-up out
// of what they time. Both cache sizes, 1,500 and 3,000, exceed the 1,000 users.
Daemon start_acld() {
    SlapdServer& slapd = directory();
    Daemon daemon;
    daemon.port = FreeLoopbackPort();
    AcldFiles files;
    files.pac_conf = "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(daemon.port) +
                     "\nauthentication_sequence:primary\nauthorization_sequence:none\n"
                     "[LDAP_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(slapd.port()) +
                     "\nadmin_dn:" + kAdminDn + "\nsearch_base:" + kBaseDn + "\nsearch_key:uid\n"
                     "[CACHE]\ncred_cache_enabled:TRUE\ncred_cache_min_size:1500\ncred_cache_max_size:3000\n"
                     "cred_cache_expiration:86400\n";
    files.admin_password = kAdminPassword;
    daemon.process = std::make_unique<AcldProcess>(files);
    daemon.process->wait_for_binding(std::chrono::seconds(30));
    return daemon;
}

// Builds the request for user i: 7 gives user0007 with pw-user0007. Detail level, address and URL
// stay fixed, so requests differ only in their credentials.
std::string request_for(int i) {
    acl::AuthRequest request;
    request.detail_level = 1;
    request.user = user_name(i);
    request.password = user_password(i);
    request.ip_address = "127.0.0.1";
    request.url = "http://www.example.test/";
    return *acl::paczal_package_auth_info(request);
}

// Waits for each reply before sending the next request, so a pass measures sequential decisions. A
// missing reply counts as a refusal, and a single refusal marks the benchmark as failed.
int one_pass(FrameClient& client, benchmark::State& state) {
    int granted = 0;
    for (int i = 0; i < kUsers; ++i) {
        const auto reply = client.exchange(request_for(i));
        if (reply && reply->find("|GS:0001|") != std::string::npos) ++granted;
    }
    if (granted != kUsers) state.SkipWithError("not every user was granted");
    return granted;
}

void BM_AcldColdCache(benchmark::State& state) {
    for (auto _ : state) {
        // A new daemon per iteration is what makes the cache cold; the pauses keep its start and
        // its shutdown out of the result.
        state.PauseTiming();
        Daemon daemon = start_acld();
        FrameClient client(daemon.port);
        state.ResumeTiming();
        one_pass(client, state);
        state.PauseTiming();
        // Reset by hand while the clock is stopped; left to the destructor, the shutdown would
        // fall after ResumeTiming and be counted.
        daemon.process.reset();
        state.ResumeTiming();
    }
    // Three iterations make 3,000 items, so the reported item rate is decisions per second.
    state.SetItemsProcessed(state.iterations() * kUsers);
}
// Wall time, because acld and slapd do the work and this process's CPU time would leave it out.
BENCHMARK(BM_AcldColdCache)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AcldWarmCache(benchmark::State& state) {
    Daemon daemon = start_acld();
    FrameClient client(daemon.port);
    one_pass(client, state);  // fills the cache
    for (auto _ : state) one_pass(client, state);
    state.SetItemsProcessed(state.iterations() * kUsers);
}
BENCHMARK(BM_AcldWarmCache)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The helper reads "user password" lines and answers "OK" or "ERR" lines.
void BM_SquidBasicLdapAuth(benchmark::State& state) {
    SlapdServer& slapd = directory();
    int to_helper[2];
    int from_helper[2];
    // Close-on-exec keeps the parent's pipe ends out of the helper, which would otherwise hold its
    // own input open; the dup2 copies on 0 and 1 survive the exec.
    if (::pipe2(to_helper, O_CLOEXEC) != 0 || ::pipe2(from_helper, O_CLOEXEC) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_helper[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_helper[1], 1);
    const std::string uri = "ldap://127.0.0.1:" + std::to_string(slapd.port());
    const char* argv[] = {"/usr/lib/squid/basic_ldap_auth", "-v", "3", "-b", kBaseDn, "-f", "uid=%s", "-H",
                          uri.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    // With the child's ends closed here as well, fgets below gets end of file if the helper exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_helper[0]);
    ::close(from_helper[1]);
    if (rc != 0) {
        state.SkipWithError("basic_ldap_auth did not start");
        return;
    }
    FILE* out = fdopen(to_helper[1], "w");
    FILE* in = fdopen(from_helper[0], "r");
    char line[256];
    for (auto _ : state) {
        int granted = 0;
        for (int i = 0; i < kUsers; ++i) {
            std::fprintf(out, "%s %s\n", user_name(i).c_str(), user_password(i).c_str());
            // Without the flush the line would sit in the stdio buffer while fgets waits for its
            // answer, and neither side would move.
            std::fflush(out);
            if (std::fgets(line, sizeof line, in) == nullptr) break;
            if (std::string(line).rfind("OK", 0) == 0) ++granted;
        }
        if (granted != kUsers) state.SkipWithError("not every user was granted");
    }
    state.SetItemsProcessed(state.iterations() * kUsers);
    // Closing the helper's input first gives it end of file; the signal follows, and the wait
    // reaps it.
    std::fclose(out);
    std::fclose(in);
    ::kill(pid, SIGTERM);
    WaitChild(pid, std::chrono::seconds(10));
}
BENCHMARK(BM_SquidBasicLdapAuth)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
