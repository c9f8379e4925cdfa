// "rez -ver" from spawn to exit, against a program linked the same way that
// returns at once (the floor: loading and relocating the same image).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace {

void RunToEnd(benchmark::State& state, const char* program, std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), program);
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 1 /* O_WRONLY */, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program, &actions, nullptr, const_cast<char* const*>(arguments.data()), environ) != 0) {
            state.SkipWithError("cannot start the program");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
}

void BM_RezVersion(benchmark::State& state) { RunToEnd(state, REZ_BINARY, {"-ver"}); }
BENCHMARK(BM_RezVersion)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_FloorSameLibraries(benchmark::State& state) { RunToEnd(state, REZ_FLOOR_BINARY, {}); }
BENCHMARK(BM_FloorSameLibraries)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
