#pragma once
// A temporary directory per test, and small helpers for the FileIO_ tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "runtime/files/file_io.h"

namespace rez::files::testing {

inline const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.c_str());
}

// UTF-16 copy of ASCII text, terminated.
inline std::vector<unsigned short> Units(const std::string& text) {
    std::vector<unsigned short> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

inline std::string Narrow(const unsigned short* units) {
    std::string text;
    for (; *units != 0; ++units) text += static_cast<char>(*units);
    return text;
}

using rez_test::ReadWholeFile;
using rez_test::WriteWholeFile;

class TempDirFixture : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

    rez_test::TempDir temp_;
    std::string dir_ = temp_.path();  // a test may swap in its canonical spelling
};

}  // namespace rez::files::testing
