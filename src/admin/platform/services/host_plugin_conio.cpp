#include <cstdarg>
#include <cstdio>
#include <string>

#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

namespace {

// sprintf's result is cut to this many bytes; the formatting itself never
// overruns (vsnprintf), however long the arguments are.
constexpr std::size_t kMaxFormatted = 4095;

// One byte of standard input; -1 at the end of input or on a read error.
// Standard input goes through stdio so that whatever else in the host reads it
// (the shell) shares the same buffer.
int ReadByte() { return std::getchar(); }

}  // namespace

const char* HostPluginConIO::GetGuid() { return PLUGIN_CONIO_GUID; }

const sstring& HostPluginConIO::GetDesc() {
    static const sstring description("PluginConIO:  This plugin is used to provide basic console input/output.");
    return description;
}

int HostPluginConIO::printf(sstring format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vfprintf(stdout, format.c_str(), arguments);
    va_end(arguments);
    // Plug-ins write lines without an end of line (a prompt, then a read): they must
    // show before the host waits for input.
    std::fflush(stdout);
    return written;
}

int HostPluginConIO::sprintf(sstring& text, sstring format, ...) {
    char buffer[kMaxFormatted + 1];
    va_list arguments;
    va_start(arguments, format);
    const int formatted = std::vsnprintf(buffer, sizeof buffer, format.c_str(), arguments);
    va_end(arguments);
    if (formatted < 0) return formatted;
    text = buffer;
    return formatted < static_cast<int>(sizeof buffer) ? formatted : static_cast<int>(kMaxFormatted);
}

int HostPluginConIO::getLine(sstring& line, bool) {
    std::string bytes;
    for (;;) {
        const int byte = ReadByte();
        // 0xFF reads like the end of input, as the console always has.
        if (byte == EOF || byte == 0xFF || byte == '\n') break;
        bytes.push_back(static_cast<char>(byte));
    }
    line = bytes.c_str();
    return static_cast<int>(line.getLength());
}

int HostPluginConIO::getChar(bool) {
    const int byte = ReadByte();
    if (byte == EOF || byte == 0xFF) return 0;
    return byte;
}
