#pragma once
// Writing a whole file so that readers see either the old or the new contents:
// path + ".tmp" is written, synced and renamed over path.
#include <sys/types.h>

#include <string>

// False with errno set when any step failed; the temporary file is then gone.
[[nodiscard]] bool ReplaceFileContents(const std::string& path, const std::string& bytes, mode_t mode);
// Everything left to read from fd (which stays open); false on a read error.
[[nodiscard]] bool ReadAll(int fd, std::string& bytes);
// The whole file; false when it cannot be opened or read.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::string& bytes);
