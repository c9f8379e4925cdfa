/*
 * Builds the private machine in the calling process: EnterPrivateHost unshares its namespaces,
 * brings up loopback, mounts a private /tmp, lays a writable /etc over the real one and then
 * writes the host files into it. That order matters, since the /etc layers live in the private
 * /tmp. AddAccount and AddTestAccounts change /etc through RunTool, so they belong after a
 * successful EnterPrivateHost. Failures travel as text, where an empty string means success;
 * WriteHostFile throws instead, and EnterPrivateHost turns that into text.
 */
#include "private_host.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "process/child_run.h"
#include "process/private_mount.h"
#include "process/whole_file.h"

namespace drunamd_test {
namespace {

// Reads errno, so it has to run before another call can overwrite the failing call's value.
std::string Failure(const std::string& call) { return call + ": " + std::strerror(errno); }

std::string LoopbackUp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failure("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) error = Failure("SIOCGIFFLAGS lo");
    // Adds the flag to those just read, so the interface's other flags survive. After a failed
    // read the result is not used, because the next line checks the error first.
    request.ifr_flags |= IFF_UP;
    if (error.empty() && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0) error = Failure("SIOCSIFFLAGS lo");
    ::close(fd);
    return error;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// /etc becomes a copy in tmpfs: an overlay whose upper layer is in the private
// /tmp (copy on write, the real /etc its read-only lower layer), or, where no
// overlay can be mounted, a tmpfs holding a full copy.
std::string PrivateEtc() {
    const std::string base = "/tmp/.etc";
    // Fails when the directory exists, so a second call under the same /tmp returns an error
    // instead of stacking another layer.
    if (::mkdir(base.c_str(), 0755) != 0) return Failure("mkdir " + base);
    ::mkdir((base + "/upper").c_str(), 0755);
    ::mkdir((base + "/work").c_str(), 0755);
    // Overlayfs wants the upper and work directories on the same filesystem, hence both lie under
    // one base.
    const std::string layers = "lowerdir=/etc,upperdir=" + base + "/upper,workdir=" + base + "/work";
    // A failed overlay mount is not reported; it selects the full copy below.
    if (::mount("overlay", "/etc", "overlay", 0, layers.c_str()) == 0) return {};
    const std::string copy = base + "/copy";
    if (::mkdir(copy.c_str(), 0755) != 0) return Failure("mkdir " + copy);
    if (::mount("tmpfs", copy.c_str(), "tmpfs", 0, "mode=0755") != 0) return Failure("mount tmpfs " + copy);
    // The trailing "/." copies the contents of /etc, hidden files included, rather than an "etc"
    // directory inside the copy; -a keeps owners and modes.
    if (std::string error = RunTool({"cp", "-a", "/etc/.", copy}); !error.empty()) return error;
    if (::mount(copy.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) return Failure("bind mount /etc");
    // Only the extra mount point goes away: the bind mount on /etc keeps the tmpfs alive.
    if (::umount2(copy.c_str(), MNT_DETACH) != 0) return Failure("umount " + copy);
    return {};
}

}  // namespace

bool CanBuildPrivateHost() { return ::geteuid() == 0; }

std::string RunTool(const std::vector<std::string>& argv, const std::string& input) {
    rez_test::ChildOptions options;
    // Key generation among the tools takes long on a loaded machine.
    options.timeout_ms = 120000;
    std::string input_path;
    if (!input.empty()) {
        // The process id keeps apart processes that share a /tmp.
        input_path = "/tmp/.tool-input-" + std::to_string(::getpid());
        rez_test::WriteWholeFile(input_path, input);
        options.input_path = input_path;
    }
    const rez_test::ChildResult result = rez_test::RunChild(argv, options);
    // Comes before the result is examined, so a failing tool leaves no input file behind either.
    if (!input_path.empty()) ::unlink(input_path.c_str());
    if (!result.started) return argv[0] + ": could not be started";
    if (result.exit_status != 0) return argv[0] + " failed: " + result.out + result.err;
    return {};
}

std::string EnterPrivateHost(const PrivateHostOptions& options) {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS) != 0) return Failure("unshare");
    // The new mount namespace inherits shared propagation; without this recursive change, the
    // mounts below could spread back to the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return Failure("mount private /");
    if (std::string error = LoopbackUp(); !error.empty()) return error;
    if (std::string error = rez_test::MountTmpfsKeepingTrees("/tmp", "mode=1777"); !error.empty()) return error;
    if (std::string error = PrivateEtc(); !error.empty()) return error;
    if (::sethostname(options.host_name.c_str(), options.host_name.size()) != 0) return Failure("sethostname");
    try {
        WriteHostFile("/etc/hosts", "127.0.0.1 localhost\n" + options.host_address + " " + options.host_name + "\n");
        WriteHostFile("/etc/pam.d/drunamd", Joined(options.pam_stack));
        // Lets every user in from everywhere, so the pam_access line of the default stack refuses
        // nobody.
        WriteHostFile("/etc/security/access.conf", "+:ALL:ALL\n");
        for (const char* release : {"/etc/redhat-release", "/etc/SuSE-release"}) ::unlink(release);
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

void WriteHostFile(const std::string& path, const std::string& text, unsigned mode) {
    rez_test::WriteWholeFile(path, text);
    // Sets the exact mode whatever the umask was when the file was written.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error(Failure("chmod " + path));
}

std::string AddAccount(const std::string& name, const std::string& password,
                       const std::vector<std::string>& extra_useradd_words) {
    std::vector<std::string> argv = {"useradd", "-l", "-M"};
    argv.insert(argv.end(), extra_useradd_words.begin(), extra_useradd_words.end());
    argv.push_back(name);
    if (std::string error = RunTool(argv); !error.empty()) return error;
    // SHA-512 rather than the slow default hash: the tests log in many times.
    return RunTool({"chpasswd", "-c", "SHA512"}, name + ":" + password + "\n");
}

std::string AddTestAccounts() {
    // The group comes first because useradd -G needs an existing one. Each later step runs only
    // while the error is empty, so the first complaint is the one returned.
    std::string error = RunTool({"groupadd", "projectx"});
    if (error.empty()) error = AddAccount("alice", "alice-pw", {"-G", "projectx"});
    if (error.empty()) error = AddAccount("bob", "bob-pw");
    if (error.empty()) error = AddAccount("rootgroup", "rg-pw", {"-g", "0"});
    if (error.empty()) error = AddAccount("expired", "old-pw");
    // Day 0 is 1 January 1970: the password stays right, but the account itself has expired.
    if (error.empty()) error = RunTool({"chage", "-E", "0", "expired"});
    if (error.empty()) error = RunTool({"chpasswd", "-c", "SHA512"}, "root:root-pw\n");
    return error;
}

}  // namespace drunamd_test
