/*
 * Generates the shared sample on first request and runs external tools under a time limit.
 * FiftyMegabytes keeps one static object, so the in-process loops read from memory the same bytes
 * that the tools read from the file at data_path. RunQuietly reduces a child's run to one bool.
 */
#include "bench_data.h"

#include <random>

#include "process/child_run.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace encoders_bench {

namespace {

constexpr std::size_t kSampleSize = 50u << 20;
// a real tool on 50 MB takes seconds; this only guards against a hang
constexpr int kToolTimeoutMs = 600000;

// The fixed seed makes each run work on the same bytes. Of 100 draws, 0-79 give a word and a
// space, 80-94 a number, 95-99 sixteen random bytes.
std::vector<unsigned char> MakeSample() {
    static const char* const kWords[] = {"cache", "proxy", "request", "header", "<td>", "</tr>", "server",
                                         "config", "the", "and", "of", "=", "\"", "\n", "  ", "GET /index.html"};
    std::mt19937 generator(2026);
    std::vector<unsigned char> bytes;
    bytes.reserve(kSampleSize);
    while (bytes.size() < kSampleSize) {
        const unsigned choice = generator() % 100;
        if (choice < 80) {
            const std::string word = kWords[generator() % (sizeof kWords / sizeof *kWords)];
            bytes.insert(bytes.end(), word.begin(), word.end());
            bytes.push_back(' ');
        } else if (choice < 95) {
            const std::string number = std::to_string(generator() % 100000);
            bytes.insert(bytes.end(), number.begin(), number.end());
        } else {
            for (int i = 0; i < 16; ++i) bytes.push_back(static_cast<unsigned char>(generator()));
        }
    }
    // The last piece can overshoot by up to 15 bytes, so the tail is cut to the exact size.
    bytes.resize(kSampleSize);
    return bytes;
}

struct OwnedSample : Sample {
    OwnedSample() {
        // scratch is a member, so it exists before this body runs.
        directory = scratch.path();
        data = MakeSample();
        data_path = directory + "/data";
        rez_test::WriteWholeFile(data_path, std::string(data.begin(), data.end()));
    }
    rez_test::TempDir scratch;
};

}  // namespace

const Sample& FiftyMegabytes() {
    static const OwnedSample sample;
    return sample;
}

bool RunQuietly(const std::vector<std::string>& argv, const std::string& stdout_path) {
    rez_test::ChildOptions options;
    options.output_path = stdout_path;
    options.timeout_ms = kToolTimeoutMs;
    return rez_test::RunChild(argv, options).exit_status == 0;
}

}  // namespace encoders_bench
