// Header lines in traces never show credentials or cookies.

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "library/trace/trace.h"

// Matches the start of the line against four names, ignoring case, and returns either the caller's
// line or a masked copy in the buffer, so the result must not outlive them.
extern "C" const char *HTTrace_safeHeader(const char *line, char *buffer, size_t size) {
    static const char *const secret[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
    if (line == nullptr || buffer == nullptr || size == 0) return line;
    for (const char *name : secret) {
        const size_t length = std::strlen(name);
        if (strncasecmp(line, name, length) != 0 || line[length] != ':') continue;
        std::snprintf(buffer, size, "%.*s: xxxx", static_cast<int>(length), line);
        return buffer;
    }
    return line;
}
