#pragma once
// A private machine for one test process: its own mount, network and host-name
// namespaces, only "lo", a tmpfs /tmp and a tmpfs copy of /etc (copy on write) in which the test
// makes accounts, its PAM stack for "drunamd" and its hosts file. Everything
// vanishes with the process; the machine's own /etc is never written.
#include <string>
#include <vector>

namespace drunamd_test {

struct PrivateHostOptions {
    std::string host_name = "drunamd-test";
    // The host name resolves to this address in /etc/hosts.
    std::string host_address = "127.0.1.1";
    // Lines of /etc/pam.d/drunamd; the default checks pam_unix and pam_access.
    std::vector<std::string> pam_stack = {
        "auth     required pam_unix.so nodelay",
        "account  required pam_unix.so",
        "account  required pam_access.so",
    };
};

// True when the test runs as root and may build a private host.
bool CanBuildPrivateHost();

// Moves the calling (single-threaded) process onto a private host. Empty, or why
// it failed.
std::string EnterPrivateHost(const PrivateHostOptions& options = {});

// Writes a file of the private host (its /etc included); throws on failure.
void WriteHostFile(const std::string& path, const std::string& text, unsigned mode = 0644);

// useradd -l -M with the extra words, then the password through chpasswd.
// Empty, or the tools' complaint.
std::string AddAccount(const std::string& name, const std::string& password,
                       const std::vector<std::string>& extra_useradd_words = {});
// The accounts the daemon's tests log in with: alice (also in group "projectx"),
// bob, rootgroup (primary group 0), expired (chage -E 0), and root with a
// password. Empty, or the tools' complaint.
std::string AddTestAccounts();

std::string RunTool(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace drunamd_test
