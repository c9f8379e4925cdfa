// snmpwalk of a 10,000-object table through snmpd: served by the DPI test
// sub-agent through dorrik2 (SMUX), also while a second DPI sub-agent
// registers and withdraws a subtree in a loop beside the walk, and by an
// AgentX sub-agent written with net-snmp's agent library. Runs in private
// network and mount namespaces (needs root), like the end-to-end tests. One
// walk per benchmark.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "private_network.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "snmp/dpisa/agent_connection.h"
#include "snmp/dpisa/dpi_builders.h"
#include "snmp/dpisa/dpi_codec.h"

namespace {

using snmp::testing::ChildProcess;
using snmp::testing::run_command;
// Times snmpwalk over two equally large tables that reach one snmpd by different sub-agent
// protocols. The first benchmark to run starts the daemons and sub-agents in dependency order, and
// later ones reuse them. Each walk is a child process whose output lines are counted to derive the
// request rate. One variant keeps a background thread registering subtrees during the walk and
// reports how many registrations it achieved.
constexpr int kObjects = 10000;

// Members are destroyed in reverse order, so the process handles go before the scratch directory
// that holds their configuration and socket.
struct Setup {
    rez_test::TempDir scratch;
    const std::string dir = scratch.path();
    std::unique_ptr<ChildProcess> snmpd, dorrik, dpi_subagent, agentx_subagent;

    Setup() {
        // Must come before the write under /etc below, which would otherwise land in the host's
        // own file system.
        if (const std::string error = snmp::testing::enter_private_network(dir); !error.empty())
            throw std::runtime_error(error);
        rez_test::WriteWholeFile("/etc/snmpd.peers", "dorrik2 1.3.6.1.4.1.2.2.1.1.1 secretpw\n");
        // The smuxpeer lines must carry the same identity and password as the peers file above,
        // and the port must match the one given to the clients.
        rez_test::WriteWholeFile(dir + "/snmpd.conf",
                                 "agentaddress udp:127.0.0.1:1161\n"
                                 "dontLogTCPWrappersConnects yes\n"
                                 "rocommunity public 127.0.0.1\n"
                                 "smuxsocket 127.0.0.1\n"
                                 // one line per association dorrik2 may hold
                                 + smux_peer_lines() +
                                 "master agentx\n"
                                 "agentXSocket " + dir + "/agentx.socket\n");
        // -f keeps snmpd in the foreground as a direct child, -Lo sends its log to standard output
        // where wait_for can look for the banner, and -C with -c reads only this configuration.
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
        // READY does not prove that snmpd already routes the subtree, so the first object of each
        // table is fetched before any walk is timed.
        expect(answers("1.3.6.1.4.1.99999.1.1.1") && answers("1.3.6.1.4.1.99998.1.1.1"), "registrations");
    }
    // DORRIK_PEER_LINES=1: everything on one association, as with a single peers line.
    static std::string smux_peer_lines() {
        const char* wanted = std::getenv("DORRIK_PEER_LINES");
        // Unset gives 9 lines, "3" gives three, and text that is not a number gives none.
        const int count = wanted ? std::atoi(wanted) : 9;
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "smuxpeer 1.3.6.1.4.1.2.2.1.1.1 secretpw\n";
        return lines;
    }
    static void expect(bool ok, const char* what) {
        if (!ok) throw std::runtime_error(std::string("could not start ") + what);
    }
    // Registrations reach the agent asynchronously: ask until it answers.
    static bool answers(const std::string& object) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            // Without retries a silent agent costs about one second per attempt, so 50 attempts
            // bound the wait near 50 seconds.
            const auto result = run_command({"snmpget", "-v2c", "-c", "public", "-r", "0", "-t", "1", "127.0.0.1:1161", object});
            if (result.output.find("INTEGER: 1") != std::string::npos) return true;
        }
        return false;
    }
};

Setup& setup() {
    // Built on first use and then shared. If the constructor throws, the next call tries again.
    static Setup instance;
    return instance;
}

