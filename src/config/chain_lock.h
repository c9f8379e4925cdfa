#pragma once
// The exclusive lock an open chain holds on its main file.

#include <string>

#include "config/config_file.h"
#include "runtime/core/unique_fd.h"

struct ConfigChainLock {
    UniqueFd fd;  // open on the main file's inode, flock(LOCK_EX) held
};

namespace config {

// Opens the path ("r", else "a+", which creates it), locks it and checks that
// the path still names the locked inode, else starts again; within the lock
// wait. The descriptor (readable, close-on-exec), or an empty one.
UniqueFd OpenLocked(const std::string &path);

}  // namespace config
