#pragma once
// What a function prints on standard output (file descriptor 1 and stdio),
// captured through a temporary file.

#include <functional>
#include <string>

namespace config_test {

std::string CaptureStdout(const std::function<void()> &print);

// The escaped form conftool uses: LF, CR, TAB, NUL and backslash as \n, \r,
// \t, \0 and \\; and its inverse.
std::string Escape(const std::string &bytes);
std::string Unescape(const std::string &text);

}  // namespace config_test
