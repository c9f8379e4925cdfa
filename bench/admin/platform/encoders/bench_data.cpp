#include "bench_data.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

extern char** environ;

namespace encoders_bench {

namespace {

constexpr std::size_t kSampleSize = 50u << 20;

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
    bytes.resize(kSampleSize);
    return bytes;
}

struct OwnedSample : Sample {
    OwnedSample() {
        std::string pattern = (std::filesystem::temp_directory_path() / "encoders-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory = pattern;
        data = MakeSample();
        data_path = directory + "/data";
        WriteFile(data_path, data.data(), data.size());
    }
    ~OwnedSample() {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

}  // namespace

const Sample& FiftyMegabytes() {
    static const OwnedSample sample;
    return sample;
}

void WriteFile(const std::string& path, const unsigned char* bytes, std::size_t length) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes, 1, length, file) != length) throw std::runtime_error("write " + path);
    std::fclose(file);
}

bool RunQuietly(const std::vector<std::string>& argv, const std::string& stdout_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace encoders_bench
