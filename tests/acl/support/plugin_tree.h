#pragma once
// The fixed paths of the proxy plug-in (/etc/paccp.conf, /usr/sbin/acld and the
// home /opt/kov/quendil/lr) laid over the machine's folders in a private mount
// namespace of the calling process, so that nothing outside the test sees them:
// /etc and /usr/sbin show the tree's files over the real ones (read-only), the home
// is the tree's own folder (writable). Every child started afterwards shares the
// namespace. Needs root and a process that has not started threads yet.
#include <map>
#include <string>

#include "process/temp_dir.h"

namespace acl_test {

inline constexpr const char* kPluginHome = "/opt/kov/quendil/lr";

class PluginTree {
public:
    // The configuration folder's files are given here: a file that appears in a lower
    // layer after the mount need not show. Throws when a mount cannot be had.
    explicit PluginTree(const std::map<std::string, std::string>& etc_files);
    ~PluginTree();  // unmounts before the tree goes
    PluginTree(const PluginTree&) = delete;
    PluginTree& operator=(const PluginTree&) = delete;

    // Rewrites a file of the configuration folder in place, so that readers of
    // /etc/NAME see the new text at once.
    void write_etc(const std::string& name, const std::string& text);
    std::string etc_path(const std::string& name) const { return tree_.path() + "/etc/" + name; }
    std::string binding_file() const { return std::string(kPluginHome) + "/server_root/pac/data/bindingFile"; }
    std::string log_dir() const { return std::string(kPluginHome) + "/server_root/logs"; }
    std::string creds_dir() const { return std::string(kPluginHome) + "/server_root/pac/creds"; }
    // The content of the daemon's ("Server") or the plug-in's ("Client") log stream.
    std::string log(const std::string& stream, const std::string& program = "Server") const;
    // SIGKILLs a daemon the binding file still names (only one running the daemon program).
    void kill_daemon();

private:
    void mount_over(const std::string& folder);
    rez_test::TempDir tree_;
    bool mounted_ = false;
};

}  // namespace acl_test
