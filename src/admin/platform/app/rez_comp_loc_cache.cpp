/*
 * Turns an ordered list of search paths into a map from component name to the file that provides
 * it. A path is first resolved against the current directory, then appended; appending scans the
 * directory, or takes an earlier scan from a process-wide cache, and merges the names so that the
 * first provider stays. Moving a path clears the name map and replays the list through the same
 * append step, so the map follows the new order. Name lookups read the merged map and touch no
 * file.
 */
#include "admin/platform/app/rez_comp_loc_cache.h"

#include "admin/platform/app/comp_file_trust.h"
#include "admin/platform/app/component_vfs.h"
#include "admin/platform/app/path_redundancy.h"
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_native_comp.h"
#include "admin/platform/package/radiz.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/base/rez_paths.h"
#include "runtime/core/deru_error.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

std::string Text(const sstring& text) { return text.c_str() ? std::string(text.c_str()) : std::string(); }
sstring Text(const std::string& text) { return sstring(text.c_str()); }

// With start position 0, rfind can match only at the beginning, so this is a prefix test that does
// not search the rest of the path.
bool IsVfsPath(const std::string& path) { return path.rfind(VFS_PREFIX, 0) == 0; }

std::string ConvertSlashes(std::string path) {
    if (IsVfsPath(path)) return path;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The strict size comparison rejects a name that is nothing but the extension: ".so" has 3
// characters against a tail of 3 and fails, while "a.so" passes.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Only names that end exactly in the component extensions count: "x.so.bak" or
// "notes.radiz.txt" are never loaded.
bool IsPackageName(const std::string& name) { return EndsWith(name, ".radiz"); }
bool IsSharedObjectName(const std::string& name) { return EndsWith(name, ".so"); }

using ScanCache = std::map<std::string, RezCompLocCache::FileComps>;
// Allocated once and not deleted, so no static destructor can take it away from code that still
// runs at exit. Keys are resolved paths.
ScanCache& PathCache() {
    static auto* cache = new ScanCache();
    return *cache;
}

bool Trusted(const std::string& path) {
    TrustVerdict verdict = CheckComponentFileTrust(path);
    if (verdict.trusted) return true;
    ReportDistrust("Not loading components from", path, verdict);
    return false;
}

// The component identifier of a package, or nothing (logged) when it is none.
bool PackageComponent(const std::string& file, std::string& identifier) {
    // A reader that throws deruError costs just this file: it is logged and the scan goes on with
    // the next one.
    try {
        RADIZ package(Text(file));
        identifier = Text(package.ComponentID());
        Log(LogSearchPaths, Text("Found component " + identifier + " in file " + file));
        return !identifier.empty();
    } catch (const deruError& error) {
        Log(LogSearchPaths, Text(file + " is not a component: ") + GetExceptionString(error));
        return false;
    }
}

}  // namespace

// app_ must be set before SetCurDir, which adds the directory as a search path and scans a virtual
// one through the application.
RezCompLocCache::RezCompLocCache(RezApp* app, const sstring& currentDirectory) : app_(app) {
    SetCurDir(currentDirectory);
}

void RezCompLocCache::ForgetScans() { PathCache().clear(); }

void RezCompLocCache::SetCurDir(const sstring& dir) {
    const std::string converted = ConvertSlashes(Text(dir));
    Log(LogSearchPaths, sstring("Current dir for ") + name_ + " is " + Text(converted));
    // Stored before the path is added because Resolve joins relative paths to it. A previous
    // current directory stays in the search list.
    current_dir_ = converted;
    (void)AddSearchPath(Text(converted));
}

std::string RezCompLocCache::Resolve(const std::string& converted) const {
    // The emptiness check guards the index; an empty path is joined to the current directory like
    // a relative one.
    if (IsVfsPath(converted) || (!converted.empty() && converted[0] == '/')) return converted;
    return RemovePathRedundancy(Text(MakeDirPath(Text(current_dir_), Text(converted), false)));
}

