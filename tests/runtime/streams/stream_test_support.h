#pragma once
// Fixture files for the stream tests: files converted from UTF-8 with the
// system's iconv, and UTF-16 views of expected text. Temp directories and plain
// byte files come from the shared process helpers.

#include <string>

#include "process/temp_dir.h"
#include "process/whole_file.h"
#include "runtime/text/sstring.h"

// Converts UTF-8 text to `encoding` with iconv(1), prefixed by `prefix` bytes
// (a byte-order mark, say), into the file.
void WriteConverted(const std::string& path, const std::string& utf8, const char* encoding,
                    const std::string& prefix = "");

std::u16string Utf16(const std::string& utf8);
std::u16string UnitsOf(const sstring& text);
