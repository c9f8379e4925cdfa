#pragma once
// The daemon's pac.conf for tests: its own port, the test's slapd, and the settings a
// test varies.
#include <string>

#include "slapd_server.h"

namespace acl_test {

struct AcldSettings {
    std::string authentication = "primary";
    std::string authorization = "none";
    bool cred_cache = false;
    bool policy_cache = false;
    bool ssl = false;
    std::string admin_dn = kAdminDn;
    std::string extra_server_lines;
};

std::string acld_pac_conf(int port, const SlapdServer& slapd, const AcldSettings& settings);

}  // namespace acl_test
