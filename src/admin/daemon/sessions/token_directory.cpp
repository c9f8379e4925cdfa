/*
 * Empties directory trees for the session table. isTokenDirOk prepares the token directory at
 * start-up, and cleanTokenDir clears it or a single session's directory through CleanBelow, which
 * works relative to open descriptors and carries on past entries it cannot remove.
 */
#include "admin/daemon/sessions/token_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/log_text.h"
#include "runtime/core/unique_fd.h"

namespace {

// Session directories nest no deeper than this; deeper entries stay and count.
constexpr int kMaximumDepth = 64;

bool IsDotEntry(std::string_view name) { return name == "." || name == ".."; }

// Every name in the open directory, read before anything is removed from it.
std::vector<std::string> EntryNames(int directory) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // caller's stays usable. Both share one read position, hence the rewind.
    const int listing_fd = ::dup(directory);
    if (listing_fd < 0) return names;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing))
        if (!IsDotEntry(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

// Empties subdirectories before removing them and adds one to count for each failure.
void CleanBelow(int directory, unsigned long& count, int depth) {
    for (const std::string& name : EntryNames(directory)) {
        struct stat status{};
        // Links are examined, and later removed, as links; their targets stay untouched.
        if (::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            ++count;
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // O_NOFOLLOW refuses a name that has become a link since the check above.
            UniqueFd child(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // Each level keeps a descriptor open, so the depth limit bounds those as well as the
            // stack. A directory left here also makes the removal of its parents fail and count.
            if (!child || depth >= kMaximumDepth) {
                ++count;
                continue;
            }
            CleanBelow(child.get(), count, depth + 1);
            if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) != 0) ++count;
            continue;
        }
        if (::unlinkat(directory, name.c_str(), 0) != 0) ++count;
    }
}

}  // namespace

// Adds to the caller's count without resetting it. A directory that cannot be opened is passed
// over silently.
void cleanTokenDir(const std::string& directory, unsigned long* count, bool remove_self) {
    unsigned long local_count = 0;
    unsigned long& failures = count != nullptr ? *count : local_count;
    // Trailing slashes must go: with one, the system would follow a link despite O_NOFOLLOW.
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    UniqueFd opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened) return;
    CleanBelow(opened.get(), failures, 0);
    opened.reset();
    // Fails when entries were left inside; this is logged but not counted.
    if (remove_self && ::rmdir(path.c_str()) != 0) {
        AppError_Message(FormatLog("Unable to remove the directory, %s.", (path + "/").c_str()));
        AppError_ErrorCode(0xFFFFFFFFu);
    }
}

bool isTokenDirOk(const std::string& directory) {
    if (directory.empty()) return false;
    const std::string path = directory.back() == '/' ? directory : directory + "/";
    struct stat status{};
    if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        unsigned long count = 0;
        cleanTokenDir(path, &count, false);
        // Leftovers do not make the directory unusable, so they are only reported.
        if (count > 0)
            AppError_Message(FormatLog("There were %lu entries below %s that could not be removed, please remove "
                                       "them after the daemon is shut down.",
                                       count, path.c_str()));
        return true;
    }
    // Makes only the last part of the path; its parent must exist.
    if (::mkdir(path.c_str(), 0700) != 0) {
        AppError_Message(FormatLog("Unable to create the directory, %s.", path.c_str()));
        return false;
    }
    return true;
}
