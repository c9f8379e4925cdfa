// snmpwalk of a 10,000-object table through snmpd: served by the DPI test
// sub-agent through dorrik2 (SMUX), and by an AgentX sub-agent written with
// net-snmp's agent library. Runs in private network and mount namespaces
// (needs root), like the end-to-end tests. One walk per benchmark.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "child_process.h"
#include "private_network.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

using snmp::testing::ChildProcess;
using snmp::testing::run_command;
constexpr int kObjects = 10000;

struct Setup {
    rez_test::TempDir scratch;
    const std::string dir = scratch.path();
    std::unique_ptr<ChildProcess> snmpd, dorrik, dpi_subagent, agentx_subagent;

    Setup() {
        if (const std::string error = snmp::testing::enter_private_network(dir); !error.empty())
            throw std::runtime_error(error);
        rez_test::WriteWholeFile("/etc/snmpd.peers", "dorrik2 1.3.6.1.4.1.2.2.1.1.1 secretpw\n");
        rez_test::WriteWholeFile(dir + "/snmpd.conf",
                                 "agentaddress udp:127.0.0.1:1161\n"
                                 "dontLogTCPWrappersConnects yes\n"
                                 "rocommunity public 127.0.0.1\n"
                                 "smuxsocket 127.0.0.1\n"
                                 "smuxpeer 1.3.6.1.4.1.2.2.1.1.1 secretpw\n"
                                 "master agentx\n"
                                 "agentXSocket " + dir + "/agentx.socket\n");
        snmpd = std::make_unique<ChildProcess>(
            std::vector<std::string>{"snmpd", "-f", "-Lo", "-C", "-c", dir + "/snmpd.conf", "-m", ""},
            std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + dir + "/persist"});
        expect(snmpd->wait_for("NET-SNMP version"), "snmpd");
        dorrik = std::make_unique<ChildProcess>(std::vector<std::string>{DORRIK2_PATH});
        expect(dorrik->wait_for("connected to agent"), "dorrik2");
        dpi_subagent = std::make_unique<ChildProcess>(
            std::vector<std::string>{SUBAGENT_PATH, "127.0.0.1", "public", "1.3.6.1.4.1.99999.1",
                                     std::to_string(kObjects)},
            std::vector<std::string>{"SNMP_PORT=1161"});
        expect(dpi_subagent->wait_for("READY"), "DPI sub-agent");
        agentx_subagent = std::make_unique<ChildProcess>(
            std::vector<std::string>{AGENTX_PATH, dir + "/agentx.socket", std::to_string(kObjects)},
            std::vector<std::string>{"MIBS=", "MIBDIRS=/nonexistent"});
        expect(agentx_subagent->wait_for("READY"), "AgentX sub-agent");
        expect(answers("1.3.6.1.4.1.99999.1.1.1") && answers("1.3.6.1.4.1.99998.1.1.1"), "registrations");
    }
    static void expect(bool ok, const char* what) {
        if (!ok) throw std::runtime_error(std::string("could not start ") + what);
    }
    // Registrations reach the agent asynchronously: ask until it answers.
    static bool answers(const std::string& object) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const auto result = run_command({"snmpget", "-v2c", "-c", "public", "-r", "0", "-t", "1", "127.0.0.1:1161", object});
            if (result.output.find("INTEGER: 1") != std::string::npos) return true;
        }
        return false;
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

void walk(benchmark::State& state, const std::string& subtree) {
    setup();
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto result = run_command({"snmpwalk", "-v2c", "-c", "public", "-On", "-Cc", "127.0.0.1:1161", subtree},
                                        std::chrono::seconds(300));
        lines = static_cast<std::size_t>(std::count(result.output.begin(), result.output.end(), '\n'));
    }
    // One GetNext per object and one that ends the walk.
    state.counters["objects"] = static_cast<double>(lines);
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(lines + 1) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_WalkThroughDorrikDpi(benchmark::State& state) { walk(state, "1.3.6.1.4.1.99999.1.1"); }
void BM_WalkThroughAgentX(benchmark::State& state) { walk(state, "1.3.6.1.4.1.99998.1.1"); }
BENCHMARK(BM_WalkThroughDorrikDpi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkThroughAgentX)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
