#pragma once
// The token directory and the session directories in it. Cleaning works on
// directory descriptors and never follows a symbolic link, since users own their
// session directories and may leave links there.
#include <string>

// Removes everything below the directory (and the directory itself with
// remove_self). count grows by one for each entry that could not be removed.
void cleanTokenDir(const std::string& directory, unsigned long* count, bool remove_self);

// Empties an existing token directory (logging leftovers) or makes it (0700).
// False for an empty path or when it cannot be made.
bool isTokenDirOk(const std::string& directory);
