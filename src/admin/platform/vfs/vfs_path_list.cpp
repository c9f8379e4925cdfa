/*
 * Answers questions of existence, kind and content over a flat list of full virtual paths by
 * comparing prefixes; no tree is built. The free functions do the work on a plain vector, and
 * VfsPathList calls them with its mutex held. AddComponent fills that vector, and the questions
 * scan it in order of addition.
 */
#include "admin/platform/vfs/vfs_path_list.h"

#include <algorithm>

namespace {
// Six units: the size of the array counts the closing zero, which the 1 takes off.
constexpr std::size_t PREFIX_LENGTH = sizeof(VFS_PREFIX_TEXT) / sizeof(char16_t) - 1;

bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// What follows the prefix p in the listed path P: '\0' for the end of P.
char16_t NextAfter(const std::u16string& listed, const std::u16string& prefix) {
    return listed.size() == prefix.size() ? u'\0' : listed[prefix.size()];
}
}  // namespace

std::u16string MakeVfsFilePath(const std::u16string& dir, const std::u16string& name) {
    bool dir_slash = !dir.empty() && dir.back() == u'/';
    bool name_slash = !name.empty() && name.front() == u'/';
    // Exactly one side brings the slash, so plain joining is right; below, one is added when both
    // lack it and one dropped when both have it.
    if (dir_slash != name_slash) return dir + name;
    if (!dir_slash) return dir + u"/" + name;
    return dir + name.substr(1);
}

std::u16string GetNextInPath(const std::u16string& path, const std::u16string& dir) {
    if (!StartsWith(path, dir)) return {};
    std::size_t end = path.find(u'/', dir.size());
    return path.substr(dir.size(), end == std::u16string::npos ? std::u16string::npos : end - dir.size());
}

bool IsVfsRootEntry(const std::u16string& path) {
    return StartsWith(path, VFS_PREFIX_TEXT) && path.find(u'/', PREFIX_LENGTH) == std::u16string::npos;
}

bool PathListEntryExists(const std::vector<std::u16string>& paths, const std::u16string& path) {
    return std::any_of(paths.begin(), paths.end(), [&](const std::u16string& listed) {
        if (!StartsWith(listed, path)) return false;
        char16_t next = NextAfter(listed, path);
        return next == u'/' || next == u'\0';
    }) && path != VFS_PREFIX_TEXT;
}

bool PathListEntryIsDir(const std::vector<std::u16string>& paths, const std::u16string& path) {
    // The bare prefix is a directory even while the list is empty, though PathListEntryExists
    // answers false for it.
    if (path == VFS_PREFIX_TEXT) return true;
    return std::any_of(paths.begin(), paths.end(), [&](const std::u16string& listed) {
        if (!StartsWith(listed, path)) return false;
        if (NextAfter(listed, path) == u'/') return true;
        // A component without files is listed as its bare root, which has no '/' after it and is a
        // directory all the same.
        return IsVfsRootEntry(listed) && listed == path;
    });
}

bool PathListEntryIsFile(const std::vector<std::u16string>& paths, const std::u16string& path) {
    for (const std::u16string& listed : paths) {
        if (!StartsWith(listed, path)) continue;
        if (IsVfsRootEntry(listed) && listed == path) return false;
        // After the prefix test, equal length means equal paths.
        if (listed.size() == path.size()) return true;
    }
    return false;
}

std::vector<std::u16string> PathListEntries(const std::vector<std::u16string>& paths, const std::u16string& dir) {
    std::vector<std::u16string> names;
    if (dir.empty()) return names;
    std::u16string prefix = dir.back() == u'/' ? dir : dir + u"/";
    for (const std::u16string& listed : paths) {
        if (!StartsWith(listed, prefix)) continue;
        std::u16string name = GetNextInPath(listed, prefix);
        // Files in one subdirectory share its name: "img/a.png" and "img/b.png" give a single
        // "img".
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

void VfsPathList::AddComponent(const std::u16string& root, const std::vector<std::u16string>& files) {
    // Held for the whole component, so a reader sees all of its paths or none.
    std::lock_guard lock(mutex_);
    if (files.empty()) {
        paths_.push_back(root);
        return;
    }
    for (std::u16string name : files) {
        std::replace(name.begin(), name.end(), u'\\', u'/');
        paths_.push_back(MakeVfsFilePath(root, name));
    }
}

bool VfsPathList::EntryExists(const std::u16string& path) const {
    std::lock_guard lock(mutex_);
    return PathListEntryExists(paths_, path);
}

bool VfsPathList::EntryIsDir(const std::u16string& path) const {
    std::lock_guard lock(mutex_);
    return PathListEntryIsDir(paths_, path);
}

bool VfsPathList::EntryIsFile(const std::u16string& path) const {
    std::lock_guard lock(mutex_);
    return PathListEntryIsFile(paths_, path);
}

std::vector<std::u16string> VfsPathList::Entries(const std::u16string& dir) const {
    std::lock_guard lock(mutex_);
    return PathListEntries(paths_, dir);
}

std::vector<std::u16string> VfsPathList::Snapshot() const {
    std::lock_guard lock(mutex_);
    // The copy is made before the lock is released, so the caller can walk it while components are
    // being added.
    return paths_;
}
