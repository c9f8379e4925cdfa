/*
 * Installs one component under a DESTDIR and builds the command line that runs a program with that
 * tree laid over the system folders. OverInstallTree starts nothing itself: it returns an argv for
 * unshare, whose shell mounts the overlays and then becomes the program.
 */
#include "install_tree.h"

#include <sys/stat.h>

namespace rez_test {
namespace {

// Single-quoted for sh, with embedded quotes closed and reopened.
std::string Quoted(const std::string& text) {
    // For example, it's becomes 'it'\''s'.
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

ChildResult InstallComponent(const std::string& build_dir, const std::string& component, const std::string& destdir) {
    ChildOptions options;
    options.extra_environment = {"DESTDIR=" + destdir};
    options.timeout_ms = 120000;
    return RunChild({"cmake", "--install", build_dir, "--component", component}, options);
}

std::vector<std::string> OverInstallTree(const std::string& destdir, const std::vector<std::string>& argv,
                                         const std::vector<std::string>& folders) {
    // An overlay with only lower layers is read-only by nature; the tree's layer comes first.
    std::string script;
    for (const std::string& folder : folders) {
        // Overlay needs both layers to exist, so a folder missing on either side is skipped.
        // Folders must begin with a slash, as they are appended directly to destdir.
        if (!IsDirectory(destdir + folder) || !IsDirectory(folder)) continue;
        script += "mount -t overlay overlay -o " + Quoted("lowerdir=" + destdir + folder + ":" + folder) + " " +
                  Quoted(folder) + " || exit 125; ";
    }
    // With exec the program replaces the shell, so signals and the exit status are its own.
    script += "exec \"$@\"";
    // The last sh only fills $0; the program's arguments start at $1, which is what "$@" expands
    // to.
    std::vector<std::string> wrapped = {"unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

}  // namespace rez_test