sstring RezCompLocCache::GetFullPath(const sstring& path) const { return Text(Resolve(ConvertSlashes(Text(path)))); }

bool RezCompLocCache::AddSearchPath(const sstring& path) {
    const std::string original = Text(path);
    const std::string converted = ConvertSlashes(original);
    const std::string resolved = Resolve(converted);
    Log(LogSearchPaths, Text("Adding path " + resolved + " (originally " + original + ") to cache ") + name_);
    auto listed = std::find(paths_.begin(), paths_.end(), converted);
    // A path listed under this spelling moves to the end, which can change the file that provides
    // a name, so the map is rebuilt. A relative spelling whose resolved form is listed does not
    // match here and keeps its place, because AppendSearchPath ignores it.
    if (listed != paths_.end()) {
        paths_.erase(listed);
        paths_.push_back(resolved);
        return RebuildCache();
    }
    return AppendSearchPath(Text(resolved));
}

bool RezCompLocCache::PrependSearchPath(const sstring& path) {
    const std::string converted = ConvertSlashes(Text(path));
    const std::string resolved = Resolve(converted);
    Log(LogSearchPaths, Text("Prepending path " + resolved + " (originally " + converted + ") to cache ") + name_);
    auto listed = std::find(paths_.begin(), paths_.end(), converted);
    // When a relative spelling misses the resolved entry, the path is listed twice for a moment.
    // The rebuild replays from the front and AppendSearchPath drops the later copy: [/b, /a, /b]
    // becomes [/b, /a].
    if (listed != paths_.end()) paths_.erase(listed);
    paths_.insert(paths_.begin(), resolved);
    return RebuildCache();
}

void RezCompLocCache::MergeFile(const std::string& file, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // If /a/x.so and /b/y.so both provide "clock" and /a is appended first, the name stays
        // with /a/x.so.
        if (components_.count(name) == 0) {
            components_[name] = file;
            Log(LogSearchPaths, Text("Adding component " + name + " in file " + file + " to cache ") + name_);
        } else {
            Log(LogSearchPaths,
                Text("Ignoring component " + name + " in file " + file + ": we already have a comp with that name."));
        }
    }
}

// Expects a resolved path, since the search list and the scan cache are both matched by exact
// text.
bool RezCompLocCache::AppendSearchPath(const sstring& path) {
    const std::string resolved = Text(path);
    if (std::find(paths_.begin(), paths_.end(), resolved) != paths_.end()) {
        Log(LogSearchPaths, Text("Ignoring path " + resolved + ": it is already in the search path"));
        return true;
    }
    auto scanned = PathCache().find(resolved);
    if (scanned == PathCache().end()) {
        FileComps found = CreateCompFileCacheForDir(resolved);
        // An empty result is not put in the scan cache, so the next append of this path reads the
        // directory again. The path is still listed, which keeps its place for a rebuild.
        if (found.empty()) {
            Log(LogSearchPaths, Text("Path " + resolved + " contains no components"));
            paths_.push_back(resolved);
            return true;
        }
        scanned = PathCache().emplace(resolved, std::move(found)).first;
    }
    // FileComps is a sorted map, so files merge in path order and not in the arbitrary order of
    // readdir.
    for (const auto& [file, names] : scanned->second) MergeFile(file, names);
    paths_.push_back(resolved);
    return true;
}

bool RezCompLocCache::RebuildCache() {
    components_.clear();
    std::vector<std::string> previous;
    // The swap empties paths_ first; otherwise AppendSearchPath would find each path already
    // listed and merge nothing. Directories with a stored scan are not read again.
    previous.swap(paths_);
    Log(LogSearchPaths, sstring("Rebuilding the ") + name_ + " component location cache");
    for (const std::string& path : previous) (void)AppendSearchPath(Text(path));
    return true;
}

