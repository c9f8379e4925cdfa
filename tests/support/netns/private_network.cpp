#include "netns/private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace rez_test {
namespace {

constexpr char kMarker[] = "REZ_TEST_PRIVATE_NETWORK";

bool BringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return up;
}

// The hosts file lives in a folder of its own that is never removed while the
// bind mount is live; the mount ends with the namespace.
bool LayHostsFile() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    char folder[] = "/tmp/rez-hostsXXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    const std::string path = std::string(folder) + "/hosts";
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) return false;
    std::fprintf(file, "127.0.0.1 localhost\n%s %s reztest\n", kPrivateHostAddress, kPrivateHostName);
    std::fclose(file);
    // a private tmpfs over the folder would hide it; the bind keeps the file reachable
    const bool laid = mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
    // The file stays reachable through the mount; its name can go at once.
    (void)unlink(path.c_str());
    (void)rmdir(folder);
    return laid;
}

bool inside = false;

}  // namespace

bool InPrivateNetwork() { return inside; }

bool EnterPrivateNetwork(int argc, char** argv) {
    if (std::getenv(kMarker) == nullptr) {
        if (geteuid() != 0) return false;
        setenv(kMarker, "1", 1);
        std::vector<char*> arguments;
        static char unshare_name[] = "unshare";
        static char flags[] = "-mnu";
        static char separator[] = "--";
        arguments.push_back(unshare_name);
        arguments.push_back(flags);
        arguments.push_back(separator);
        static char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (length <= 0) return false;
        self[length] = '\0';
        arguments.push_back(self);
        for (int index = 1; index < argc; ++index) arguments.push_back(argv[index]);
        arguments.push_back(nullptr);
        execvp("unshare", arguments.data());
        unsetenv(kMarker);  // no unshare: run here, without the private network
        return false;
    }
    unsetenv(kMarker);  // children of the tests start from a clean environment
    if (!BringLoopbackUp()) return false;
    if (sethostname(kPrivateHostName, std::strlen(kPrivateHostName)) != 0) return false;
    inside = LayHostsFile();
    return inside;
}

bool WaitForListener(const std::string& address, int port, int timeout_ms) {
    return WaitUntil(
        [&] {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd == -1) return false;
            sockaddr_in target{};
            target.sin_family = AF_INET;
            target.sin_port = htons(static_cast<std::uint16_t>(port));
            inet_pton(AF_INET, address.c_str(), &target.sin_addr);
            const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0;
            close(fd);
            return accepted;
        },
        timeout_ms);
}

bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace rez_test
