// Loading a 300-frame 320 x 240 AVI (uncompressed 24-bit frames and PCM sound,
// made by ffmpeg) into frame pictures and a WAV image, against ffmpeg decoding
// the same file to nothing (`ffmpeg -i x.avi -f null -`). Time, and resident
// memory: what the load adds to this process against ffmpeg's peak.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "admin/gui/movie/gui_movie_reader.h"
#include "movie_files.h"
#include "process/temp_dir.h"

namespace {

const std::string& MoviePath() {
    static rez_test::TempDir dir;
    static const std::string path = [] {
        const std::string made = dir.File("x.avi");
        if (!movie_files::WriteFfmpegAvi(dir.File("raw.avi"), 300, 320, 240, 25)) return std::string();
        // ffmpeg names raw frames "##dc"; the reader takes "##db".
        movie_files::WriteAll(made, movie_files::RenameVideoChunks(movie_files::ReadAll(dir.File("raw.avi"))));
        return made;
    }();
    return path;
}

long ResidentKilobytes() {
    std::ifstream status("/proc/self/statm");
    long pages = 0, resident = 0;
    status >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_LoadVideo(benchmark::State& state) {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static auto* app = new QGuiApplication(argc, argv);
    (void)app;
    if (MoviePath().empty()) {
        state.SkipWithError("ffmpeg did not make the movie");
        return;
    }
    movie_files::Bytes file = movie_files::ReadAll(MoviePath());
    long added = 0;
    unsigned frames = 0;
    for (auto _ : state) {
        const long before = ResidentKilobytes();
        unsigned char* wav = nullptr;
        unsigned wavLength = 0;
        VideoFrame* array = nullptr;
        unsigned count = 0;
        const bool ok = loadVideo(reinterpret_cast<unsigned char*>(file.data()), static_cast<unsigned>(file.size()),
                                  &wav, &wavLength, &array, &count);
        // The first load shows the growth; later ones reuse what the heap kept.
        added = std::max(added, ResidentKilobytes() - before);
        frames = 0;
        while (frames < count && array[frames].picture != nullptr) ++frames;
        freeVideoFrames(array, count);
        std::free(wav);
        if (!ok) state.SkipWithError("the movie did not load");
    }
    state.counters["frames"] = frames;
    state.counters["added_rss_kB"] = static_cast<double>(added);
}
BENCHMARK(BM_LoadVideo)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FfmpegNullDecode(benchmark::State& state) {
    if (MoviePath().empty()) {
        state.SkipWithError("ffmpeg did not make the movie");
        return;
    }
    long peak = 0;
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stderr);
            execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-i", MoviePath().c_str(), "-f", "null", "-",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        peak = usage.ru_maxrss;
    }
    state.counters["peak_rss_kB"] = static_cast<double>(peak);
}
BENCHMARK(BM_FfmpegNullDecode)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
