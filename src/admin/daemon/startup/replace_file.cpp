/*
 * Writes files by replacement and reads them whole. The writing side finishes and syncs a
 * temporary neighbour before the rename makes it visible; the reading side collects blocks until
 * the end of the file.
 */
#include "admin/daemon/startup/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure; repeating it could loop forever.
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& bytes, mode_t mode) {
    const std::string temporary = path + ".tmp";
    // A temporary left by a run that died is ours to replace; never one through a link.
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // fchmod sets the exact mode, because open takes the umask off: under 077, 0644 would become
    // 0600. The sync comes before the rename so that the final name does not get contents still
    // waiting to reach the disk.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const int saved = errno;
    // close stands first so that the descriptor is released after a failed step too.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        const int failure = errno != 0 ? errno : saved;
        ::unlink(temporary.c_str());
        errno = failure;
    }
    return ok;
}

bool ReadAll(int fd, std::string& bytes) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Handed over only after a complete read; on an error the caller's text is unchanged.
    bytes = std::move(text);
    return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = ReadAll(fd, bytes);
    ::close(fd);
    return read;
}
