// Resident memory of rez while a script makes 10^6 native instances (Console)
// and drops them: the child prints a line after each 10^5, and the benchmark
// reads the child's VmRSS at each line. Flat means the collector's finalisation
// keeps up: the last rounds hold no more than the first.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Passed to both spawn calls below, so the helper commands and rez run with this process's
// environment.
extern char** environ;

namespace {

// This is also the number of lines the child must print: the readings are reported only if exactly
// this many arrive.
constexpr int kRounds = 10;
constexpr int kPerRound = 100000;

std::string MakeScratch() {
    // mkdtemp writes the final name into its argument, so this has to be a writable array and not
    // a literal. An empty result means that the folder could not be made.
    char pattern[] = "/tmp/rez_finalize_bench_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return "";
    return pattern;
}

// Runs a command found on PATH and waits for it. It is true only for a normal exit with status 0.
// No shell is involved, so the paths need no quoting.
bool Run(const std::vector<std::string>& argv) {
    // The pointers borrow the strings of argv, which outlive the call, and the list must end in a
    // null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // For a line such as "VmRSS:     5120 kB", atol starts after the six characters of the label,
    // skips the blanks and stops at the unit, giving 5120. A process without such a line, for
    // example one that has ended, gives -1.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

void BM_DroppedInstancesResidentMemory(benchmark::State& state) {
    const std::string dir = MakeScratch();
    const std::string plugins = dir + "/plugins";
    ::mkdir(plugins.c_str(), 0755);
    if (dir.empty() || !Run({"cp", BASICS_PLUGIN, plugins + "/basics.so"})) {
        state.SkipWithError("cannot prepare the package");
        return;
    }
    {
        // The stream lives in a block of its own so that the script is flushed and closed before
        // the package writer reads it.
        std::ofstream script(dir + "/loop.js");
        script << "var Console = include('Console');\n"
               << "for (var round = 0; round < " << kRounds << "; ++round) {\n"
               << "  for (var i = 0; i < " << kPerRound << "; ++i) new Console();\n"
               << "  Console.print('round\\n');\n"
               << "}\n";
    }
    if (!Run({"python3", RADIZ_WRITER, "--name", "Loop", "--out", dir + "/loop.radiz", "--script", dir + "/loop.js"})) {
        state.SkipWithError("cannot write the package");
        return;
    }
    std::vector<long> resident;
    for (auto _ : state) {
        int out[2];
        if (::pipe(out) != 0) break;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe. Its copy of the read end is closed, as
        // only this process reads.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // argv needs writable character pointers, so the values are held in local strings that
        // live past the spawn call.
        std::string binary = REZ_BINARY, path = plugins, package = dir + "/loop.radiz";
        char* argv[] = {binary.data(), const_cast<char*>("-p"), path.data(), package.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns an error number instead of setting errno, so anything but 0 is a
        // failure.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (spawned != 0) {
            ::close(out[0]);
            state.SkipWithError("cannot start rez");
            break;
        }
        resident.clear();
        // Reading ends when the last write end of the pipe closes. This process has already closed
        // its own copy; otherwise fgets would never see the end of the output. Memory is sampled
        // as each line arrives, while the child runs on, so a reading is close to the end of its
        // round but not exactly at it.
        std::FILE* lines = ::fdopen(out[0], "r");
        char line[64];
        while (std::fgets(line, sizeof line, lines) != nullptr) resident.push_back(ResidentKiB(pid));
        std::fclose(lines);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Only with one reading per round is the first the state after 10^5 instances and the last the
    // state after 10^6.
    if (resident.size() == static_cast<std::size_t>(kRounds)) {
        state.counters["rss_after_1e5_MiB"] = resident.front() / 1024.0;
        state.counters["rss_after_1e6_MiB"] = resident.back() / 1024.0;
        // Starting from 0 means that a failed reading of -1 can never become the maximum.
        long most = 0;
        for (long kib : resident) most = std::max(most, kib);
        state.counters["rss_most_MiB"] = most / 1024.0;
    } else {
        state.SkipWithError("rez did not finish its rounds");
    }
    state.SetItemsProcessed(state.iterations() * kRounds * kPerRound);
    Run({"rm", "-rf", dir});
}
// The work is done in a child process, whose processor time is not counted as this one's, so
// wall-clock time is used. One iteration already covers all ten rounds.
BENCHMARK(BM_DroppedInstancesResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
