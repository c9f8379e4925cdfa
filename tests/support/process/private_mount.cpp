/*
 * Covers a folder with a tmpfs and binds back the top entries that lead to the source tree, the
 * build tree and the running program. Those entries are worked out before the mount, while their
 * paths still resolve, and a descriptor opened beforehand gives access to the hidden originals
 * afterwards. The first failure stops the work and comes back as text; mounts already made stay.
 */
#include "process/private_mount.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace rez_test {
namespace {

// Call it right after the failing call, before anything else can change errno.
std::string Failure(const std::string& call) { return call + ": " + std::strerror(errno); }

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The names directly under `folder` that lead to one of the trees.
std::vector<std::string> EntriesHoldingTrees(const std::string& folder) {
    std::vector<std::string> trees = {REZ_TEST_SOURCE_DIR, REZ_TEST_BUILD_DIR, "/proc/self/exe"};
    std::vector<std::string> entries;
    const std::string base = RealPath(folder);
    if (base.empty()) return entries;
    // The closing slash keeps /tmpfoo from counting as lying under /tmp; the root already ends in
    // one.
    const std::string prefix = base == "/" ? base : base + "/";
    for (const std::string& tree : trees) {
        const std::string path = RealPath(tree);
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        // For the folder /tmp and the tree /tmp/a/b this gives "a". When no slash follows, the
        // count is huge and substr takes the rest.
        const std::string entry = path.substr(prefix.size(), path.find('/', prefix.size()) - prefix.size());
        // Trees that share a top entry are bound once.
        if (!entry.empty() && std::find(entries.begin(), entries.end(), entry) == entries.end())
            entries.push_back(entry);
    }
    return entries;
}

}  // namespace

std::string MountTmpfsKeepingTrees(const std::string& folder, const std::string& options) {
    const std::vector<std::string> entries = EntriesHoldingTrees(folder);
    // The hidden folder stays reachable through this descriptor for the binds.
    const int hidden = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (hidden < 0) return Failure("open " + folder);
    std::string error;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) error = Failure("mount tmpfs " + folder);
    for (const std::string& entry : entries) {
        if (!error.empty()) break;
        // Going through the descriptor reaches the old folder; the plain path would now lead into
        // the empty tmpfs.
        const std::string source = "/proc/self/fd/" + std::to_string(hidden) + "/" + entry;
        const std::string target = folder + "/" + entry;
        struct stat info {};
        if (::stat(source.c_str(), &info) != 0) {
            error = Failure("stat " + target);
            break;
        }
        // A bind needs a mount point of the same kind.
        const int made = S_ISDIR(info.st_mode) ? ::mkdir(target.c_str(), 0755)
                                               : ::close(::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        if (made != 0) error = Failure("make " + target);
        else if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            error = Failure("bind " + target + " back");
    }
    ::close(hidden);
    return error;
}

}  // namespace rez_test
