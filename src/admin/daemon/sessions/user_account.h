#pragma once
// Accounts of the system's account database, looked up with the re-entrant
// calls. A run-as-user child gets everything it needs from here before the fork.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

struct UserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one included
};

// None when there is no such account. With groups, the group list as initgroups
// would set it.
std::optional<UserAccount> LookupAccount(const std::string& name, bool with_groups);