void walk(benchmark::State& state, const std::string& subtree) {
    setup();
    std::size_t lines = 0;
    for (auto _ : state) {
        // -On prints numeric names, and -Cc turns off the check that returned names increase.
        const auto result = run_command({"snmpwalk", "-v2c", "-c", "public", "-On", "-Cc", "127.0.0.1:1161", subtree},
                                        std::chrono::seconds(300));
        lines = static_cast<std::size_t>(std::count(result.output.begin(), result.output.end(), '\n'));
    }
    // One GetNext per object and one that ends the walk.
    state.counters["objects"] = static_cast<double>(lines);
    // 10,000 lines count as 10,001 requests; over 5 seconds that is about 2,000 per second.
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(lines + 1) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// A DPI sub-agent that registers a subtree, waits for the answer and leaves
// (which withdraws it), again and again with `pause` between, until stopped.
class Registrar {
public:
    explicit Registrar(std::chrono::milliseconds pause) : port_(dpi_port()), pause_(pause), thread_([this] { loop(); }) {}
    ~Registrar() {
        // The loop tests the flag once per round, so the join waits for the current round,
        // including its pause and any wait for an answer.
        stop_ = true;
        thread_.join();
    }
    [[nodiscard]] int registrations() const { return registrations_; }

private:
    static int dpi_port() {
        ::setenv("SNMP_PORT", "1161", 1);
        // Runs in the constructor's initializer list, so a failure throws to the caller instead of
        // ending the program from inside the thread.
        const int port = snmp::dpi::qDPIport("127.0.0.1", "public", 1);
        if (port <= 0) throw std::runtime_error("no DPI port");
        return port;
    }
    void loop() {
        for (int round = 1; !stop_; ++round) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The last arc cycles through 1 to 500: round 1 gives 2, round 499 gives 500 and round
            // 500 gives 1. The subtrees lie under 99999.5, beside the walked 99999.1, so they add
            // no objects to the walk.
            const auto reg = snmp::dpi::mkDPIreg(0, -1, "1.3.6.1.4.1.99999.5." + std::to_string(round % 500 + 1) + ".", 0, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, reg->data(), reg->size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reg->size()) &&
                answered(fd))
                ++registrations_;
            ::close(fd);
            std::this_thread::sleep_for(pause_);
        }
    }
    static bool answered(int fd) {
        // TCP may split a packet across reads, so bytes are collected and decoded again until the
        // packet is complete.
        std::vector<std::uint8_t> pending;
        pollfd entry{fd, POLLIN, 0};
        // The 10 seconds apply to each wait for data, not to the whole answer.
        while (::poll(&entry, 1, 10000) == 1) {
            std::uint8_t buffer[4096];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) return false;
            pending.insert(pending.end(), buffer, buffer + got);
            const auto decoded = snmp::dpi::decode_packet(pending);
            if (decoded.status == snmp::dpi::DecodeStatus::Complete) return decoded.packet.type == snmp::dpi::kResponse;
        }
        return false;
    }
    const int port_;
    const std::chrono::milliseconds pause_;
    std::atomic<bool> stop_{false};
    std::atomic<int> registrations_{0};
    // Declared last so that the port, pause, flag and counter are initialized before the thread
    // starts using them.
    std::thread thread_;
};

void BM_WalkThroughDorrikDpi(benchmark::State& state) { walk(state, "1.3.6.1.4.1.99999.1.1"); }
void BM_WalkThroughDorrikDpiWhileRegistering(benchmark::State& state) {
    // Starts the daemons before the clock, so their startup does not lower the registration rate,
    // and before the Registrar, which asks for the DPI port.
    setup();
    const auto started = std::chrono::steady_clock::now();
    int registrations = 0;
    {
        Registrar registrar{std::chrono::milliseconds(state.range(0))};
        walk(state, "1.3.6.1.4.1.99999.1.1");
        // Read while the object still exists. The closing brace then joins the thread, and that
        // time counts in the seconds below.
        registrations = registrar.registrations();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state.counters["registrations_per_second"] = registrations / seconds;
}
void BM_WalkThroughAgentX(benchmark::State& state) { walk(state, "1.3.6.1.4.1.99998.1.1"); }
// The work happens in other processes, so rates must use wall time rather than this process's CPU
// time.
BENCHMARK(BM_WalkThroughDorrikDpi)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument: milliseconds between one sub-agent's leave and the next one's registration.
BENCHMARK(BM_WalkThroughDorrikDpiWhileRegistering)->Arg(0)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkThroughAgentX)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
