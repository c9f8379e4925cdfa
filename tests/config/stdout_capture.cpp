/*
 * Catches what a function prints to standard output and converts control characters to and from
 * backslash escapes. CaptureStdout points descriptor 1 at a temporary file while the function
 * runs, so output that bypasses stdio is caught too. Unescape reverses Escape.
 */
#include "stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace config_test {

std::string CaptureStdout(const std::function<void()> &print) {
    // Text still buffered from before would otherwise land in the temporary file.
    std::fflush(stdout);
    FILE *sink = std::tmpfile();
    if (sink == nullptr) throw std::runtime_error("tmpfile failed");
    const int saved = ::dup(1);
    ::dup2(fileno(sink), 1);
    print();
    // The buffer has to be emptied before descriptor 1 is restored, or the end of the output would
    // be missing from the result.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string out;
    std::rewind(sink);
    char buffer[4096];
    for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, sink)) > 0;) out.append(buffer, count);
    std::fclose(sink);
    return out;
}

std::string Escape(const std::string &bytes) {
    std::string out;
    for (char c : bytes) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            case '\\': out += "\\\\"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Unescape(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has no partner and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        switch (text[++i]) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            // An unknown escape such as \x keeps both its characters.
            default: out += '\\', out += text[i];
        }
    }
    return out;
}

}  // namespace config_test
