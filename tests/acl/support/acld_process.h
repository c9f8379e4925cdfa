#pragma once
// Runs the real acld for a test: a home directory with its data, log and credentials
// folders, a configuration directory, and a wait on the binding file.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "process/temp_dir.h"

namespace acl_test {

struct AcldFiles {
    std::string pac_conf;
    std::string policy_conf;
    std::string admin_password;  // written clear to pac_ldap.cred
};

class AcldProcess {
public:
    explicit AcldProcess(const AcldFiles& files, const std::vector<std::string>& extra_args = {});
    ~AcldProcess();
    AcldProcess(const AcldProcess&) = delete;
    AcldProcess& operator=(const AcldProcess&) = delete;

    // Waits until the binding file holds a status; the status line ("COMPLETE: " or "ERROR: ").
    std::optional<std::string> wait_for_binding(std::chrono::milliseconds timeout);
    // Waits for the daemon to end; exit status or -1.
    int wait_exit(std::chrono::milliseconds timeout);
    void signal(int number);

    pid_t pid() const { return pid_; }
    std::string home() const { return home_.path(); }
    std::string data_dir() const { return home_.path() + "/server_root/pac/data"; }
    std::string log_dir() const { return home_.path() + "/server_root/logs"; }
    std::string creds_dir() const { return home_.path() + "/server_root/pac/creds"; }
    std::string config_dir() const { return config_.path(); }
    std::string binding_file() const { return data_dir() + "/bindingFile"; }
    // The content of the log stream ("PacErr", "PacLog", "PacPac", "PacTra").
    std::string log(const std::string& stream) const;

private:
    rez_test::TempDir home_;
    rez_test::TempDir config_;
    pid_t pid_ = -1;
};

std::string acld_path();

}  // namespace acl_test
