#pragma once
// Starting the access-control daemon as the proxy's child, waiting for its binding
// file, and stopping a daemon that a binding file names.
#include <sys/types.h>

#include <string>

namespace acl {

inline constexpr const char* kAcldProgram = "/usr/sbin/acld";
inline constexpr const char* kPluginConfigDirectory = "/etc";

struct BindingWait {
    int looks = 60;         // for the file to appear, the first at once
    int attempts = 60;      // to find a status line in it, each after a pause
    int interval_ms = 2000;
};

// 1 and the pid after "mypid:", 0 when the file cannot be opened or names none.
int read_bindingFile(const std::string& path, pid_t& pid);
// Up to 20 tries, 1 second apart; stops once the file is gone. 0 when it is gone.
int remove_bindfile(const std::string& path, int tries = 20, int interval_ms = 1000);
// True when /proc/PID/exe is the program (an upgraded program shows " (deleted)").
bool pac_pid_runs_program(pid_t pid, const std::string& program);
// Sends the termination signal to the daemon the binding file names, but only when
// that process runs the daemon program, then removes the file. 0, or -1 when no
// signal could be sent to a named process.
int kill_acld(const std::string& binding_file, const std::string& program = kAcldProgram);
// 0 after "COMPLETE:"; -1 (code 48, message 48) after "ERROR:" or when no status came;
// 2 (code 37) when the file never appeared; the failure's value (code 40) when it
// could not be looked at.
int waitForacldInit(const std::string& binding_file, int& code, const BindingWait& wait = {});
// Forks and executes the daemon with "-h" home "-C" config_directory, then waits.
// -1 with code 44 when the fork fails.
int start_acld(const std::string& program, const std::string& home, const std::string& config_directory,
               const std::string& binding_file, int& code, const BindingWait& wait = {});

}  // namespace acl
