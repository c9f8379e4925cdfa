/*
 * Prepares a private host for the release daemon by installing the toolkit under /tmp and mounting
 * it over /usr/lib, and by running the CA script through RunTool.
 */
#include "toolkit_install.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "install_tree/install_tree.h"
#include "private_host.h"

namespace drunamd_test {

std::string OverlayToolkitLibraries() {
    const std::string root = "/tmp/.toolkit";
    const rez_test::ChildResult installed = rez_test::InstallComponent(DRUNAMD_BUILD_DIR, "trokit", root + "/tree");
    if (installed.exit_status != 0) return "cmake --install trokit: " + installed.out + installed.err;
    ::mkdir((root + "/upper").c_str(), 0755);
    ::mkdir((root + "/work").c_str(), 0755);
    // The leftmost lower directory wins, so an installed file hides one of the same name in the
    // real /usr/lib, while the other libraries stay visible.
    const std::string layers =
        "lowerdir=" + root + "/tree/usr/lib:/usr/lib,upperdir=" + root + "/upper,workdir=" + root + "/work";
    if (::mount("overlay", "/usr/lib", "overlay", 0, layers.c_str()) != 0)
        return std::string("mount overlay /usr/lib: ") + std::strerror(errno);
    return {};
}

std::string MakeInstallationCa(const std::string& misc_directory) {
    return RunTool({DRUNAMD_MAKE_CA, misc_directory});
}

}  // namespace drunamd_test
