#pragma once
// The path list of a global VFS and the questions asked of it. Paths are compared
// unit by unit, case-sensitively, and never normalised: "." and ".." are names
// like any other, and doubled slashes stay. Directories below a component's root
// exist only as prefixes of file paths.

#include <mutex>
#include <string>
#include <vector>

// "vfs://": the root of every virtual path.
inline constexpr char16_t VFS_PREFIX_TEXT[] = u"vfs://";

// Joins a directory and a name with exactly one '/'.
std::u16string MakeVfsFilePath(const std::u16string& dir, const std::u16string& name);
// The first name in path after the prefix dir: the text up to the next '/' or the end.
std::u16string GetNextInPath(const std::u16string& path, const std::u16string& dir);
// True for "vfs://" + name with no '/' after the prefix.
bool IsVfsRootEntry(const std::u16string& path);

// The answers over one list of full paths, in order of addition.
bool PathListEntryExists(const std::vector<std::u16string>& paths, const std::u16string& path);
bool PathListEntryIsDir(const std::vector<std::u16string>& paths, const std::u16string& path);
bool PathListEntryIsFile(const std::vector<std::u16string>& paths, const std::u16string& path);
// Names directly below dir in order of first appearance; dir with or without a
// trailing '/'. An empty dir lists nothing.
std::vector<std::u16string> PathListEntries(const std::vector<std::u16string>& paths, const std::u16string& dir);

// The list a global VFS keeps. Additions come from the application thread while
// plug-in threads may read. One plain lock: a readers-first lock would let
// polling readers starve the application thread's additions.
class VfsPathList {
public:
    // The paths of one component: its root alone when it has no files, else one
    // path per file below the root, backslashes turned into '/'.
    void AddComponent(const std::u16string& root, const std::vector<std::u16string>& files);
    bool EntryExists(const std::u16string& path) const;
    bool EntryIsDir(const std::u16string& path) const;
    bool EntryIsFile(const std::u16string& path) const;
    std::vector<std::u16string> Entries(const std::u16string& dir) const;
    std::vector<std::u16string> Snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::u16string> paths_;
};
