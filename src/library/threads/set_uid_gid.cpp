// Per-thread service identity. glibc's setresuid/setresgid change every
// thread of the process; the raw system calls change the calling thread only,
// which is what a pool thread switching to the service user needs.

#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/threads/thread_pool.h"

namespace {

constexpr size_t kBuffer = 2048;

int fail(const char *format, const char *name, int error) {
    HTLog_errorReflector(format, lib_gettp(), name, std::strerror(error));
    return -1;
}

}  // namespace

extern "C" {

int LinuxThreadSetUidGid(const char *user, const char *group) {
    const bool want_user = user != nullptr && *user != '\0';
    const bool want_group = group != nullptr && *group != '\0';
    if (!want_user && !want_group) return 0;
    struct passwd user_entry;
    struct passwd *found_user = nullptr;
    char user_buffer[kBuffer];
    if (want_user && (getpwnam_r(user, &user_entry, user_buffer, sizeof user_buffer, &found_user) != 0 ||
                      found_user == nullptr))
        return fail("Thread...... unknown service user \"%s\": %s\n", user, errno != 0 ? errno : ENOENT);
    struct group group_entry;
    struct group *found_group = nullptr;
    char group_buffer[kBuffer];
    if (want_group && (getgrnam_r(group, &group_entry, group_buffer, sizeof group_buffer, &found_group) != 0 ||
                       found_group == nullptr))
        return fail("Thread...... unknown service group \"%s\": %s\n", group, errno != 0 ? errno : ENOENT);
    const gid_t gid = found_group != nullptr ? found_group->gr_gid : (found_user != nullptr ? found_user->pw_gid : 0);
    if (gid != 0) {
        // Supplementary groups go too, so that none of root's stay with the thread.
        if (syscall(SYS_setgroups, 1, &gid) != 0)
            return fail("Thread...... setgroups for group \"%s\" failed: %s\n", want_group ? group : user, errno);
        if (syscall(SYS_setresgid, static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0)
            return fail("Thread...... switching to group \"%s\" failed: %s\n", want_group ? group : user, errno);
    }
    if (found_user != nullptr && found_user->pw_uid != 0) {
        if (syscall(SYS_setresuid, static_cast<uid_t>(-1), found_user->pw_uid, static_cast<uid_t>(-1)) != 0)
            return fail("Thread...... switching to user \"%s\" failed: %s\n", user, errno);
    }
    return 0;
}

}  // extern "C"
