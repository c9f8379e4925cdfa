#pragma once
// Runs a program to completion and collects what it wrote, for tests that
// compare our results with real tools (base64, md5sum, gzip) and that drive
// the package writer.

#include <string>
#include <vector>

namespace radiz_test {

struct ProgramResult {
    int exit_status = -1;  // -1 when the program could not be started or was killed
    std::string standard_output;
    std::string standard_error;
};

// argv[0] is looked up in PATH. Standard input is /dev/null.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// A fresh private directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
std::string RandomBytes(std::size_t count, unsigned seed, unsigned alphabet_size = 256);

}  // namespace radiz_test
