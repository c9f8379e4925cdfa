// The main file is locked before it is read, so that two runs that edit the
// configuration one after the other each see the other's changes. A writer
// renames a new file in while it holds the lock; whoever waited on the old
// inode finds the path naming another one and locks that instead.

#include "config/chain_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "config/chain.h"

namespace config {
namespace {

std::atomic<long long> lock_wait_ms{30000};

bool SameInode(int fd, const std::string &path) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

void SetLockWait(std::chrono::milliseconds wait) { lock_wait_ms = wait.count(); }

UniqueFd OpenLocked(const std::string &path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms.load());
    for (;;) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        if (!fd) return {};
        bool locked = false;
        while (!locked) {
            if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                locked = true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
                return {};
            } else {
                // flock has no time-out of its own; a short pause between tries keeps the wait bounded
                ::poll(nullptr, 0, 20);
            }
        }
        if (SameInode(fd.get(), path)) return fd;
        if (std::chrono::steady_clock::now() >= deadline) return {};
    }
}

}  // namespace config
