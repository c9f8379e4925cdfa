// Authorisations per second through the proxy: proxyhost with libvorvane and
// aclplugin.so, the plug-in's own acld, the benchmarks' slapd and an nginx origin, driven
// by wrk with Proxy-Authorization rotating over 1,000 users; beside it the same
// credentials through the proxy's basic_ldap_auth helper (one helper process per
// concurrent client, as the proxy runs them), on the same slapd in the same run.
// Runs as root: the plug-in's fixed paths live in a private mount namespace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "bench_directory.h"
#include "pac_conf_text.h"
#include "peers/announcing_process.h"
#include "peers/daemons.h"
#include "plugin_tree.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

extern char** environ;

using namespace acl_bench;
using namespace acl_test;
using namespace rez_test;

namespace {

// Length of a wrk run and of a helper measurement alike, so both sides are sampled over the same
// time.
constexpr int kSeconds = 5;

std::string base64(const std::string& text) {
    // Four characters for every started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends. "user0007:pw-user0007" has 20 bytes, so 7 groups, 28 characters and
    // a buffer of 29; the resize below drops the NUL again.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// The proxy with the plug-in, started once per cache setting.
class Proxy {
public:
    // The order matters: slapd and the origin come first because their ports go into the
    // configuration and the wrk script, and the host comes last because its server-init step needs
    // the plug-in's files in place.
    explicit Proxy(bool warm) {
        SlapdServer& slapd = directory();
        origin_ = std::make_unique<peers::NginxOrigin>(dir_.path(), dir_.path(), "127.0.0.1");
        WriteWholeFile(dir_.File("index.html"), "ok");
        const int port = FreeLoopbackPort();
        AcldSettings settings;
        settings.cred_cache = warm;
        std::string pac = acld_pac_conf(port, slapd, settings);
        if (warm) {
            // Room for every user: the benchmark's cache is warm only when nothing is evicted.
            pac = std::regex_replace(pac, std::regex("cred_cache_min_size:100\ncred_cache_max_size:100"),
                                     "cred_cache_min_size:1500\ncred_cache_max_size:3000");
        }
        // pac.conf and paccp.conf carry the same port, one for the daemon to listen on and the
        // other for its client to connect to.
        tree_ = std::make_unique<PluginTree>(std::map<std::string, std::string>{
            {"pac.conf", pac},
            {"pacpolicy.conf", ""},
            {"paccp.conf", "[PAC_MAN_SERVER]\nhostname:127.0.0.1\nport:" + std::to_string(port) + "\n"}});
        WriteWholeFile(tree_->creds_dir() + "/pac_ldap.cred", std::string(kAdminPassword) + "\n");
        const std::string plugin = ACLPLUGIN_PATH;
        // The host picks its own port and announces it in host.txt after the given prefix. Its 48
        // threads outnumber the 32 connections of the largest run, so they do not cap the
        // concurrency.
        host_ = std::make_unique<peers::AnnouncingProcess>(
            std::vector<std::string>{PROXYHOST_BINARY, "--listen", "127.0.0.1:0", "--threads", "48", "--library",
                                     VORVANE_LIBRARY, "--step", "server-init -> " + plugin + ":paczal_auth_init",
                                     "--step", "authorization -> " + plugin + ":paczal_auth_policy", "--step",
                                     "server-term -> " + plugin + ":paczal_shutdown"},
            dir_.File("host.txt"), "listening 127.0.0.1:");
        WriteWholeFile(dir_.File("wrk.lua"), wrk_script());
    }
    ~Proxy() {
        // The host goes first, since its shutdown step still runs plug-in code that belongs with
        // the tree. origin_ and then dir_ follow by reverse declaration order.
        host_.reset();
        tree_.reset();
    }
    // A port of 0 is taken to mean that the host never announced itself.
    bool ok() const { return host_->port() != 0; }

    struct Run {
        double rate = 0;
        double p50_ms = 0;
        double p99_ms = 0;
        bool ok = false;
    };
    // Runs wrk once against the proxy and reads the figures from its printed report. wrk wants at
    // least one connection per thread, hence the minimum: 1 connection gets 1 thread, 32 get 4.
    // The child may take 65 seconds for a 5-second run before it times out.
    Run wrk(int connections) const {
        ChildOptions options;
        options.timeout_ms = (kSeconds + 60) * 1000;
        const ChildResult result = RunChild(
            {"wrk", "-t", std::to_string(std::min(connections, 4)), "-c", std::to_string(connections), "-d",
             std::to_string(kSeconds) + "s", "--latency", "-s", dir_.File("wrk.lua"),
             "http://127.0.0.1:" + std::to_string(host_->port()) + "/"},
            options);
        Run run;
        std::smatch match;
        if (std::regex_search(result.out, match, std::regex("Requests/sec:\\s+([0-9.]+)"))) run.rate = std::stod(match[1]);
        run.p50_ms = percentile(result.out, "50%");
        run.p99_ms = percentile(result.out, "99%");
        // wrk prints its "Non-2xx" line only when such answers occurred, so a refused user shows
        // up here; the rate test catches a run that gave no report.
        run.ok = run.rate > 0 && result.out.find("Non-2xx") == std::string::npos;
        return run;
    }

private:
    std::string wrk_script() const {
        std::string script = "local credentials = {";
        for (int i = 0; i < kUsers; ++i)
            script += "\"Basic " + base64(user_name(i) + ":" + user_password(i)) + "\",";
        // Lua tables count from 1, and next % 1000 + 1 stays within 1 to 1000: 999 leads to 1000,
        // and 1000 leads back to 1. The request names the origin by absolute URL, as a client
        // speaking to a proxy does.
        script += "}\nlocal next = math.random(1, " + std::to_string(kUsers) +
                  ")\nrequest = function()\n  next = next % " + std::to_string(kUsers) +
                  " + 1\n  return wrk.format(\"GET\", \"http://127.0.0.1:" + std::to_string(origin_->port()) +
                  "/index.html\", {[\"Proxy-Authorization\"] = credentials[next]})\nend\n";
        return script;
    }
    static double percentile(const std::string& out, const std::string& label) {
        std::smatch match;
        // The leading whitespace keeps "50%" from matching the tail of a figure such as "95.50%"
        // elsewhere in the report. A label that is not found gives 0.
        if (!std::regex_search(out, match, std::regex("\\s" + label + "\\s+([0-9.]+)(us|ms|s)"))) return 0;
        const double value = std::stod(match[1]);
        // Brings wrk's units to milliseconds: 850us becomes 0.85 and 1.2s becomes 1200.
        return match[2] == "us" ? value / 1000 : match[2] == "s" ? value * 1000 : value;
    }

    TempDir dir_;
    std::unique_ptr<peers::NginxOrigin> origin_;
    std::unique_ptr<PluginTree> tree_;
    std::unique_ptr<peers::AnnouncingProcess> host_;
};

void BM_PluginAuthorisations(benchmark::State& state) {
    const bool warm = state.range(1) != 0;
    const int connections = static_cast<int>(state.range(0));
    Proxy proxy(warm);
    if (!proxy.ok()) {
        state.SkipWithError("the proxy did not start");
        return;
    }
    if (warm) proxy.wrk(8);  // fills the credential cache
    Proxy::Run run;
    // The counters come from wrk's own report, because the time taken by the framework also
    // includes starting and ending wrk.
    for (auto _ : state) run = proxy.wrk(connections);
    if (!run.ok) state.SkipWithError("wrk saw refusals or errors");
    state.counters["auth_per_s"] = run.rate;
    state.counters["p50_ms"] = run.p50_ms;
    state.counters["p99_ms"] = run.p99_ms;
}
// Three connection counts times two cache settings make six runs, each with a Proxy of its own, so
// a cold run does not inherit a filled cache.
BENCHMARK(BM_PluginAuthorisations)
    ->ArgsProduct({{1, 8, 32}, {0, 1}})
    ->ArgNames({"conc", "warm"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One helper process fed "user password" lines by one client thread.
struct Helper {
    pid_t pid = -1;
    FILE* out = nullptr;
    FILE* in = nullptr;
    // Returns whether the helper was spawned. The destructor cleans up after either result, so a
    // caller only has to drop the object.
    bool start() {
        int to_helper[2];
        int from_helper[2];
        if (::pipe2(to_helper, O_CLOEXEC) != 0 || ::pipe2(from_helper, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_helper[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from_helper[1], 1);
        const std::string uri = "ldap://127.0.0.1:" + std::to_string(directory().port());
        const char* argv[] = {"/usr/lib/squid/basic_ldap_auth", "-v", "3", "-b", acl_test::kBaseDn, "-f", "uid=%s",
                              "-H", uri.c_str(), nullptr};
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to_helper[0]);
        ::close(from_helper[1]);
        // The streams are opened even when the spawn failed, so that the destructor closes the
        // parent's pipe ends in that case too.
        out = fdopen(to_helper[1], "w");
        in = fdopen(from_helper[0], "r");
        return rc == 0;
    }
    ~Helper() {
        if (out != nullptr) std::fclose(out);
        if (in != nullptr) std::fclose(in);
        // The test matters because kill with a pid of -1 would signal every process this one may
        // signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            WaitChild(pid, std::chrono::seconds(10));
        }
    }
};

void BM_HelperAuthorisations(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    // Held by pointer because a Helper owns streams and a process; copying one while the vector
    // grows would close and kill them twice.
    std::vector<std::unique_ptr<Helper>> helpers;
    for (int i = 0; i < clients; ++i) {
        helpers.push_back(std::make_unique<Helper>());
        if (!helpers.back()->start()) {
            state.SkipWithError("basic_ldap_auth did not start");
            return;
        }
    }
    std::vector<double> latencies_ms;
    std::atomic<int> refused{0};
    double seconds = 0;
    for (auto _ : state) {
        // Each thread appends only to its own list, so the samples need no lock; refused is the
        // one value the threads write in common and is therefore atomic.
        std::vector<std::vector<double>> per_client(static_cast<std::size_t>(clients));
        const auto began = std::chrono::steady_clock::now();
        const auto end = began + std::chrono::seconds(kSeconds);
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                Helper& helper = *helpers[static_cast<std::size_t>(c)];
                char line[256];
                // Clients start at different users: with 8 of them, client 3 starts at user 375,
                // and the index wraps at 1,000. The deadline is tested before each request, so the
                // last one may finish after it.
                for (int i = c * (kUsers / clients); std::chrono::steady_clock::now() < end; ++i) {
                    const int user = i % kUsers;
                    const auto sent = std::chrono::steady_clock::now();
                    std::fprintf(helper.out, "%s %s\n", user_name(user).c_str(), user_password(user).c_str());
                    std::fflush(helper.out);
                    if (std::fgets(line, sizeof line, helper.in) == nullptr) break;
                    // A refused request is still timed; the count makes the whole benchmark fail
                    // afterwards.
                    if (std::strncmp(line, "OK", 2) != 0) ++refused;
                    per_client[static_cast<std::size_t>(c)].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
                }
            });
        for (auto& thread : threads) thread.join();
        // Measured after the joins rather than taken as 5 seconds, so requests that ran past the
        // deadline are divided by the time they really used.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        for (const auto& list : per_client) latencies_ms.insert(latencies_ms.end(), list.begin(), list.end());
    }
    if (refused != 0 || latencies_ms.empty()) state.SkipWithError("the helper refused a user");
    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto at = [&](double fraction) {
        // Picks the sample at the truncated rank: with 1,001 sorted values, 0.5 gives index 500
        // and 0.99 gives index 990. The empty case must be caught first, since size() - 1 would
        // wrap around.
        return latencies_ms.empty() ? 0 : latencies_ms[static_cast<std::size_t>(fraction * (latencies_ms.size() - 1))];
    };
    state.counters["auth_per_s"] = static_cast<double>(latencies_ms.size()) / seconds;
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}
BENCHMARK(BM_HelperAuthorisations)->Arg(1)->Arg(8)->Arg(32)->ArgName("conc")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
