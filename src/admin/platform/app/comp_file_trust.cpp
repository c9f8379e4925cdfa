/*
 * Judges a path by its permissions and owner, stopping at the first failed test, and reports a
 * refusal with the one reason the verdict carries.
 */
#include "admin/platform/app/comp_file_trust.h"

#include "admin/platform/hostlog/rez_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

TrustVerdict CheckComponentFileTrust(const std::string& path) {
    struct stat status {};
    // stat follows symbolic links, so the mode and owner tested are the target's, not the link's.
    if (::stat(path.c_str(), &status) != 0) return {false, std::string("cannot be examined: ") + std::strerror(errno)};
    if ((status.st_mode & S_IWOTH) != 0) return {false, "writable by others"};
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return {false, "owned by another user (uid " + std::to_string(status.st_uid) + ")"};
    return {true, {}};
}

void ReportDistrust(const std::string& what, const std::string& path, const TrustVerdict& verdict) {
    Log(LogLoader, sstring((what + " \"" + path + "\": " + verdict.reason).c_str()));
    static std::mutex mutex;
    // Allocated once and not deleted, so it stays usable while other statics are destroyed at
    // exit.
    static auto* told = new std::set<std::pair<std::string, std::string>>();
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!told->insert({path, verdict.reason}).second) return;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s \"%s\": %s\n", what.c_str(), path.c_str(), verdict.reason.c_str());
    std::fflush(stderr);
}
