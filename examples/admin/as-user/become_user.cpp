/*
 * Gives up root for one account: the steps that need root rights come first and setuid last, since
 * it takes those rights away. A failure midway returns its text and leaves the earlier steps in
 * force.
 */
#include "become_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

std::string Failed(const std::string& call, const std::string& name) {
    return call + " for \"" + name + "\": " + std::strerror(errno);
}

}  // namespace

std::string BecomeUser(const std::string& name) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* account = nullptr;
    const int looked = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &account);
    if (looked != 0 || account == nullptr) return "there is no account \"" + name + "\"";
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // A non-root account that already runs the process is left alone, groups included.
    if (::geteuid() == uid && ::getuid() == uid && ::geteuid() != 0) return {};
    if (::geteuid() != 0) return "only root can become \"" + name + "\"";
    if (::initgroups(account->pw_name, gid) != 0) return Failed("initgroups", name);
    if (::setgid(gid) != 0) return Failed("setgid", name);
    if (::setuid(uid) != 0) return Failed("setuid", name);
    if (::getuid() != uid || ::geteuid() != uid || ::getgid() != gid || ::getegid() != gid)
        return "the identity of \"" + name + "\" did not take";
    // This call has to fail: success would mean root rights survived. Root itself is exempt, as it
    // would succeed there.
    if (uid != 0 && ::setuid(0) == 0) return "after becoming \"" + name + "\" the process could become root again";
    return {};
}
