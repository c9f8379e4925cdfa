#pragma once
// Shared by the FileIO_ units: the last error and the W-to-A path conversion.

#include <sys/types.h>

#include <array>
#include <string>

#include "runtime/files/file_io.h"

struct FILEDATA {
    int locked;                                 // 1 while the file holds its lock
    std::array<char, FILEIO_MAX_PATH + 1> path;  // as opened
    int fd;
    dev_t lock_device;  // the file the lock was taken on, while locked
    ino_t lock_inode;
};

namespace rez::files {

// Stores errno as the last error.
void StoreLastError();
void SetLastError(int error);

// The 8-bit form of a UTF-16 path in the default LOCALE; false (with the last
// error set) for null or a path that does not fit the path buffers.
[[nodiscard]] bool PathToAnsi(const unsigned short* path, std::string& ansi);
// UTF-16 of 8-bit text in the default LOCALE into a buffer of size units,
// cut and always terminated.
void AnsiToUnits(const char* text, unsigned short* output, unsigned int size);

// True for a usable 8-bit path: not null, not empty, short enough.
[[nodiscard]] bool IsUsablePath(const unsigned char* path);

inline const char* AsChars(const unsigned char* text) { return reinterpret_cast<const char*>(text); }
inline const unsigned char* AsBytes(const char* text) { return reinterpret_cast<const unsigned char*>(text); }

}  // namespace rez::files
