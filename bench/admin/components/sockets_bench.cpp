// Sockets and timers against their peers, in the same run:
// - 50 MB of 80-byte lines streamed by socat into a Socket script counting in
//   onReceive, into Node (net + readline), and into `wc -l` (the floor);
// - 200 repeating 10 ms timers for 10 s: Timer scripts against setInterval,
//   firings, deviation from the period and CPU time;
// - accepts per second of an echo server on the socket library against socat
//   (one process per connection) and plain POSIX calls (the floor).
// Every program times its own work and prints "milliseconds count ..."; the
// benchmark reports that time and the counts as counters.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/components/socklib/sock.h"
#include "netns/peer_process.h"
#include "netns/private_network.h"
#include "process/child_run.h"
#include "process/loopback_port.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "rezrun/script_package_run.h"

namespace {

// The newline is included, so 50,000,000 bytes hold exactly 625,000 lines.
constexpr int kLineBytes = 80;
constexpr std::size_t kStreamBytes = 50u * 1000 * 1000;
constexpr int kTimers = 200;
constexpr int kPeriodMs = 10;
constexpr int kTimerRunMs = 10000;
constexpr int kConnections = 3000;

struct Scratch {
    Scratch() {
        std::string lines;
        lines.reserve(kStreamBytes);
        // Adds a line only while a whole one still fits, so the stream never ends in a partial
        // line.
        for (int index = 0; lines.size() + kLineBytes <= kStreamBytes; ++index) {
            std::string line = "line " + std::to_string(index) + " ";
            line.resize(kLineBytes - 1, 'x');
            lines += line + "\n";
        }
        line_count = static_cast<long>(lines.size() / kLineBytes);
        stream = directory.File("lines.txt");
        rez_test::WriteWholeFile(stream, lines);
    }
    rez_test::TempDir directory;
    std::string stream;
    long line_count = 0;
};

Scratch& Shared() {
    static Scratch scratch;
    return scratch;
}

rez_test::ScriptPackageRun& Rez() {
    // One run object with all three plug-ins serves every rez script in this program.
    static rez_test::ScriptPackageRun run({SOCKETS_PLUGIN, TIMER_PLUGIN, BASICS_PLUGIN});
    return run;
}

double ChildCpuSeconds() {
    rusage usage{};
    // Counts only children that have ended and been waited for. The socat line server is still
    // running while Report takes its differences, so its CPU time is not charged to the program
    // under test.
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs one program per iteration; its output is "milliseconds n1 n2 ...", the
// numbers named by counters (averaged over the iterations).
void Report(benchmark::State& state, const std::function<rez_test::ChildResult()>& run,
            const std::vector<std::string>& counters) {
    std::vector<double> sums(counters.size(), 0.0);
    double cpu = 0.0;
    int runs = 0;
    for (auto _ : state) {
        const double cpu_before = ChildCpuSeconds();
        const rez_test::ChildResult result = run();
        cpu += ChildCpuSeconds() - cpu_before;
        std::istringstream fields(result.out);
        double milliseconds = 0.0;
        // Only the leading milliseconds are required; a program that fails or prints no number
        // ends the benchmark.
        if (result.exit_status != 0 || !(fields >> milliseconds)) {
            state.SkipWithError(("failed: " + result.out + result.err).c_str());
            return;
        }
        // The fields are read in the order of the counter names. A missing field adds 0, because a
        // failed extraction leaves the value at zero.
        for (double& sum : sums) {
            double value = 0.0;
            fields >> value;
            sum += value;
        }
        state.SetIterationTime(milliseconds / 1000.0);
        ++runs;
    }
    // Without a completed run there is nothing to average, and the divisions below would be by
    // zero.
    if (runs == 0) return;
    for (std::size_t index = 0; index < counters.size(); ++index)
        state.counters[counters[index]] = sums[index] / runs;
    state.counters["cpu_s"] = cpu / runs;
}

// Puts the Console include in front, since the scripts print their result through it, and allows
// each run ten minutes.
rez_test::ChildResult RunRezScript(const std::string& script) {
    return Rez().Run("var Console = include('Console');\n" + script, 600000);
}

rez_test::ChildResult RunNode(const std::string& script) {
    rez_test::ChildOptions options;
    options.timeout_ms = 600000;
    return rez_test::RunChild({"node", "-e", script}, options);
}

// socat serves the line file to every connection on the port.
struct LineServer {
    LineServer() : port(rez_test::FreeLoopbackPort()) {
        // With -U data flows only from the file to the connection. fork gives every connection a
        // process that opens the file anew, so each iteration receives the complete stream.
        socat = rez_test::PeerProcess({"socat", "-U", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                                       "OPEN:" + Shared().stream + ",rdonly"});
        // Waiting for the listener prevents the first program from connecting before socat has
        // bound its port.
        ready = socat.started() && rez_test::WaitForListener("127.0.0.1", port);
    }
    int port;
    rez_test::PeerProcess socat;
    bool ready = false;
};

void LineRate(benchmark::State& state, const std::function<rez_test::ChildResult(int)>& run) {
    // Makes sure the line file exists before the server that opens it is started.
    Shared();
    LineServer server;
    if (!server.ready) {
        state.SkipWithError("socat does not listen");
        return;
    }
    Report(state, [&] { return run(server.port); }, {"lines"});
    // The rate assumes that all 625,000 lines arrived in each iteration; the "lines" counter shows
    // how many the program really received, so a shortfall is visible there.
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(Shared().line_count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_LinesIntoSocketScript(benchmark::State& state) {
    LineRate(state, [](int port) {
        // The clock starts before connect, so connecting is part of the result. The script
        // dispatches events until socat closes the connection at the end of the file, which sets
        // ended and leaves the loop.
        return RunRezScript("var Socket = include('Socket');\n"
                            "var s = new Socket(), lines = 0, ended = false;\n"
                            "s.onReceive(function (socket, line) { lines++; });\n"
                            "s.onDisconnect(function () { ended = true; });\n"
                            "var start = Date.now();\n"
                            "s.connect('127.0.0.1:" + std::to_string(port) + "');\n"
                            "while (!ended) CurrentWorkspace.dispatchOneEvent();\n"
                            "Console.print((Date.now() - start) + ' ' + lines);\n");
    });
}

void BM_LinesIntoNodeReadline(benchmark::State& state) {
    LineRate(state, [](int port) {
        // Does the same as the rez script: the clock runs from before the connect until readline
        // closes at the end of the stream.
        return RunNode("const net = require('net'), readline = require('readline');\n"
                       "let lines = 0; const start = Date.now();\n"
                       "const s = net.connect(" + std::to_string(port) + ", '127.0.0.1');\n"
                       "const rl = readline.createInterface({input: s});\n"
                       "rl.on('line', () => lines++);\n"
                       "rl.on('close', () => process.stdout.write((Date.now() - start) + ' ' + lines));\n");
    });
}

void BM_LinesIntoWcFloor(benchmark::State& state) {
    LineRate(state, [](int port) {
        // The shell takes nanosecond times around the pipeline and divides by 1,000,000. Unlike
        // the two scripts, this one also times the start of its own client, socat, and of wc.
        return rez_test::RunChild({"sh", "-c",
                                   "s=$(date +%s%N); n=$(socat -u TCP:127.0.0.1:" + std::to_string(port) +
                                       " - | wc -l); e=$(date +%s%N); echo $(((e - s) / 1000000)) $n"},
                                  rez_test::ChildOptions{.timeout_ms = 600000});
    });
}

// Each script prints "milliseconds firings mean-deviation-ms worst-deviation-ms".
const std::string kTimerStats =
    "var firings = 0, deviation = 0, worst = 0, last = [];\n"
    "function tick(i) { var now = Date.now();\n"
    "  if (last[i] !== undefined) { var d = Math.abs(now - last[i] - PERIOD); deviation += d;\n"
    "    if (d > worst) worst = d; firings++; }\n"
    "  last[i] = now; }\n"
    "function stats(start) { return (Date.now() - start) + ' ' + firings + ' ' + (deviation / firings).toFixed(3) + ' ' + "
    "worst; }\n";

// Puts the constants in front of the shared functions, so both runtimes use the same tick and
// stats code. The first tick of a timer only records its time; later ones measure the gap, so
// ticks at 1000 and 1013 deviate by 3 ms from the period of 10. Timers that keep time would give
// close to 200,000 firings: 200 timers with 1,000 periods each.
std::string TimerHeader() {
    return "var TIMERS = " + std::to_string(kTimers) + ", PERIOD = " + std::to_string(kPeriodMs) +
           ", RUN = " + std::to_string(kTimerRunMs) + ";\n" + kTimerStats;
}

// Has to keep the order in which stats() prints its fields after the milliseconds.
const std::vector<std::string> kTimerCounters = {"firings", "mean_dev_ms", "worst_dev_ms"};

void BM_TimersInScript(benchmark::State& state) {
    Report(state, [] {
        // Each timer carries its index to the callback, which tick() uses to find that timer's
        // previous firing. A single ONCE timer ends the run after 10 seconds, and the result is
        // computed before the timers are stopped, so stopping them does not count.
        return RunRezScript("var Timer = include('Timer');\n" + TimerHeader() +
                            "var timers = [], start = Date.now(), done = false;\n"
                            "for (var i = 0; i < TIMERS; i++) {\n"
                            "  var t = new Timer('REPEAT', PERIOD, 'tick', i);\n"
                            "  t.listen('tick', function (timer, i) { tick(i); });\n"
                            "  timers.push(t); }\n"
                            "var end = new Timer('ONCE', RUN, 'end');\n"
                            "end.listen('end', function () { done = true; });\n"
                            "while (!done) CurrentWorkspace.dispatchOneEvent();\n"
                            "var result = stats(start);\n"
                            "for (var i = 0; i < TIMERS; i++) timers[i].stop();\n"
                            "Console.print(result);\n");
    }, kTimerCounters);
}

void BM_TimersInNodeSetInterval(benchmark::State& state) {
    Report(state, [] {
        // As above, the result is taken first. Clearing the intervals is also what lets node exit,
        // because active ones keep its event loop alive.
        return RunNode(TimerHeader() +
                       "const timers = [], start = Date.now();\n"
                       "for (let i = 0; i < TIMERS; i++) timers.push(setInterval(() => tick(i), PERIOD));\n"
                       "setTimeout(() => { const result = stats(start); timers.forEach(clearInterval);\n"
                       "  process.stdout.write(result); }, RUN);\n");
    }, kTimerCounters);
}

// Accepts, echoes one message, waits for the client's close; until stopped.
using EchoServe = std::function<void(int port, std::atomic<bool>& stop, std::atomic<bool>& listening)>;

// Serves one connection at a time on the calling thread. If setting up fails it returns with
// listening still false, and the waiting caller gives up after its 10 seconds.
void SocklibEcho(int port, std::atomic<bool>& stop, std::atomic<bool>& listening) {
    SOCK* listener = sockCreate(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int one = 1;
    (void)sockSetOpt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // In this library 0 means failure for bind and listen, the reverse of the POSIX calls in
    // PosixEcho.
    if (listener == nullptr || sockBind(listener, &address) == 0 || sockListen(listener, 128) == 0) return;
    listening.store(true);
    while (!stop.load()) {
        sockaddr_in peer{};
        SOCK* connection = sockAccept(listener, &peer);
        // A failed accept is no reason to end; the loop looks at stop and tries again.
        if (connection == nullptr) continue;
        char buffer[256];
        // Echoes each piece as it arrives and ends when the client closes or resets, which makes
        // sockRecv return 0 or less.
        for (int count; (count = sockRecv(connection, buffer, sizeof(buffer), 0)) > 0;)
            (void)sockSend(connection, buffer, count, 0);
        sockDisconnect(connection);
        sockDestroy(connection);
    }
    sockDestroy(listener);
}

// The same server on plain system calls, with the same backlog and buffer size, so the difference
// between the two results is the cost of the library.
void PosixEcho(int port, std::atomic<bool>& stop, std::atomic<bool>& listening) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const int one = 1;
    (void)setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 128) != 0)
        return;
    listening.store(true);
    while (!stop.load()) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        char buffer[256];
        // The client closes with a reset, and a send on such a connection would raise SIGPIPE and
        // end the whole benchmark; MSG_NOSIGNAL turns that into an error return.
        for (ssize_t count; (count = recv(connection, buffer, sizeof(buffer), 0)) > 0;)
            (void)send(connection, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL);
        close(connection);
    }
    close(listener);
}

// One client connection: connect, send, read the echo, close with a reset so
// thousands of runs leave no TIME_WAIT behind. True when the echo came back.
bool EchoOnce(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool echoed = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        // sizeof counts the terminating NUL, so 16 of the 17 bytes are sent and expected back.
        const char message[] = "ping 0123456789\n";
        std::string answer;
        if (send(fd, message, sizeof(message) - 1, MSG_NOSIGNAL) == sizeof(message) - 1) {
            char buffer[64];
            // TCP may deliver the echo in pieces, so reading goes on until 16 bytes are there or
            // the server closes.
            while (answer.size() < sizeof(message) - 1) {
                const ssize_t count = recv(fd, buffer, sizeof(buffer), 0);
                if (count <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(count));
            }
        }
        // Compares the whole text, so a short, longer or altered echo counts as a failure.
        echoed = answer == message;
    }
    // Linger switched on with a time of zero is what makes close send the reset.
    const linger reset{1, 0};
    (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(fd);
    return echoed;
}

void AcceptRate(benchmark::State& state, const std::function<bool(int port)>& start_server) {
    const int port = rez_test::FreeLoopbackPort();
    // start_server must return true only when connections are accepted on the port, since the
    // timed loop connects at once.
    if (!start_server(port)) {
        state.SkipWithError("the echo server does not listen");
        return;
    }
    int failed = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        // The connections follow one another, so the rate includes the client's share of each
        // round trip. Failures add up over all iterations and do not stop the run.
        for (int index = 0; index < kConnections; ++index)
            if (!EchoOnce(port)) ++failed;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    // 3,000 connections per iteration over the measured time; failed ones are included, so read
    // the rate together with the "failed" counter.
    state.counters["accepts_per_s"] =
        benchmark::Counter(kConnections, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["failed"] = failed;
}

void InProcessAcceptRate(benchmark::State& state, const EchoServe& serve) {
    // The server thread holds references to these flags and to port, so they live in this frame,
    // which is not left before the join.
    std::atomic<bool> stop{false}, listening{false};
    int port = 0;
    std::thread server;
    AcceptRate(state, [&](int chosen) {
        port = chosen;
        server = std::thread([&] { serve(port, stop, listening); });
        // Waits until the thread has set listening, or for 10 seconds if setting up the listener
        // failed.
        return rez_test::WaitUntil([&] { return listening.load(); }, 10000);
    });
    // The order is essential: the server blocks in accept and looks at stop only after a
    // connection. Were the extra connection made before stop is set, the server could block again
    // and the join would never return.
    stop.store(true);
    if (listening.load()) (void)EchoOnce(port);  // wakes the accept
    // A std::thread that is destroyed while still joinable ends the program. When the listener
    // failed, the thread has already returned and the join is immediate.
    if (server.joinable()) server.join();
}

void BM_AcceptSocketLibraryEcho(benchmark::State& state) { InProcessAcceptRate(state, &SocklibEcho); }
void BM_AcceptPosixEchoFloor(benchmark::State& state) { InProcessAcceptRate(state, &PosixEcho); }

void BM_AcceptSocatEcho(benchmark::State& state) {
    // Declared outside the lambda so that the server outlives it and keeps running until
    // AcceptRate has finished.
    rez_test::PeerProcess socat;
    AcceptRate(state, [&](int port) {
        // The PIPE address returns what is written to it, which makes socat an echo server. The
        // backlog of 128 matches the other two servers.
        socat = rez_test::PeerProcess(
            {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=128", "PIPE"});
        return socat.started() && rez_test::WaitForListener("127.0.0.1", port);
    });
}

}  // namespace

// Manual time, since the programs measure themselves and the framework's clock would add their
// start-up.
BENCHMARK(BM_LinesIntoSocketScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LinesIntoNodeReadline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LinesIntoWcFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// One iteration is enough to collect the deviations of 200 timers, and it already takes 10
// seconds.
BENCHMARK(BM_TimersInScript)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TimersInNodeSetInterval)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AcceptSocketLibraryEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
// socat forks a process per connection: one round is enough
BENCHMARK(BM_AcceptSocatEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AcceptPosixEchoFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
