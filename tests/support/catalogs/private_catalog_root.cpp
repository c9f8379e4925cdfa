/*
 * Gives a test process its own /opt and fills it with compiled message bundles.
 * EnterPrivateCatalogRoot comes first: it detaches the mounts, covers /opt and returns the root
 * directory, which is then passed to WriteCatalogBundle once per name and locale. Failures of
 * either step surface as std::runtime_error.
 */
#include "catalogs/private_catalog_root.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "process/child_run.h"
#include "process/private_mount.h"
#include "process/temp_dir.h"

namespace rez_test {
namespace {

constexpr const char *kCatalogRoot = "/opt/kov/quendil/lr/msg";

[[noreturn]] void fail(const std::string &what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void make_directories(const std::string &path) {
    // The search starts at 1 to skip the leading slash. For /opt/kov it makes /opt, then /opt/kov,
    // where no further slash is found and the loop returns. Levels that already exist are
    // accepted.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) fail("mkdir " + part);
        if (slash == std::string::npos) return;
    }
}

}  // namespace

std::string EnterPrivateCatalogRoot() {
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
    // A new mount namespace may still share propagation with the old one; without this the tmpfs
    // could appear over the machine's /opt.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("mount private /");
    if (const std::string error = MountTmpfsKeepingTrees("/opt", "mode=0755"); !error.empty())
        throw std::runtime_error(error);
    make_directories(kCatalogRoot);
    return kCatalogRoot;
}

void WriteCatalogBundle(const std::string &root, const std::string &name, const std::string &locale,
                        const std::string &body) {
    const std::string directory = root + "/" + name;
    make_directories(directory);
    TempDir scratch;
    const std::string source = scratch.File(locale + ".txt");
    {
        // The inner block closes the stream, so the text is fully on disk before genrb reads it.
        std::ofstream out(source, std::ios::binary);
        out << "\xEF\xBB\xBF" << locale << " {\n" << body << "\n}\n";
    }
    const ChildResult result = RunChild({"genrb", "-q", "-e", "UTF-8", "-d", directory, source});
    if (!result.started || result.exit_status != 0)
        throw std::runtime_error("genrb " + source + " failed: " + result.err);
}

}  // namespace rez_test
