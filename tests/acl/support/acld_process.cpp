/*
 * Runs the daemon as a child process in temporary folders. The constructor writes the
 * configuration and credentials and starts the program, wait_for_binding() watches for the status
 * it reports, and the destructor kills whatever still runs. pid_ carries the state: it is positive
 * while there is a child to signal or reap.
 */
#include "acld_process.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "process/child_run.h"
#include "process/whole_file.h"

namespace acl_test {

using rez_test::ReadWholeFile;
using rez_test::StartChild;
using rez_test::WaitChild;
using rez_test::WriteWholeFile;

std::string acld_path() { return ACLD_PROGRAM_PATH; }

AcldProcess::AcldProcess(const AcldFiles& files, const std::vector<std::string>& extra_args) {
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(log_dir());
    std::filesystem::create_directories(creds_dir());
    WriteWholeFile(config_.File("pac.conf"), files.pac_conf);
    WriteWholeFile(config_.File("pacpolicy.conf"), files.policy_conf);
    WriteWholeFile(creds_dir() + "/pac_ldap.cred", files.admin_password + "\n");
    std::vector<std::string> argv = {acld_path(), "-h", home(), "-C", config_dir()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    // Comes last, because the daemon may read its files as soon as it runs.
    pid_ = StartChild(argv);
}

AcldProcess::~AcldProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    WaitChild(pid_, std::chrono::seconds(20));
}

std::optional<std::string> AcldProcess::wait_for_binding(std::chrono::milliseconds timeout) {
    // The watch is set before the first read, so a status written between the read and the poll
    // still leaves an event. Non-blocking mode lets the drain loop below end.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, data_dir().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::optional<std::string> status;
    for (;;) {
        const std::string content = ReadWholeFile(binding_file());
        // Any other content, including a missing or half-written prefix, counts as not ready yet.
        if (content.rfind("COMPLETE: ", 0) == 0 || content.rfind("ERROR: ", 0) == 0) {
            status = content.substr(0, content.find('\n'));
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{watch, POLLIN, 0};
        // Waits at most a second at a time, so the file is read again even if no event arrives.
        if (::poll(&entry, 1, static_cast<int>(std::min<long>(left.count(), 1000))) > 0) {
            char events[4096];
            // Empties the queue; leftover events would make the next poll return at once.
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    ::close(watch);
    return status;
}

int AcldProcess::wait_exit(std::chrono::milliseconds timeout) {
    const int status = WaitChild(pid_, timeout);
    // The child has been reaped and its number may be reused, so the destructor must not kill it.
    if (status >= 0) pid_ = -1;
    return status;
}

void AcldProcess::signal(int number) { ::kill(pid_, number); }

std::string AcldProcess::log(const std::string& stream) const {
    std::string content;
    // Files are joined in directory order, which is unspecified, so text from several dates may
    // not be chronological.
    for (const auto& entry : std::filesystem::directory_iterator(log_dir()))
        if (entry.path().filename().string().rfind(stream + "_Server.", 0) == 0) content += ReadWholeFile(entry.path());
    return content;
}

}  // namespace acl_test
