#include "admin/platform/app/comp_file_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TrustVerdict CheckComponentFileTrust(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {false, "stat \"" + path + "\": " + std::strerror(errno)};
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {false, "\"" + path + "\" is writable by group or others"};
    if (status.st_uid != 0 && status.st_uid != ::geteuid())
        return {false, "\"" + path + "\" is owned by another user (uid " + std::to_string(status.st_uid) + ")"};
    return {true, {}};
}
