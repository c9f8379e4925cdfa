#include "stream_test_support.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rez-streams-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDirectory::~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteConverted(const std::string& path, const std::string& utf8, const char* encoding,
                    const std::string& prefix) {
    const std::string source = path + ".utf8";
    const std::string converted = path + ".converted";
    WriteBytes(source, utf8);
    const std::string command = std::string("iconv -f UTF-8 -t ") + encoding + " '" + source +
                                "' > '" + converted + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("iconv failed: " + command);
    WriteBytes(path, prefix + ReadBytes(converted));
}

std::u16string Utf16(const std::string& utf8) {
    std::u16string out(utf8.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("bad UTF-8 in a test");
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::u16string UnitsOf(const sstring& text) {
    return std::u16string(reinterpret_cast<const char16_t*>(text.getUnicode()), text.getLength());
}
