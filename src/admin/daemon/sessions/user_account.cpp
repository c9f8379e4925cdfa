/*
 * Looks an account up by name and copies the library's answer into a UserAccount of its own. Two
 * loops, one for the record and one for the group list, enlarge their buffer until the answer fits
 * or a limit is reached.
 */
#include "admin/daemon/sessions/user_account.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

std::optional<UserAccount> LookupAccount(const std::string& name, bool with_groups) {
    if (name.empty()) return std::nullopt;
    std::vector<char> buffer(4096);
    passwd record{};
    passwd* found = nullptr;
    for (;;) {
        const int status = ::getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found);
        // The sizes run 4096, 16384, 65536, 262144, 1048576; ERANGE at the last one ends as no
        // account.
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (status != 0 || found == nullptr) return std::nullopt;
        break;
    }
    UserAccount account{found->pw_name, found->pw_uid, found->pw_gid, {}};
    if (!with_groups) return account;
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        account.groups.resize(static_cast<std::size_t>(count));
        int wanted = count;
        if (::getgrouplist(account.name.c_str(), account.gid, account.groups.data(), &wanted) >= 0) {
            account.groups.resize(static_cast<std::size_t>(wanted));
            return account;
        }
        // When wanted names no larger number, doubling still makes the next attempt differ.
        count = wanted > count ? wanted : count * 2;
    }
    return std::nullopt;
}