// Leaves the current directory and the shared scans alone, so a path added again can be merged
// from its stored scan.
void RezCompLocCache::ClearCache() {
    components_.clear();
    paths_.clear();
}

bool RezCompLocCache::GetCompFilename(const sstring& componentName, sstring& fileName) {
    auto found = components_.find(Text(componentName));
    // On a miss fileName keeps its old value, so the caller must test the result.
    if (found == components_.end()) return false;
    fileName = Text(found->second);
    Log(LogSearchPaths, Text("Found comp " + found->first + " from file " + found->second + " in cache ") + name_);
    return true;
}

std::vector<sstring> RezCompLocCache::GetAddedPaths() const {
    std::vector<sstring> paths;
    for (const std::string& path : paths_) paths.push_back(Text(path));
    return paths;
}

void RezCompLocCache::ShowCompLocs() const {
    for (const auto& [name, file] : components_) std::printf("%s lives in file %s\n", name.c_str(), file.c_str());
    std::fflush(stdout);
}

bool RezCompLocCache::HasPath(const sstring& path) const {
    return std::find(paths_.begin(), paths_.end(), Text(path)) != paths_.end();
}

// Matches exact text, without the slash conversion and resolving of AddSearchPath. Names merged
// from the path stay in components_ until RebuildCache.
void RezCompLocCache::ElidePath(const sstring& path) {
    auto found = std::find(paths_.begin(), paths_.end(), Text(path));
    if (found != paths_.end()) paths_.erase(found);
}

RezCompLocCache::FileComps RezCompLocCache::CreateCompFileCacheForDir(const std::string& dir) {
    if (IsVfsPath(dir)) return CreateCompFileCacheForVfsDir(dir);
    FileComps result;
    // The listing is closed on the returns below. unique_ptr does not call closedir for a null
    // pointer, so a directory that cannot be opened simply yields no files.
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), &::closedir);
    if (!listing) return result;
    if (!Trusted(dir)) return result;
    while (dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        // Links and entries of type DT_UNKNOWN are not skipped here; they go on to the name and
        // trust checks.
        if (entry->d_type == DT_DIR) continue;
        const bool package = IsPackageName(name);
        if (!package && !IsSharedObjectName(name)) continue;
        const std::string file = Text(MakeFilePath(Text(dir), Text(name), false));
        // Comes before the file is handed to PackageComponent or GetCompNamesFromPlugin, so a
        // distrusted file adds no names and the scan continues.
        if (!Trusted(file)) continue;
        if (package) {
            std::string identifier;
            if (PackageComponent(file, identifier)) result[file].push_back(identifier);
            continue;
        }
        std::vector<sstring> names;
        if (!GetCompNamesFromPlugin(Text(file), names)) continue;
        for (const sstring& found : names) {
            Log(LogSearchPaths, sstring("Found component ") + found + " in file " + Text(file));
            result[file].push_back(Text(found));
        }
        if (names.empty()) result.erase(file);
    }
    return result;
}

RezCompLocCache::FileComps RezCompLocCache::CreateCompFileCacheForVfsDir(const std::string& dir) {
    FileComps result;
    ComponentVfs* vfs = app_ != nullptr ? app_->GetComponentVfs() : nullptr;
    // The empty result is not stored by AppendSearchPath, so a later append can still scan the
    // path once a file system is attached.
    if (vfs == nullptr) {
        // No virtual file system is attached to this application: nothing to scan.
        Log(LogSearchPaths, Text("No virtual file system to scan " + dir));
        return result;
    }
    for (const std::string& name : vfs->DirEntries(dir)) {
        const std::string file = dir + "/" + name;
        // Only packages count here; a shared object in the virtual file system is passed over.
        if (vfs->EntryIsDir(file) || !IsPackageName(name)) continue;
        std::string identifier;
        if (PackageComponent(file, identifier)) result[file].push_back(identifier);
    }
    return result;
}
