#include "admin/platform/host/log_file_ring.h"

#include <cerrno>
#include <unistd.h>

namespace {

// Returns the number of bytes that reached the file.
unsigned long WriteAll(int fd, std::string_view bytes) {
    unsigned long written = 0;
    while (written < bytes.size()) {
        ssize_t result = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (result == 0) break;
        written += static_cast<unsigned long>(result);
    }
    return written;
}

void Advance(LogFilePosition& position, unsigned long written) {
    unsigned long total = position.bytes + written;
    position.kib += total / 1024;
    position.bytes = total % 1024;
}

}  // namespace

void WriteLogEntryToFile(int fd, unsigned long max_kib, LogFilePosition& position,
                         std::string_view line) {
    if (max_kib == 0) {
        WriteAll(fd, line);
        return;
    }
    const unsigned long limit = max_kib * 1024;
    const unsigned long at = position.kib * 1024 + position.bytes;
    if ((position.bytes + line.size()) / 1024 + position.kib < max_kib) {
        Advance(position, WriteAll(fd, line));
        return;
    }
    // The line reaches the maximum: fill the ring to its end, go on at its start.
    unsigned long room = at < limit ? limit - at : 0;
    if (line.size() - room >= limit) {
        // the rest alone would fill the ring: only its last `limit` bytes can survive
        line = line.substr(line.size() - limit);
        ::lseek(fd, 0, SEEK_SET);
        room = limit;
    }
    if (room > 0) WriteAll(fd, line.substr(0, room));
    ::lseek(fd, 0, SEEK_SET);
    position = LogFilePosition{};
    line.remove_prefix(room);
    if (!line.empty()) Advance(position, WriteAll(fd, line));
}
