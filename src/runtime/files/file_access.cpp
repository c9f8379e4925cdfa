#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "runtime/files/file_io_internal.h"

using rez::files::AsChars;
using rez::files::IsUsablePath;
using rez::files::PathToAnsi;
using rez::files::SetLastError;
using rez::files::StoreLastError;

namespace {

constexpr mode_t kCreatedFilePermission = 0600;

// Modes that replace the file: the old one is unlinked and the new one made
// exclusively, so nothing planted between the two steps (a symbolic link to
// someone else's file, above all) is ever opened.
constexpr int kReplacingFlags = O_CREAT | O_EXCL | O_NOFOLLOW;

int OpenFlags(ENU_FILE_OPEN mode) {
    switch (mode) {
        case FILE_OPEN_READWRITE: return O_RDWR;
        case FILE_OPEN_CREATE_RW: return O_RDWR | kReplacingFlags;
        case FILE_OPEN_APPEND: return O_WRONLY | O_APPEND | O_CREAT;
        case FILE_OPEN_CREATE_WRITE: return O_WRONLY | kReplacingFlags;
        case FILE_OPEN_READ:
        default: return O_RDONLY;
    }
}

bool ReplacesFile(ENU_FILE_OPEN mode) { return mode == FILE_OPEN_CREATE_RW || mode == FILE_OPEN_CREATE_WRITE; }

// Removes what stands at the path before a replacing open. unlink, not remove:
// a directory at the path must make the open fail, not disappear.
bool RemoveForReplace(const char* path) {
    if (unlink(path) == 0) return true;
    StoreLastError();
    return errno == ENOENT;
}

int Whence(ENU_FILE_SEEK origin) {
    switch (origin) {
        case FILE_SEEK_END: return SEEK_END;
        case FILE_SEEK_CURRENT: return SEEK_CUR;
        case FILE_SEEK_START:
        default: return SEEK_SET;
    }
}

int CloseOnce(int fd) {
    // close once: Linux frees the descriptor even when close reports EINTR
    return close(fd);
}

// Whole-file write locks on an open file description, not the process: a
// process lock (lockf, F_SETLK) is dropped as soon as the process closes any
// descriptor of the same file, so a size query or a second handle on the file
// would silently end it. These still conflict with other processes' fcntl and
// lockf locks, and the file position is not involved.
int LockWholeFile(int fd, short type, int command) {
    struct flock region {};
    region.l_type = type;
    region.l_whence = SEEK_SET;
    region.l_start = 0;
    region.l_len = 0;  // to the end, however far the file grows
    int status = 0;
    do {
        status = fcntl(fd, command, &region);
    } while (status != 0 && errno == EINTR && command == F_OFD_SETLKW);
    StoreLastError();
    return status;
}

// The lock locks against other processes only: the records of this process
// that lock one file share one lock, held on a descriptor of its own (so that
// closing the record that took it keeps it) until the last of them lets go.
// One record at a time asks the system for it; the others of this process
// wait for that one instead of waiting on their own process.
struct ProcessLock {
    int fd = -1;  // holds the lock while holders > 0
    int holders = 0;
    bool acquiring = false;
};

struct ProcessLocks {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<dev_t, ino_t>, ProcessLock> files;
};

ProcessLocks* g_locks = nullptr;

// A child process holds none of its parent's locks (the descriptors it inherits
// keep the parent's lock, which the child must neither share nor release).
void BeforeFork() { g_locks->mutex.lock(); }
void AfterForkInParent() { g_locks->mutex.unlock(); }
void AfterForkInChild() {
    for (auto& [file, lock] : g_locks->files)
        if (lock.fd >= 0) CloseOnce(lock.fd);
    g_locks->files.clear();
    g_locks->mutex.unlock();
}

ProcessLocks& Locks() {
    static ProcessLocks* locks = [] {
        g_locks = new ProcessLocks();  // records may be closed at exit
        (void)pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
        return g_locks;
    }();
    return *locks;
}

int TakeLock(FILEDATA* file, int no_wait) {
    struct stat status {};
    const int examined = fstat(file->fd, &status);
    StoreLastError();
    if (examined != 0) return 0;
    const std::pair<dev_t, ino_t> key{status.st_dev, status.st_ino};
    ProcessLocks& locks = Locks();
    std::unique_lock<std::mutex> guard(locks.mutex);
    for (;;) {
        ProcessLock& lock = locks.files[key];
        if (lock.holders > 0) {
            ++lock.holders;
            break;
        }
        if (lock.acquiring) {
            // another record of this process is waiting for another process
            if (no_wait) {
                SetLastError(EAGAIN);
                return 0;
            }
            locks.changed.wait(guard);
            continue;
        }
        lock.acquiring = true;
        guard.unlock();
        int result = LockWholeFile(file->fd, F_WRLCK, no_wait ? F_OFD_SETLK : F_OFD_SETLKW);
        int kept = -1;
        if (result == 0) {
            kept = fcntl(file->fd, F_DUPFD_CLOEXEC, 0);
            if (kept < 0) {
                const int error = errno;
                (void)LockWholeFile(file->fd, F_UNLCK, F_OFD_SETLK);
                SetLastError(error);
                result = -1;
            }
        }
        guard.lock();
        // The entry stays while acquiring: nothing else erases it meanwhile.
        lock.acquiring = false;
        if (result == 0) {
            lock.fd = kept;
            lock.holders = 1;
        } else {
            locks.files.erase(key);
        }
        locks.changed.notify_all();
        if (result != 0) return 0;
        break;
    }
    file->lock_device = key.first;
    file->lock_inode = key.second;
    file->locked = 1;
    return 1;
}

int ReleaseLock(FILEDATA* file) {
    ProcessLocks& locks = Locks();
    std::lock_guard<std::mutex> guard(locks.mutex);
    file->locked = 0;
    auto found = locks.files.find({file->lock_device, file->lock_inode});
    if (found == locks.files.end() || found->second.holders <= 0) return 1;
    if (--found->second.holders > 0) return 1;
    const int result = LockWholeFile(found->second.fd, F_UNLCK, F_OFD_SETLK);
    CloseOnce(found->second.fd);
    locks.files.erase(found);
    locks.changed.notify_all();
    return result == 0 ? 1 : 0;
}

}  // namespace

