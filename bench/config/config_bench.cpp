// One edit of a 5,000-line chain of 21 files: conftool (open, replace Port,
// write, close) against sed -i over the same files, in one run; and open +
// write in process at 5,000 and 50,000 lines with the peak resident size.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "config/config_file.h"
#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// A main file of its own lines and 20 includes; every file holds a Port line.
std::vector<std::string> MakeChain(const rez_test::TempDir &dir, int lines) {
    // The main file is kept at index 0, where it is written last, after the includes it names.
    std::vector<std::string> paths = {dir.File("kovproxy.conf")};
    // Integer division: 5000 / 21 is 238 and 50000 / 21 is 2380, so an include has that many
    // lines.
    const int per_file = lines / 21;
    std::string main_file = "Port 80\n";
    for (int file = 1; file <= 20; ++file) {
        const std::string path = dir.File("inc" + std::to_string(file) + ".conf");
        main_file += "ConfigFile " + path + "\n";
        std::string body = "Port 80\n";
        // Starts at 1 because the Port line above is the first: 1 + 237 lines make 238.
        for (int line = 1; line < per_file; ++line)
            body += "Pass /path" + std::to_string(line) + "/* /docs/" + std::to_string(file) + "/*\n";
        rez_test::WriteWholeFile(path, body);
        paths.push_back(path);
    }
    while (static_cast<int>(main_file.size()) / 20 < per_file) main_file += "Map /m/* /n/*\n";
    // The main file is padded by size, not by counting lines. The loop above takes 20 bytes as a
    // line, so with per_file 238 it stops once the text reaches 238 * 20 = 4760 bytes, the
    // ConfigFile lines included.
    rez_test::WriteWholeFile(paths[0], main_file);
    return paths;
}

void BM_ConftoolReplacePort(benchmark::State &state) {
    rez_test::TempDir dir;
    MakeChain(dir, 5000);
    const std::string script = dir.File("script");
    // Commands stand one to a line with tabs between their fields. The replacement ends in a
    // backslash and an n, not a real newline, which would split the command in two.
    rez_test::WriteWholeFile(script, "open\t" + dir.File("kovproxy.conf") +
                                         "\nreplace\tport\t1\tPort 8080\\n\nwrite\nclose\n");
    rez_test::ChildOptions options;
    options.input_path = script;
    for (auto _ : state) {
        // The time includes starting the process, as it does for sed below, so the two can be
        // compared.
        const auto result = rez_test::RunChild({CONFTOOL}, options);
        if (result.exit_status != 0) state.SkipWithError("conftool failed");
    }
}
BENCHMARK(BM_ConftoolReplacePort)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_SedReplacePort(benchmark::State &state) {
    rez_test::TempDir dir;
    std::vector<std::string> argv = {"sed", "-i", "s/^Port .*/Port 8080/"};
    // The chain is made before the timed loop. The pattern accepts whatever port is there, so it
    // still matches after the first iteration has put 8080 in.
    for (const std::string &path : MakeChain(dir, 5000)) argv.push_back(path);
    for (auto _ : state) {
        const auto result = rez_test::RunChild(argv);
        if (result.exit_status != 0) state.SkipWithError("sed failed");
    }
}
BENCHMARK(BM_SedReplacePort)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_OpenWrite(benchmark::State &state) {
    rez_test::TempDir dir;
    MakeChain(dir, static_cast<int>(state.range(0)));
    const std::string main_path = dir.File("kovproxy.conf");
    for (auto _ : state) {
        // The null test comes first, so a failed open never reaches the close. No child is started
        // here, so the time is that of the library alone.
        ConfigFile *config = HTTPDConfigOpen(main_path.c_str());
        if (config == nullptr || HTTPDConfigClose(config, 1) != 0) state.SkipWithError("open or write failed");
    }
    // ru_maxrss is the highest value in the life of the process, in kilobytes on Linux, and it
    // never falls. It also takes in benchmarks that ran earlier in the same process.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_kb"] = static_cast<double>(usage.ru_maxrss);
}
// The smaller size has to run first: after 50,000 lines the peak would hide what 5,000 need.
BENCHMARK(BM_OpenWrite)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
