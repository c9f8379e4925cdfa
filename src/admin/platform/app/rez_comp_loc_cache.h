#pragma once
// RezCompLocCache: finds the file that provides a component name along an ordered
// list of search paths. Each path is scanned once per process (the scan cache is
// shared by every cache); earlier paths win, and within one path the file whose
// path sorts first. Application thread only.
#include "runtime/text/sstring.h"

#include <map>
#include <string>
#include <vector>

class RezApp;

class RezCompLocCache {
public:
    RezCompLocCache() = default;
    RezCompLocCache(RezApp* app, const sstring& currentDirectory);

    void SetApp(RezApp* app) { app_ = app; }
    void SetName(const sstring& name) { name_ = name; }
    const sstring& GetName() const { return name_; }

    void SetCurDir(const sstring& dir);
    bool AddSearchPath(const sstring& path);
    bool PrependSearchPath(const sstring& path);
    bool AppendSearchPath(const sstring& path);
    bool RebuildCache();
    void ClearCache();
    [[nodiscard]] bool GetCompFilename(const sstring& componentName, sstring& fileName);
    std::vector<sstring> GetAddedPaths() const;
    void ShowCompLocs() const;
    bool HasPath(const sstring& path) const;
    void ElidePath(const sstring& path);
    sstring GetFullPath(const sstring& path) const;

    // file path -> component names it provides, in the order found; empty = no result.
    using FileComps = std::map<std::string, std::vector<std::string>>;
    FileComps CreateCompFileCacheForDir(const std::string& dir);
    FileComps CreateCompFileCacheForVfsDir(const std::string& dir);

    // Forgets every scanned directory (tests that change directories between cases).
    static void ForgetScans();

private:
    std::string Resolve(const std::string& converted) const;
    void MergeFile(const std::string& file, const std::vector<std::string>& names);

    std::map<std::string, std::string> components_;
    std::vector<std::string> paths_;
    RezApp* app_ = nullptr;
    std::string current_dir_;
    sstring name_;
};
