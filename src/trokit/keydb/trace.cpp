/*
 * Formats one time-stamped line and appends it to the file named by the environment; without that
 * variable it returns before doing any work. The file is opened and closed again for each line,
 * and errors are dropped so that tracing does not disturb the caller.
 */
#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace trokit {

void Trace(const char* format, ...) {
    const char* path = std::getenv("TROKIT_TRACE");
    if (path == nullptr || *path == '\0') return;

    char line[1024];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    int used = static_cast<int>(strftime(line, sizeof line, "%Y-%m-%d %H:%M:%S", &local));
    used += std::snprintf(line + used, sizeof line - used, ".%03ld trokit[%d]: ", now.tv_nsec / 1000000,
                          static_cast<int>(getpid()));
    va_list arguments;
    va_start(arguments, format);
    int written = std::vsnprintf(line + used, sizeof line - used - 1, format, arguments);
    va_end(arguments);
    if (written < 0) return;
    used += written;
    // vsnprintf returns the length the text would have had. Capping at 1022 leaves room for the
    // newline, so a line has at most 1023 bytes.
    if (used > static_cast<int>(sizeof line) - 2) used = sizeof line - 2;
    line[used++] = '\n';

    // One write per line on an O_APPEND descriptor keeps lines of threads and processes whole.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, used);
    (void)ignored;
    close(fd);
}

}  // namespace trokit
