#pragma once
// What the location cache needs of an application's global virtual file system
// (the "vfs://" tree that lists each component's packaged files).
#include <string>
#include <vector>

class ComponentVfs {
public:
    virtual ~ComponentVfs() = default;
    // The bare names of the entries of a "vfs://" directory; empty when there is none.
    virtual std::vector<std::string> DirEntries(const std::string& directory) = 0;
    virtual bool EntryIsDir(const std::string& path) = 0;
};

inline constexpr const char* VFS_PREFIX = "vfs://";
