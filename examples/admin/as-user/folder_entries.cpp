/*
 * Walks a folder once and keeps the symbolic links and the entries whose names do not convert from
 * UTF-8. Entries are looked up relative to the open descriptor, so renaming the folder meanwhile
 * does no harm. A link's size and time are its own; a second lookup that follows it tells where it
 * leads.
 */
#include "folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "client/call_lines.h"

namespace {

char KindOf(mode_t mode) {
    if (S_ISDIR(mode)) return 'd';
    if (S_ISREG(mode)) return 'f';
    if (S_ISLNK(mode)) return 'l';
    return 'o';
}

std::string LeadsTo(int folder_fd, const std::string& name) {
    struct stat end {};
    // Flags 0 follow the whole chain of links, so errno tells why it has no end.
    if (::fstatat(folder_fd, name.c_str(), &end, 0) != 0) {
        if (errno == ELOOP) return "loop";
        if (errno == EACCES || errno == EPERM) return "denied";
        return "missing";
    }
    if (S_ISDIR(end.st_mode)) return "folder";
    if (S_ISREG(end.st_mode)) return "file";
    return "other";
}

struct DirClose {
    void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

}  // namespace

FolderEntries ReadSpecialEntries(const std::string& folder) {
    FolderEntries result;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        result.problem = "open \"" + folder + "\": " + std::strerror(errno);
        return result;
    }
    // On success the listing owns fd and closes it; the close by hand below is for the failure
    // alone.
    std::unique_ptr<DIR, DirClose> listing(::fdopendir(fd));
    if (!listing) {
        result.problem = "fdopendir \"" + folder + "\": " + std::strerror(errno);
        ::close(fd);
        return result;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        const bool known = ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        const bool link = known && S_ISLNK(info.st_mode);
        if (!link && Utf8ToUnits(name)) continue;
        EntryFacts facts;
        facts.name = name;
        // An entry that cannot be examined is still reported if its name is not UTF-8, with kind
        // '?'.
        if (known) {
            facts.kind = KindOf(info.st_mode);
            facts.size = static_cast<std::uint64_t>(info.st_size);
            facts.modified = info.st_mtim.tv_sec;
        }
        if (link) {
            std::string target(4096, '\0');
            const ssize_t length = ::readlinkat(fd, name.c_str(), target.data(), target.size());
            // readlinkat writes no terminator, so its result sets the length; a failure leaves the
            // target empty.
            target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
            facts.target = target;
            facts.leads_to = LeadsTo(fd, name);
        }
        result.entries.push_back(std::move(facts));
    }
    return result;
}
