/*
 * Moves the caller into a new network namespace, brings its loopback interface up and adds
 * addresses to it. The steps stop at the first failure and return its text; the caller then
 * remains in the new namespace, partly set up.
 */
#include "private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process/child_run.h"

namespace peers {

std::string EnterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    // The socket carries no traffic; it is a handle for the interface ioctls, and must be opened
    // after unshare to reach the new namespace.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    struct ifreq request = {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    // The current flags are read first so that setting them back adds to them and clears none.
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) failure = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (failure.empty() && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        failure = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    ::close(fd);
    if (!failure.empty()) return failure;
    // Daemons that bind an address want to find it on an interface.
    for (int host = 2; host <= 6; ++host) {
        const std::string address = "127.0.0." + std::to_string(host) + "/32";
        const rez_test::ChildResult added = rez_test::RunChild({"ip", "addr", "add", address, "dev", "lo"});
        if (added.exit_status != 0) return "ip addr add " + address + ": " + added.err;
    }
    return {};
}

}  // namespace peers
