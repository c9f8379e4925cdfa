/*
 * Starts web servers as child processes on files written into a temporary folder, then runs
 * command-line load tools against them and picks figures out of the printed text with regular
 * expressions. Each start returns a Peer that owns the pid, and a pid of -1 means nothing is
 * running. Starting does not wait for the port, so a caller polls with Listening before it applies
 * load. Wrk brackets its run with two CpuSeconds readings to charge processor time to requests.
 */
#include "web_peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>

#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/whole_file.h"
#include "rez_package/package_run.h"

namespace web_bench {

std::string ServerAddress() { return rez_test::HostNameAddress(); }

std::string OneKilobytePages(const rez_test::TempDir& directory) {
    const std::string pages = directory.File("pages");
    mkdir(pages.c_str(), 0755);
    // The tags take 6 and 7 characters, so 1011 filler characters bring the page to exactly 1024
    // bytes.
    rez_test::WriteWholeFile(pages + "/1k.html", "<html>" + std::string(1024 - 13, 'x') + "</html>");
    return pages;
}

// The child already held is stopped first, or its pid would be lost and it would run on. The
// source is left at -1 so that its destructor does not stop the child that moved here.
Peer& Peer::operator=(Peer&& other) noexcept {
    if (this != &other) {
        Stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

void Peer::Stop() {
    // Zero and negative pids address process groups or every process in kill, so they must not get
    // through. This also makes a second Stop harmless.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // A result of -1 is taken to mean that the child did not end within ten seconds. The second
    // wait collects it after the forced kill.
    if (rez_test::WaitChild(pid_, std::chrono::seconds(10)) == -1) {
        kill(pid_, SIGKILL);
        (void)rez_test::WaitChild(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
}

Peer StartRez(const rez_test::TempDir& directory, const std::string& script,
              const std::vector<std::string>& environment) {
    const std::string plugins =
        rez_test::InstallPlugins(directory, {WEBSERVER_PLUGIN, BASICS_PLUGIN, MESSAGES_PLUGIN});
    // An empty path means the set-up failed. The default Peer returned has pid -1, which callers
    // can test.
    if (plugins.empty()) return {};
    const std::string package = rez_test::WriteRadizPackage(
        RADIZ_WRITER, directory, "App",
        "var Console = include('Console');\ninclude('WebServer');\nvar Messages = include('Messages');\n" + script +
            "\nCurrentWorkspace.dispatchEvents();\n");
    if (package.empty()) return {};
    // The env program applies the NAME=value entries and then replaces itself with rez, so the pid
    // stays that of rez and the /proc readings describe the right process.
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(argv.end(), {REZ_BINARY, "-p", plugins, package});
    const int log = open(directory.File("rez.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Peer rez(rez_test::StartChild(argv, log));
    // The child has its own copy of the descriptor by now. If the open failed, log is -1 and there
    // is nothing to close.
    if (log >= 0) close(log);
    return rez;
}

Peer StartNginx(const rez_test::TempDir& directory, const std::string& servers) {
    const std::string config = directory.File("nginx.conf");
    // nginx drops root for its workers unless told to stay: the pages live in a
    // private temporary folder
    rez_test::WriteWholeFile(config, std::string(geteuid() == 0 ? "user root;\n" : "") +
                                         "worker_processes auto;\ndaemon off;\npid " + directory.File("nginx.pid") +
                                         ";\nerror_log " + directory.File("nginx-error.log") +
                                         ";\nevents { worker_connections 4096; }\nhttp {\n access_log off;\n"
                                         " keepalive_timeout 0;\n client_body_temp_path " + directory.File("body") +
                                         ";\n" + servers + "}\n");
    // With "daemon off" the started process remains the nginx master, so the Peer can stop it and
    // CpuSeconds finds the workers as its children.
    return Peer(rez_test::StartChild({"nginx", "-c", config, "-p", directory.path()}));
}

Peer StartLighttpd(const rez_test::TempDir& directory, const std::string& configuration) {
    const std::string config = directory.File("lighttpd.conf");
    rez_test::WriteWholeFile(config, "server.errorlog = \"" + directory.File("lighttpd-error.log") +
                                         "\"\nserver.pid-file = \"" + directory.File("lighttpd.pid") + "\"\n" +
                                         configuration);
    // The -D option keeps lighttpd in the foreground, so the pid held by the Peer remains the
    // server's.
    return Peer(rez_test::StartChild({"lighttpd", "-D", "-f", config}));
}

bool Listening(int port) { return rez_test::WaitForListener(ServerAddress(), port); }

namespace {

// Converts the units wrk prints: "850us" gives 0.85 and "1.20s" gives 1200, while any other unit
// is taken as milliseconds.
double Milliseconds(const std::string& value, const std::string& unit) {
    const double number = std::stod(value);
    if (unit == "us") return number / 1000;
    if (unit == "s") return number * 1000;
    return number;
}

}  // namespace

double CpuSeconds(pid_t pid) {
    const auto own = [](const std::string& id) {
        const std::string stat = rez_test::ReadWholeFile("/proc/" + id + "/stat");
        // The program name stands in parentheses and may itself contain spaces or brackets, so
        // fields are counted from the last ")". Skipping two characters lands on the state. A
        // process that is gone gives no text and counts as 0.
        const std::size_t after_name = stat.rfind(')');
        if (after_name == std::string::npos) return 0.0;
        std::istringstream fields(stat.substr(after_name + 2));
        std::string field;
        double ticks = 0;
        // state is field 3; utime, stime and the reaped children's cutime and
        // cstime (programs the server ran) are fields 14 to 17
        for (int number = 3; number <= 17 && fields >> field; ++number)
            if (number >= 14) ticks += std::stod(field);
        // The kernel counts in clock ticks: at 100 per second, 250 ticks are 2.5 seconds.
        return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    };
    double seconds = own(std::to_string(pid));
    // Lists direct children of the main thread only, so deeper descendants are counted once they
    // have been reaped up the chain.
    std::istringstream children(rez_test::ReadWholeFile("/proc/" + std::to_string(pid) + "/task/" +
                                                        std::to_string(pid) + "/children"));
    std::string child;
    while (children >> child) seconds += own(child);
    return seconds;
}

void Wrk(benchmark::State& state, const std::vector<std::string>& options, const std::string& url, pid_t server) {
    std::vector<std::string> argv = {"wrk", "--latency"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(url);
    for (auto _ : state) {
        rez_test::ChildOptions run_options;
        run_options.timeout_ms = 120000;
        // Read as close to the run as possible, since the total covers the server's whole life and
        // only the difference belongs to this load.
        const double cpu_before = server > 0 ? CpuSeconds(server) : 0;
        const auto started = std::chrono::steady_clock::now();
        const rez_test::ChildResult run = rez_test::RunChild(argv, run_options);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const double cpu = server > 0 ? CpuSeconds(server) - cpu_before : 0;
        std::smatch m;
        // This line is the sign of a completed run. Without it the benchmark is marked as failed,
        // with wrk's own output as the message.
        if (std::regex_search(run.out, m, std::regex("Requests/sec:\\s+([0-9.]+)")))
            state.counters["req_per_s"] = std::stod(m[1]);
        else
            state.SkipWithError(("wrk: " + run.out + run.err).c_str());
        if (std::regex_search(run.out, m, std::regex("50%\\s+([0-9.]+)(us|ms|s)")))
            state.counters["p50_ms"] = Milliseconds(m[1], m[2]);
        if (std::regex_search(run.out, m, std::regex("99%\\s+([0-9.]+)(us|ms|s)")))
            state.counters["p99_ms"] = Milliseconds(m[1], m[2]);
        // wrk prints the line on bad replies only when there were some, so zero is set first.
        state.counters["errors"] = 0;
        if (std::regex_search(run.out, m, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)")))
            state.counters["errors"] = std::stod(m[1]);
        if (std::regex_search(run.out, m, std::regex("Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)")))
            state.counters["socket_errors"] = std::stod(m[1]) + std::stod(m[2]) + std::stod(m[3]) + std::stod(m[4]);
        // The test for more than zero guards the division. For example, 2.5 CPU seconds over
        // 50,000 requests give 0.05 ms each, and over 10 seconds of wall time 0.25 cores.
        if (server > 0 && std::regex_search(run.out, m, std::regex("([0-9]+) requests in")) && std::stod(m[1]) > 0) {
            state.counters["server_cpu_ms_per_req"] = cpu * 1000 / std::stod(m[1]);
            state.counters["server_cores"] = cpu / wall;
        }
    }
}

double HandshakesPerSecond(int port, const std::string& page, int seconds) {
    rez_test::ChildOptions options;
    options.timeout_ms = (seconds + 60) * 1000;
    const rez_test::ChildResult run =
        rez_test::RunChild({"openssl", "s_time", "-connect", ServerAddress() + ":" + std::to_string(port), "-new",
                            "-time", std::to_string(seconds), "-www", page},
                           options);
    std::smatch m;
    // s_time also prints a count against user CPU time; asking for "real seconds" selects the
    // wall-clock line.
    if (!std::regex_search(run.out, m, std::regex("(\\d+) connections in (\\d+) real seconds"))) return 0;
    // The time is printed in whole seconds and could be 0, hence the minimum of 1. For example,
    // 1200 connections in 10 seconds give 120.
    return std::stod(m[1]) / std::max(1.0, std::stod(m[2]));
}

// Covers this one process; unlike CpuSeconds, it does not add children.
double ResidentKilobytes(pid_t pid) {
    const std::string status = rez_test::ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
    std::smatch m;
    if (std::regex_search(status, m, std::regex("VmRSS:\\s+([0-9]+) kB"))) return std::stod(m[1]);
    return 0;
}

}  // namespace web_bench
