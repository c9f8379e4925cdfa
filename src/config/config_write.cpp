// Writing a chain back. Every file is first written whole to a temporary file
// in its own directory (checked writes, fsync, the old file's mode and owner);
// only when all of them are complete are they renamed over the old files, so
// a full disk or an unwritable file leaves every file as it was. A file whose
// directory we cannot write, but which we may write, is rewritten in place
// after space for it has been reserved. A symlinked file keeps its link: the
// file it points to is replaced.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "config/chain.h"
#include "config/chain_lock.h"

namespace config {
namespace {

struct StagedFile {
    const ConfigFile *file = nullptr;
    std::string target;     // the path renamed over (symbolic links resolved)
    std::string temporary;  // empty when the file is rewritten in place
    std::string content;
    UniqueFd fd;
    bool in_place = false;
};

bool WriteAll(int fd, const std::string &bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::pwrite(fd, bytes.data() + done, bytes.size() - done, offset + done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

std::string ResolvedTarget(const std::string &path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

std::string DirectoryOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsDirectoryRefusal(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// Space for the new content before anything is renamed, so that the in-place
// rewrite after the renames cannot meet a full disk.
bool ReserveInPlace(StagedFile &staged) {
    staged.in_place = true;
    staged.fd.reset(::open(staged.target.c_str(), O_WRONLY | O_CLOEXEC));
    if (!staged.fd) return false;
    if (staged.content.empty()) return true;
    const int error = ::posix_fallocate(staged.fd.get(), 0, static_cast<off_t>(staged.content.size()));
    return error == 0 || error == EOPNOTSUPP || error == EINVAL;
}

bool Stage(StagedFile &staged, bool lock_it) {
    staged.target = ResolvedTarget(staged.file->path);
    struct stat old {};
    const bool exists = ::stat(staged.target.c_str(), &old) == 0;
    // a file we may not write is refused, as the plain rewrite would refuse it
    if (exists && ::faccessat(AT_FDCWD, staged.target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    const std::string directory = DirectoryOf(staged.target);
    const size_t slash = staged.target.rfind('/');
    std::string name = directory + "/." + staged.target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        if (!exists || !IsDirectoryRefusal(errno)) return false;
        return ReserveInPlace(staged);
    }
    staged.fd.reset(fd);
    staged.temporary = name;
    bool keeps_owner = true;
    if (exists) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) keeps_owner = old.st_uid == ::geteuid() && old.st_gid == ::getegid();
        if (::fchmod(fd, old.st_mode & 07777) != 0) return false;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) return false;
    }
    if (!keeps_owner) {
        // renaming our file in would hand the file to us: rewrite it in place instead
        ::unlink(staged.temporary.c_str());
        staged.temporary.clear();
        return ReserveInPlace(staged);
    }
    if (lock_it && ::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    if (!WriteAll(fd, staged.content, 0)) return false;
    // start the write-back now; the fsync after the last file then mostly waits for one journal commit
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return true;
}

void Discard(std::vector<StagedFile> &staged) {
    for (StagedFile &file : staged)
        if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
}

void SyncDirectory(const std::string &directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

int WriteChain(ConfigFile *config) {
    std::vector<StagedFile> staged;
    for (const ConfigFile *file = config; file != nullptr; file = file->next_file) {
        if (file->path == nullptr || *file->path == '\0') return -1;
        StagedFile entry;
        entry.file = file;
        entry.content = RenderFile(*file);
        staged.push_back(std::move(entry));
    }
    for (StagedFile &file : staged)
        if (!Stage(file, file.file->lock != nullptr)) {
            Discard(staged);
            return -1;
        }
    for (StagedFile &file : staged)
        if (!file.temporary.empty() && ::fsync(file.fd.get()) != 0) {
            Discard(staged);
            return -1;
        }
    int result = 0;
    std::set<std::string> directories;  // each synced once, after its renames
    for (StagedFile &file : staged) {
        if (file.temporary.empty()) continue;
        if (::rename(file.temporary.c_str(), file.target.c_str()) != 0) {
            result = -1;
            ::unlink(file.temporary.c_str());
            continue;
        }
        file.temporary.clear();
        directories.insert(DirectoryOf(file.target));
        if (file.file->lock != nullptr) {
            // the new inode is ours already: waiters on the old one will find the path moved on
            file.file->lock->fd = std::move(file.fd);
        }
    }
    for (const std::string &directory : directories) SyncDirectory(directory);
    for (StagedFile &file : staged) {
        if (!file.in_place) continue;
        const bool in_place = WriteAll(file.fd.get(), file.content, 0) &&
                              ::ftruncate(file.fd.get(), static_cast<off_t>(file.content.size())) == 0 &&
                              ::fsync(file.fd.get()) == 0;
        if (!in_place) result = -1;
    }
    return result;
}

}  // namespace
}  // namespace config

extern "C" int HTTPDConfigWrite(ConfigFile *config) {
    if (config == nullptr) return -1;
    try {
        return config::WriteChain(config);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}
