// The shell's throughput: 10,000 one-line script units piped through "rez -sh"
// (joined to a test application), against the same lines piped into node's REPL
// ("node -i"). Both from spawn to exit, in lines per second.
#include <benchmark/benchmark.h>

#include <string>

#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

constexpr int kLines = 10000;

std::string Units() {
    std::string lines;
    for (int index = 0; index < kLines; ++index)
        lines += "var v" + std::to_string(index % 100) + " = " + std::to_string(index) + " * 2;\n";
    return lines;
}

void Pipe(benchmark::State& state, const std::vector<std::string>& argv, const std::string& input) {
    rez_test::TempDir directory;
    rez_test::ChildOptions options;
    options.input_path = directory.File("input");
    options.output_path = "/dev/null";
    options.timeout_ms = 600000;
    rez_test::WriteWholeFile(options.input_path, input);
    for (auto _ : state) {
        const rez_test::ChildResult outcome = rez_test::RunChild(argv, options);
        if (outcome.exit_status != 0) {
            state.SkipWithError(("the program failed: " + outcome.err).c_str());
            break;
        }
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(static_cast<double>(kLines), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RezShellUnits(benchmark::State& state) { Pipe(state, {REZ_BINARY, "-sh"}, "nj T\n" + Units() + "exit\n"); }
BENCHMARK(BM_RezShellUnits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_NodeReplUnits(benchmark::State& state) { Pipe(state, {"node", "-i"}, Units()); }
BENCHMARK(BM_NodeReplUnits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
