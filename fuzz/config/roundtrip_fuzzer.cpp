// Open + write gives the same bytes: the input is cut at 0xFE bytes into a
// main file and up to three included files, which the main file names. Run
// from a scratch directory.

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "fuzz_scratch.h"

namespace {

std::string ReadAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every input's files are removed after it; the folder goes at the end.
std::string Directory() { return fuzz::ScratchFolder("config-fuzz"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFE && parts.size() < 4) parts.emplace_back();
        else parts.back() += static_cast<char>(data[i]);
    }
    // only the includes made here: an include named by the input could create a file
    // anywhere (directive names are read in any case)
    for (std::string &part : parts)
        for (size_t at = 0; at + 5 <= part.size(); ++at)
            if (strncasecmp(part.c_str() + at, "onfig", 5) == 0) part[at] = '0';
    const std::string main_path = Directory() + "/kovproxy.conf";
    std::vector<std::string> paths = {main_path};
    for (size_t i = 1; i < parts.size(); ++i) {
        paths.push_back(Directory() + "/inc" + std::to_string(i) + ".conf");
        parts[0] += "\nConfigFile " + paths.back() + "\n";
    }
    for (size_t i = 0; i < parts.size(); ++i) std::ofstream(paths[i], std::ios::binary) << parts[i];
    ConfigFile *config = HTTPDConfigOpen(main_path.c_str());
    if (config == nullptr) abort();
    if (HTTPDConfigClose(config, 1) != 0) abort();
    for (size_t i = 0; i < parts.size(); ++i)
        if (ReadAll(paths[i]) != parts[i]) abort();
    for (const std::string &path : paths) unlink(path.c_str());
    return 0;
}
