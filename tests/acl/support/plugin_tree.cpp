/*
 * Lays a temporary tree over fixed system paths inside a private mount namespace. The constructor
 * fills the tree first and mounts it afterwards; the destructor stops the daemon and then takes
 * the mounts down in reverse. Later edits go to the tree's own folder and show through the mounted
 * one.
 */
#include "plugin_tree.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "acl/client/daemon_control.h"
#include "acld_process.h"
#include "process/whole_file.h"

namespace acl_test {
namespace fs = std::filesystem;

namespace {

const char* const kLaidOver[] = {"/etc", "/usr/sbin", "/opt"};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

PluginTree::PluginTree(const std::map<std::string, std::string>& etc_files) {
    const std::string root = tree_.path();
    const std::string home = root + kPluginHome;
    for (const char* part : {"/server_root/logs", "/server_root/pac/data", "/server_root/pac/creds"})
        fs::create_directories(home + part);
    fs::create_directories(root + "/etc");
    for (const auto& [name, text] : etc_files) rez_test::WriteWholeFile(root + "/etc/" + name, text);
    fs::create_directories(root + "/usr/sbin");
    // A copy, not a link: the daemon's /proc/PID/exe must read /usr/sbin/acld.
    fs::copy_file(acld_path(), root + "/usr/sbin/acld");
    fs::permissions(root + "/usr/sbin/acld", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    if (::unshare(CLONE_NEWNS) != 0) fail("unshare");
    // Mounts may be shared with the parent namespace; without this step the ones below could
    // spread back to the machine.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("make / private");
    mounted_ = true;
    for (const char* folder : kLaidOver) mount_over(folder);
    // Must follow the overlay on /opt, which would otherwise hide it. The overlay also supplies
    // the folder to bind on, and the bind makes the home writable.
    if (::mount(home.c_str(), kPluginHome, nullptr, MS_BIND, nullptr) != 0) fail("bind the plug-in home");
}

void PluginTree::mount_over(const std::string& folder) {
    // The leftmost layer wins, so the tree's files cover the machine's. With no upper layer the
    // result is read-only.
    const std::string options = "lowerdir=" + tree_.path() + folder + ":" + folder;
    if (::mount("overlay", folder.c_str(), "overlay", 0, options.c_str()) != 0) fail("overlay " + folder);
}

PluginTree::~PluginTree() {
    if (!mounted_) return;
    // Done while the home is still mounted, since the binding file is read through it.
    kill_daemon();
    // Nothing of the tree may still be reachable through a mount when it is deleted.
    ::umount2(kPluginHome, MNT_DETACH);
    // Detaching lets a mount go even if something still uses it.
    for (auto folder = std::rbegin(kLaidOver); folder != std::rend(kLaidOver); ++folder) ::umount2(*folder, MNT_DETACH);
}

void PluginTree::kill_daemon() {
    pid_t pid = 0;
    // The binding file can outlive its daemon, so the number is used only if that process really
    // runs the daemon program.
    if (acl::read_bindingFile(binding_file(), pid) == 1 && acl::pac_pid_runs_program(pid, acl::kAcldProgram))
        ::kill(pid, SIGKILL);
}

void PluginTree::write_etc(const std::string& name, const std::string& text) {
    const std::string path = etc_path(name);
    // Writes to the tree, as /etc itself is read-only here. Truncating keeps the same file, which
    // the mounted layer goes on showing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("open " + path);
    // A short write counts as a failure too.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) fail("write " + path);
}

std::string PluginTree::log(const std::string& stream, const std::string& program) const {
    std::string content;
    for (const auto& entry : fs::directory_iterator(log_dir()))
        if (entry.path().filename().string().rfind(stream + "_" + program + ".", 0) == 0)
            content += rez_test::ReadWholeFile(entry.path());
    return content;
}

}  // namespace acl_test