int FileIO_OpenA(const unsigned char* path, ENU_FILE_OPEN mode, FILEDATA** file) {
    if (file == nullptr) return 0;
    *file = nullptr;
    if (!IsUsablePath(path)) return 0;
    auto* record = new (std::nothrow) FILEDATA{};
    if (record == nullptr) {
        SetLastError(ENOMEM);
        return 0;
    }
    std::strncpy(record->path.data(), AsChars(path), record->path.size() - 1);
    record->fd = -1;

    if (ReplacesFile(mode) && !RemoveForReplace(AsChars(path))) {
        delete record;
        return 0;
    }
    record->fd = open(AsChars(path), OpenFlags(mode) | O_CLOEXEC, kCreatedFilePermission);
    StoreLastError();
    if (record->fd < 0) {
        delete record;
        return 0;
    }
    if (mode == FILE_OPEN_APPEND && lseek(record->fd, 0, SEEK_END) < 0) {
        StoreLastError();
        CloseOnce(record->fd);
        delete record;
        return 0;
    }
    *file = record;
    return 1;
}

int FileIO_OpenW(const unsigned short* path, ENU_FILE_OPEN mode, FILEDATA** file) {
    if (file != nullptr) *file = nullptr;
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_OpenA(rez::files::AsBytes(ansi.c_str()), mode, file);
}

int FileIO_Read(FILEDATA* file, void* buffer, unsigned long size, unsigned long* bytes_read, int* at_end) {
    if (bytes_read != nullptr) *bytes_read = 0;
    if (file == nullptr || buffer == nullptr) return 0;
    const ssize_t count = read(file->fd, buffer, size);
    StoreLastError();
    if (count < 0) return 0;
    if (bytes_read != nullptr) *bytes_read = static_cast<unsigned long>(count);
    if (at_end != nullptr) *at_end = count == 0 ? 1 : 0;
    return 1;
}

int FileIO_Write(FILEDATA* file, const void* data, unsigned long length, unsigned long* bytes_written) {
    if (bytes_written != nullptr) *bytes_written = 0;
    if (file == nullptr || data == nullptr) return 0;
    const ssize_t count = write(file->fd, data, length);
    StoreLastError();
    if (count < 0) return 0;
    if (bytes_written != nullptr) *bytes_written = static_cast<unsigned long>(count);
    return 1;
}

void FileIO_Close(FILEDATA* file) {
    if (file == nullptr) return;
    if (file->locked) (void)ReleaseLock(file);
    if (file->fd >= 0) {
        CloseOnce(file->fd);
        StoreLastError();
    }
    delete file;
}

