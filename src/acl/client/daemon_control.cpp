/*
 * Starts and stops the daemon process, with a binding file as the channel between the two sides.
 * The file yields the pid that a stop signals, and its ERROR: or COMPLETE: line tells a start how
 * the daemon fared. A start does not clear the file itself, so kill_acld or remove_bindfile must
 * run first, or an old COMPLETE: line would count as success.
 */
#include "acl/client/daemon_control.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "acl/messages.h"
#include "acl/pac_utils.h"
#include "acl/text_utils.h"
#include "runtime/threads/timing.h"

namespace acl {
namespace {

bool starts_with(const char* line, const char* prefix) { return std::strncmp(line, prefix, std::strlen(prefix)) == 0; }

// 0 "COMPLETE:", 1 "ERROR:", -1 neither (or the file cannot be opened: -2).
int binding_status(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return -2;
    char line[129];
    int status = -1;
    // The first matching line decides. A file with neither line yet gives -1, on which
    // waitForacldInit keeps waiting.
    while (status < 0 && std::fgets(line, sizeof line, file) != nullptr) {
        if (starts_with(line, "ERROR:")) status = 1;
        else if (starts_with(line, "COMPLETE:")) status = 0;
    }
    std::fclose(file);
    return status;
}

void pause_ms(int ms) {
    if (ms > 0) millisleep(static_cast<unsigned>(ms));
}

}  // namespace

int read_bindingFile(const std::string& path, pid_t& pid) {
    pid = 0;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return 0;
    char line[81];
    int found = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // The first "mypid:" line settles it, even when its number is bad; "mypid:4321" gives
        // 4321.
        if (!starts_with(line, "mypid:")) continue;
        std::string digits(line + 6);
        while (!digits.empty() && pac_isspace(digits.back())) digits.pop_back();
        const auto number = parse_decimal(digits);
        // Above 0 is vital: kill with 0 or a negative pid addresses process groups. The upper
        // bound keeps the cast within 32 bits.
        if (number && *number > 0 && *number <= 0x7fffffff) {
            pid = static_cast<pid_t>(*number);
            found = 1;
        }
        break;
    }
    std::fclose(file);
    return found;
}

int remove_bindfile(const std::string& path, int tries, int interval_ms) {
    for (int i = 0; i < tries; ++i) {
        // A file already gone is success too. Pauses fall between tries, so three tries have two.
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
        if (i + 1 < tries) pause_ms(interval_ms);
    }
    pac_msg(1, 42, path.c_str());
    return 1;
}

bool pac_pid_runs_program(pid_t pid, const std::string& program) {
    if (pid <= 0) return false;
    char link[4096];
    const std::string proc = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t length = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (length <= 0) return false;
    const std::string target(link, static_cast<std::size_t>(length));
    // Linux adds " (deleted)" to the link when the running program's file has been removed or
    // replaced, as after an upgrade; that process still counts.
    return target == program || target == program + " (deleted)";
}

int kill_acld(const std::string& binding_file, const std::string& program) {
    // Stays 0 when the file gives no pid. The signal is not waited for, so the daemon may still be
    // ending on return.
    int result = 0;
    pid_t pid = 0;
    if (read_bindingFile(binding_file, pid) == 1) {
        // A stale or planted file must not make the proxy signal some other process.
        if (!pac_pid_runs_program(pid, program) || ::kill(pid, SIGTERM) != 0) {
            pac_msg(6, 17, static_cast<int>(pid));
            result = -1;
        }
    }
    remove_bindfile(binding_file);
    return result;
}

int waitForacldInit(const std::string& binding_file, int& code, const BindingWait& wait) {
    bool present = false;
    // First wait for the file to appear, then for its verdict; looks and attempts are counted
    // apart. A file that never comes gives 2 with code 37.
    for (int look = 0; look < wait.looks && !present; ++look) {
        if (look > 0) pause_ms(wait.interval_ms);
        struct stat info {};
        if (::stat(binding_file.c_str(), &info) == 0) {
            present = true;
            break;
        }
        if (errno != ENOENT) {
            code = 40;
            pac_msg(1, 40, binding_file.c_str());
            return errno;
        }
    }
    if (!present) {
        code = 37;
        pac_msg(1, 38, binding_file.c_str());
        return 2;
    }
    for (int attempt = 0; attempt < wait.attempts; ++attempt) {
        pause_ms(wait.interval_ms);
        const int status = binding_status(binding_file);
        // Not final: the next attempt may open it. If none does, the code becomes 48 at the end.
        if (status == -2) {
            code = 39;
            pac_msg(1, 39, binding_file.c_str());
            continue;
        }
        if (status == 0) {
            code = 0;
            return 0;
        }
        if (status == 1) break;
    }
    // An error line, or a daemon that never said it listens: not a success either way.
    code = 48;
    pac_msg(1, 48, "acld");
    return -1;
}

int start_acld(const std::string& program, const std::string& home, const std::string& config_directory,
               const std::string& binding_file, int& code, const BindingWait& wait) {
    pac_debug_sleep(0);
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    const char* const argv[] = {program.c_str(), "-h", home.c_str(), "-C", config_directory.c_str(), nullptr};
    char failure[256];
    std::snprintf(failure, sizeof failure, "%s", pac_msg_get(1, 46));
    const pid_t pid = ::fork();
    if (pid < 0) {
        pac_msg(1, 44);
        code = 44;
        return -1;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        // The mask survives execv: if the proxy's thread blocked SIGTERM, the daemon would start
        // with it blocked and kill_acld might not end it.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The proxy's sockets, logs and pipes are not the daemon's to keep open.
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd < 65536; ++fd) ::close(fd);
        ::execv(program.c_str(), const_cast<char* const*>(argv));
        // Reached only when execv failed. The parent gets no direct word of it and notices through
        // the binding file that never appears.
        const ssize_t ignored = ::write(STDERR_FILENO, failure, std::strlen(failure));
        (void)ignored;
        ::_exit(127);
    }
    pac_msg(2, 45, static_cast<int>(pid));
    return waitForacldInit(binding_file, code, wait);
}

}  // namespace acl
