// 10^6 log lines from four threads into one file through DERULogging, against
// the same lines formatted and written by four threads under one plain mutex
// (the floor: what any locked file logger pays).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "admin/platform/host/deru_logging.h"
#include "admin/platform/host/log_line_format.h"
#include "runtime/text/sstring.h"

namespace {

constexpr int kThreads = 4;
// Four threads times 250000 gives the 10^6 lines of one iteration.
constexpr int kLinesPerThread = 250000;

// An unset or empty TMPDIR falls back to /tmp. mkstemp replaces the X's inside the string itself,
// so the returned pattern is the real name, and the file already exists when the benchmarks open
// it by that name.
std::string TempLogPath() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/rezlogbench-XXXXXX";
    int fd = ::mkstemp(pattern.data());
    if (fd >= 0) ::close(fd);
    return pattern;
}

void BM_DeruLoggingFourThreadsToFile(benchmark::State& state) {
    // The size limit handed to CreateLogOutput, 0 or 512 from the Arg calls below.
    const unsigned long max_kib = static_cast<unsigned long>(state.range(0));
    const std::string path = TempLogPath();
    const sstring message("component message of a typical length, 42 characters");
    for (auto _ : state) {
        // A new logger per iteration, so creating, configuring and destroying it are timed with
        // the lines.
        DERULogging log;
        if (!log.CreateLogOutput(0, DERULogging::LOG_OUT_FILE, sstring(path.c_str()), false, max_kib)) {
            state.SkipWithError("cannot create the log file");
            break;
        }
        (void)log.ConfigLogOutput(0, true, false, false, false, 10);
        // One type per thread, all tied to output 0, so the four threads compete for the same
        // file.
        for (unsigned long type = 0; type < kThreads; ++type) {
            (void)log.AddLogType(type, "Gen", true);
            (void)log.AssociateLogType(0, type);
        }
        log.Enable(true);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&log, t] {
                // Each thread logs a string of its own, so the threads do not share one string
                // object.
                const sstring own("component message of a typical length, 42 characters");
                for (int i = 0; i < kLinesPerThread; ++i) log.WriteLog(static_cast<unsigned long>(t), own);
            });
        }
        // The threads hold a reference to log, so they must end before it goes out of scope.
        for (auto& thread : threads) thread.join();
    }
    benchmark::DoNotOptimize(message.getLength());
    state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
    ::unlink(path.c_str());
}
BENCHMARK(BM_DeruLoggingFourThreadsToFile)->Arg(0)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FloorMutexWriteFourThreads(benchmark::State& state) {
    const std::string path = TempLogPath();
    for (auto _ : state) {
        // O_TRUNC starts each iteration with an empty file; O_CREAT is not needed because
        // TempLogPath has made it.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::mutex mutex;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kLinesPerThread; ++i) {
                    // Clock, local time and formatting run outside the lock, in parallel.
                    // localtime_r fills the thread's own struct, where localtime would share one.
                    std::time_t now = std::time(nullptr);
                    std::tm local{};
                    localtime_r(&now, &local);
                    std::string line = FormatLogLine({true, false, true}, "Gen", 14, local,
                                                     "component message of a typical length, 42 characters");
                    // Held for the write alone and released at the end of the turn, so lines go
                    // out one at a time.
                    std::lock_guard lock(mutex);
                    if (::write(fd, line.data(), line.size()) < 0) break;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        ::close(fd);
    }
    // Same item count as the logger's benchmark, so lines per second compare directly.
    state.SetItemsProcessed(state.iterations() * kThreads * kLinesPerThread);
    ::unlink(path.c_str());
}
BENCHMARK(BM_FloorMutexWriteFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