int FileIO_Seek(FILEDATA* file, ENU_FILE_SEEK origin, unsigned long offset) {
    if (file == nullptr) return 0;
    const off_t result = lseek(file->fd, static_cast<off_t>(offset), Whence(origin));
    StoreLastError();
    return result < 0 ? 0 : 1;
}

int FileIO_Seek(FILEDATA* file, ENU_FILE_SEEK origin, unsigned long offset_low, unsigned long /*offset_high*/) {
    return FileIO_Seek(file, origin, offset_low);
}

int FileIO_GetCurPos(FILEDATA* file, unsigned long* low, unsigned long* high) {
    if (file == nullptr || low == nullptr || high == nullptr) return 0;
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) return 0;
    *low = static_cast<unsigned long>(position);
    *high = 0;
    return 1;
}

int FileIO_GetSizeA(FILEDATA* file, unsigned long* low, unsigned long* high) {
    if (file == nullptr || low == nullptr) return 0;
    struct stat status {};
    const int result = fstat(file->fd, &status);
    StoreLastError();
    if (result != 0) return 0;
    *low = static_cast<unsigned long>(status.st_size);
    if (high != nullptr) *high = 0;
    return 1;
}

int FileIO_GetSizeW(FILEDATA* file, unsigned long* low, unsigned long* high) {
    return FileIO_GetSizeA(file, low, high);
}

int FileIO_GetSizeA(const unsigned char* path, unsigned long* low, unsigned long* high) {
    if (low == nullptr || high == nullptr) return 0;
    FILEDATA* file = nullptr;
    if (!FileIO_OpenA(path, FILE_OPEN_READ, &file)) return 0;
    const int result = FileIO_GetSizeA(file, low, high);
    FileIO_Close(file);
    return result;
}

int FileIO_GetSizeW(const unsigned short* path, unsigned long* low, unsigned long* high) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_GetSizeA(rez::files::AsBytes(ansi.c_str()), low, high);
}

int FileIO_GetLastMod(FILEDATA* file, struct tm* modified) {
    if (file == nullptr || modified == nullptr) return 0;
    struct stat status {};
    const int result = fstat(file->fd, &status);
    StoreLastError();
    if (result != 0) return 0;
    return localtime_r(&status.st_mtime, modified) != nullptr ? 1 : 0;
}

int FileIO_Truncate(FILEDATA* file) {
    if (file == nullptr) return 0;
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    if (position < 0) return 0;
    return ftruncate(file->fd, position) == 0 ? 1 : 0;
}

int FileIO_Lock(FILEDATA* file, int no_wait) {
    if (file == nullptr) return 0;
    if (file->locked) return 1;
    return TakeLock(file, no_wait);
}

int FileIO_UnLock(FILEDATA* file) {
    if (file == nullptr) return 0;
    if (!file->locked) return 1;
    return ReleaseLock(file);
}

int FileIO_FileExistsA(const unsigned char* path) {
    if (!IsUsablePath(path)) return 0;
    struct stat status {};
    const int result = stat(AsChars(path), &status);
    StoreLastError();
    return result == 0 ? 1 : 0;
}

int FileIO_FileExistsW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_FileExistsA(rez::files::AsBytes(ansi.c_str()));
}

int FileIO_IsFileReadableA(const unsigned char* path) {
    if (!IsUsablePath(path)) return 0;
    if (FileIO_DirectoryExistsA(path)) {
        DIRDATA* listing = nullptr;
        if (!FileIO_EnumerateDirectoryA(path, &listing)) return 0;
        FileIO_FreeDirectoryEnumeration(listing);
        return 1;
    }
    FILEDATA* file = nullptr;
    if (!FileIO_OpenA(path, FILE_OPEN_READ, &file)) return 0;
    unsigned char byte = 0;
    const int result = FileIO_Read(file, &byte, 1);
    FileIO_Close(file);
    return result;
}

int FileIO_IsFileReadableW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_IsFileReadableA(rez::files::AsBytes(ansi.c_str()));
}

int FileIO_FileDeleteA(const unsigned char* path) {
    if (!IsUsablePath(path)) return 0;
    const int result = std::remove(AsChars(path));
    StoreLastError();
    if (result == 0) return 1;
    return errno == ENOENT ? 1 : 0;
}

int FileIO_FileDeleteW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_FileDeleteA(rez::files::AsBytes(ansi.c_str()));
}
