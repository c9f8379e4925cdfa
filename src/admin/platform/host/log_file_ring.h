#pragma once
// Writing log lines into a file that may be limited to a maximum size, beyond
// which it wraps to its start: the file becomes a ring of the maximum size, the
// newest text overwriting the oldest. The file is never shortened at a wrap.
#include <string_view>

struct LogFilePosition {
    unsigned long kib = 0;    // whole KiB written since the start or the last wrap
    unsigned long bytes = 0;  // the remaining bytes, 0 to 1023
};

// Writes the line at the descriptor's current position. With max_kib 0 the file has
// no limit and the position is not kept. Write errors are ignored; the position
// advances by the bytes actually written.
void WriteLogEntryToFile(int fd, unsigned long max_kib, LogFilePosition& position,
                         std::string_view line);
