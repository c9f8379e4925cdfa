#pragma once
// A temporary directory per test, and small helpers for the FileIO_ tests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWhole(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

class TempDirFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "rez-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

}  // namespace rez::files::testing
