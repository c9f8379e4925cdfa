/*
 * Gives the calling process its own /etc/hosts and /etc/nsswitch.conf by leaving the shared mount
 * and host-name namespaces and binding scratch files over both, stopping at the first step that
 * fails.
 */
#include "private_hosts.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace weblib_test {
namespace {

// Reads errno, so it has to be called right after the failing call.
std::string failure(const std::string &what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string EnterPrivateHosts(const std::string &hosts_text, const std::string &host_name) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWUTS) != 0) return failure("unshare");
    // Comes before the binds: on a shared mount they would spread back to the namespace the
    // process came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("mount private /");
    // The bind mounts keep the files: their names go with the folder.
    const rez_test::TempDir scratch;
    const std::string hosts = scratch.File("hosts");
    const std::string nsswitch = scratch.File("nsswitch.conf");
    rez_test::WriteWholeFile(hosts, hosts_text);
    rez_test::WriteWholeFile(nsswitch, "hosts: files\n");
    if (::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return failure("bind /etc/hosts");
    if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
        return failure("bind /etc/nsswitch.conf");
    if (!host_name.empty() && ::sethostname(host_name.c_str(), host_name.size()) != 0) return failure("sethostname");
    return {};
}

}  // namespace weblib_test
