#pragma once
// Registered applications: the programs the daemon may start and kill, each
// with the MD5 digest its file had at registration. They live in the apps file
// (drunamd.d/apps, three lines a record: path, digest, keyword or empty), which
// only the -regapp and -unregapp control runs write; the daemon brings its
// tables up to date with it before every lookup.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct AppRecord {
    std::string path;
    std::string digest;
    std::string keyword;  // empty: none
};

// Pure: the records of an apps file's text. A record cut inside its digest line
// is dropped; one cut inside its keyword line has no keyword.
std::vector<AppRecord> ParseAppsFile(const std::string& text);
// Pure: the file's text, records in ascending path order.
std::string RenderAppsFile(const std::map<std::string, std::string>& paths,
                           const std::map<std::string, std::string>& keywords);

// One copy of the tables and the stamp of the file they were read from. Not
// locked: the daemon's copy is guarded by the Main_ functions, and a child
// process works on a copy of its own.
class RegisteredApps {
public:
    explicit RegisteredApps(std::string apps_path = {}) : apps_path_(std::move(apps_path)) {}
    // True unless the file exists and cannot be opened or read.
    bool Refresh();
    // A keyword is replaced by its path (true); any other name stays (false).
    bool KeywordToPath(std::string& name) const;
    // The path (or keyword) is registered and its file still has the digest.
    // The file is hashed outside any lock the caller holds on this copy.
    bool IsRegistered(const std::string& name) const;
    void Delete(const std::string& path);
    bool Write() const;
    const std::string& apps_path() const { return apps_path_; }

    std::map<std::string, std::string> paths;     // path -> digest
    std::map<std::string, std::string> keywords;  // keyword -> path

private:
    struct Stamp {
        std::int64_t seconds = 0;
        std::int64_t nanoseconds = 0;
        std::int64_t size = -1;
        std::uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::string apps_path_;
    Stamp stamp_;
};

// The 32 upper-case hexadecimal digits of the file's MD5 digest; empty when it
// cannot be read.
std::string FileDigest(const std::string& path);

// The daemon's own tables (the apps file of its misc directory), under one lock.
bool Main_KeywordToAppPath(std::string& name);
bool Main_IsAppRegistered(const std::string& name);
// A consistent copy for a child process, never taken in the middle of a refresh.
RegisteredApps SnapshotRegisteredApps();

// The control runs.
void slRegApp(const std::string& path, bool keyword_given, const std::string& keyword);
void slUnregApp(const std::string& name);
