#pragma once
// The 50 MB sample the decoding benchmarks share: text-like bytes (words,
// numbers, markup) with a share of binary noise, so the Huffman packer has
// something to do, written once into a private temp directory.

#include <string>
#include <vector>

namespace encoders_bench {

struct Sample {
    std::string directory;  // private, removed at exit
    std::string data_path;  // the raw bytes
    std::vector<unsigned char> data;
};

const Sample& FiftyMegabytes();

// Runs a program with standard output into stdout_path; true when it exits 0.
bool RunQuietly(const std::vector<std::string>& argv, const std::string& stdout_path = "/dev/null");

}  // namespace encoders_bench
