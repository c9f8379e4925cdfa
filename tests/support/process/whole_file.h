#pragma once
// Whole-file reads and writes, byte for byte.

#include <string>

namespace rez_test {

// The file's bytes; empty when it is missing or cannot be read to its end,
// which tests of "nothing was written" rely on.
std::string ReadWholeFile(const std::string& path);

// Replaces the file's content; throws std::runtime_error when it cannot.
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace rez_test
