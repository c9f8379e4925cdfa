#include "private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace snmp::testing {
namespace {

std::string failure(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

std::string loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failure("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) error = failure("SIOCGIFFLAGS lo");
    request.ifr_flags |= IFF_UP;
    if (error.empty() && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = failure("SIOCSIFFLAGS lo");
    ::close(fd);
    return error;
}

// The SNMP tools make their state folder and its "cert_indexes" on first use
// and say so on standard error ("Created directory: ..."), which would end up
// in the output a test reads; on a fresh machine that folder is the system's
// own. Made ready in the scratch folder, they neither write there nor say it.
std::string keep_tool_state_in(const std::string& scratch_dir) {
    const std::string state = scratch_dir + "/snmp-tools";
    if (::mkdir(state.c_str(), 0700) != 0 && errno != EEXIST) return failure("mkdir snmp-tools");
    if (::mkdir((state + "/cert_indexes").c_str(), 0700) != 0 && errno != EEXIST)
        return failure("mkdir snmp-tools/cert_indexes");
    if (::setenv("SNMP_PERSISTENT_DIR", state.c_str(), 1) != 0) return failure("setenv SNMP_PERSISTENT_DIR");
    return {};
}

}  // namespace

std::string enter_private_network(const std::string& scratch_dir) {
    if (std::string error = keep_tool_state_in(scratch_dir); !error.empty()) return error;
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) return failure("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("mount private /");
    if (std::string error = loopback_up(); !error.empty()) return error;
    const std::string upper = scratch_dir + "/etc-upper";
    const std::string work = scratch_dir + "/etc-work";
    ::mkdir(upper.c_str(), 0755);
    ::mkdir(work.c_str(), 0755);
    const std::string options = "lowerdir=/etc,upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) == 0) return {};
    // Where /etc cannot be overlaid, a peers file that exists can still be covered.
    const std::string overlay_error = failure("mount overlay /etc");
    struct stat existing{};
    if (::stat("/etc/snmpd.peers", &existing) != 0) return overlay_error;
    const std::string private_peers = scratch_dir + "/snmpd.peers";
    if (FILE* file = std::fopen(private_peers.c_str(), "w")) std::fclose(file);
    if (::mount(private_peers.c_str(), "/etc/snmpd.peers", nullptr, MS_BIND, nullptr) != 0)
        return overlay_error + "; " + failure("bind mount /etc/snmpd.peers");
    return {};
}

}  // namespace snmp::testing
