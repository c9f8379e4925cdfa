#pragma once
// Fixture files for the stream tests: a private temp directory, files written
// from bytes or converted from UTF-8 with the system's iconv.

#include <string>
#include <vector>

#include "runtime/text/sstring.h"

class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);

// Converts UTF-8 text to `encoding` with iconv(1), prefixed by `prefix` bytes
// (a byte-order mark, say), into the file.
void WriteConverted(const std::string& path, const std::string& utf8, const char* encoding,
                    const std::string& prefix = "");

std::u16string Utf16(const std::string& utf8);
std::u16string UnitsOf(const sstring& text);
