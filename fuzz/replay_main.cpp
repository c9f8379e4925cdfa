// The replay program of a fuzz target in the normal build: the target's function
// over every file of the folders (or the files) named, so that a target that no
// longer compiles, or an input that once failed, fails the test run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER-OR-FILE...\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int index = 1; index < argc; ++index) {
        std::error_code error;
        if (std::filesystem::is_directory(argv[index], error)) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[index], error))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(argv[index], error)) {
            inputs.emplace_back(argv[index]);
        } else {
            std::fprintf(stderr, "%s: no such folder or file: %s\n", argv[0], argv[index]);
            return 2;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "%s: no inputs to replay\n", argv[0]);
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    for (const std::filesystem::path& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        // Exactly the input's size, as the fuzzer gives it.
        const std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The name first: a failing input is the last one named.
        std::fprintf(stderr, "%s\n", input.filename().c_str());
        static std::uint8_t none = 0;
        (void)LLVMFuzzerTestOneInput(data.empty() ? &none : data.data(), data.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return 0;
}
