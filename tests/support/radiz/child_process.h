#pragma once
// Runs a program to completion and collects what it wrote, for tests that
// compare our results with real tools (base64, md5sum, gzip) and that drive
// the package writer.

#include <cstddef>
#include <string>
#include <vector>

#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace radiz_test {

struct ProgramResult {
    int exit_status = -1;  // -1 when the program could not be started or was killed
    std::string standard_output;
    std::string standard_error;
};

// argv[0] is looked up in PATH. Standard input is /dev/null; a program that has
// not ended within a minute is killed.
ProgramResult RunProgram(const std::vector<std::string>& argv);

using rez_test::ReadWholeFile;
using rez_test::TempDir;
using rez_test::WriteWholeFile;

std::string RandomBytes(std::size_t count, unsigned seed, unsigned alphabet_size = 256);

}  // namespace radiz_test
