/*
 * Keeps the table of programs that may be started or killed, decides whether a given program is on
 * it, and rewrites the file behind it. The daemon has a single table object behind one mutex; a
 * lookup locks it, brings it up to date and, for the digest check, copies it so that hashing
 * happens unlocked. The two control functions do not touch that object: they load a table of their
 * own, alter it in memory and save it with Write. The daemon picks up the new file at its next
 * Refresh, through the changed stamp.
 */
#include "admin/daemon/methods/registered_apps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <mutex>

#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/daemon_state.h"
#include "admin/daemon/startup/log_text.h"
#include "admin/daemon/startup/replace_file.h"
#include "admin/platform/encoders/md5.h"

namespace {

// The line format's limits, line feed not counted.
constexpr std::size_t kMaxPathLine = 1023;
constexpr std::size_t kMaxKeywordLine = 127;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// The next line-feed-ended line from position; false when no line feed ends it.
bool NextLine(const std::string& text, std::size_t& position, std::string& line) {
    // With "a\nb" the first call yields "a" and moves position to 2; the second finds no line
    // feed, returns false and leaves position and line as they were.
    const std::size_t end = text.find('\n', position);
    if (end == std::string::npos) return false;
    line = text.substr(position, end - position);
    position = end + 1;
    return true;
}

std::string AppsPath() { return g.misc_directory + "apps"; }

std::mutex daemon_tables_lock;

// Built at the first call, with the apps path of that moment. Callers hold daemon_tables_lock for
// as long as they use the reference.
RegisteredApps& DaemonTables() {
    static RegisteredApps tables(AppsPath());
    return tables;
}

// The first keyword, in ascending order, that names the path.
const std::string* KeywordOf(const std::map<std::string, std::string>& keywords, const std::string& path) {
    for (const auto& [keyword, target] : keywords)
        if (target == path) return &keyword;
    return nullptr;
}

}  // namespace

std::vector<AppRecord> ParseAppsFile(const std::string& text) {
    std::vector<AppRecord> records;
    std::size_t position = 0;
    for (;;) {
        AppRecord record;
        if (!NextLine(text, position, record.path) || !NextLine(text, position, record.digest)) break;
        // A missing keyword line still leaves a usable record: "/a\nD1\nk" gives path "/a" with
        // digest "D1" and no keyword, since no line feed ends "k".
        const bool has_keyword_line = NextLine(text, position, record.keyword);
        records.push_back(record);
        if (!has_keyword_line) break;
    }
    return records;
}

std::string RenderAppsFile(const std::map<std::string, std::string>& paths,
                           const std::map<std::string, std::string>& keywords) {
    std::string text;
    for (const auto& [path, digest] : paths) {
        // A record has room for one keyword, so if several name the same path, the first in map
        // order is the one saved.
        const std::string* keyword = KeywordOf(keywords, path);
        text += path + "\n" + digest + "\n" + (keyword != nullptr ? *keyword : std::string()) + "\n";
    }
    return text;
}

std::string FileDigest(const std::string& path) {
    unsigned char key[MD5_KEY_SIZE];
    if (!MD5_CreateKey(reinterpret_cast<const unsigned char*>(path.c_str()), key)) return {};
    unsigned char text[MD5_KEY_TEXT_SIZE] = {};
    MD5_KeyToString(key, text);
    std::string digest(reinterpret_cast<const char*>(text));
    // IsRegistered compares digests exactly, so registration and lookup must use the same case.
    // The cast to unsigned char keeps toupper's argument in its defined range.
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digest;
}

bool RegisteredApps::Refresh() {
    struct stat status {};
    // With no file to look at, the tables stay as they were last loaded.
    if (::stat(apps_path_.c_str(), &status) != 0) return true;
    const int fd = ::open(apps_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        AppInfo_Message(FormatLog("Failed to open the registered apps file: %s.", apps_path_.c_str()));
        AppError_ErrorCode(0xFFFFFFFFu);
        paths.clear();
        keywords.clear();
        // The default size of -1 matches no real file, so the next Refresh that can open the file
        // reads it again.
        stamp_ = Stamp{};
        return false;
    }
    // Seconds alone would miss a rewrite within the second of the last read;
    // a rewrite by rename also changes the inode.
    Stamp now;
    // Taken from the open descriptor, so the stamp describes the file being read even if a rename
    // puts another at the path. If fstat fails, size stays -1 and the test below forces a read.
    if (::fstat(fd, &status) == 0)
        now = Stamp{status.st_mtim.tv_sec, status.st_mtim.tv_nsec, status.st_size, status.st_ino};
    if (now == stamp_ && now.size >= 0) {
        ::close(fd);
        return true;
    }
    stamp_ = now;
    paths.clear();
    keywords.clear();
    std::string text;
    const bool read = ReadAll(fd, text);
    ::close(fd);
    if (!read) {
        AppInfo_Message(FormatLog("Failed to read from the registered apps file: %s.", apps_path_.c_str()));
        AppError_ErrorCode(0xFFFFFFFFu);
        return false;
    }
    for (const AppRecord& record : ParseAppsFile(text)) {
        paths[record.path] = record.digest;
        if (!record.keyword.empty()) keywords[record.keyword] = record.path;
    }
    return true;
}

bool RegisteredApps::KeywordToPath(std::string& name) const {
    const auto found = keywords.find(name);
    if (found == keywords.end()) return false;
    name = found->second;
    return true;
}

// Matches the name as text, without resolving links or "..", so a program has to be named as it
// was registered or by its keyword. A file that cannot be hashed counts as not registered.
bool RegisteredApps::IsRegistered(const std::string& name) const {
    std::string path = name;
    (void)KeywordToPath(path);
    const auto found = paths.find(path);
    if (found == paths.end()) return false;
    // Without a file there is no digest to compare, and the entry still counts. KillUnixProc can
    // thus end a process whose program was deleted after it started.
    if (!Exists(path)) {
        AppInfo_Message(FormatLog("A registered app no longer exists: %s.\n", path.c_str()));
        return true;
    }
    const std::string digest = FileDigest(path);
    if (digest.empty()) return false;
    if (digest == found->second) return true;
    AppError_Message(sstring(("The file " + path +
                              " has changed since being registered, therefore access to the file is denied.")
                                 .c_str()));
    return false;
}

void RegisteredApps::Delete(const std::string& path) {
    paths.erase(path);
    for (auto entry = keywords.begin(); entry != keywords.end(); ++entry) {
        if (entry->second != path) continue;
        keywords.erase(entry);
        // Leaving at once matters: erase has made entry invalid, and the loop's increment would
        // use it.
        return;
    }
}

bool RegisteredApps::Write() const {
    // ReplaceFileContents writes "apps.tmp", syncs it and renames it over the
    // apps file: a reader never sees a file half written.
    if (ReplaceFileContents(apps_path_, RenderAppsFile(paths, keywords), 0600)) return true;
    AppInfo_Message(FormatLog("Could not open the file %s while updating the registered apps info.",
                              (apps_path_ + ".tmp").c_str()));
    return false;
}

bool Main_KeywordToAppPath(std::string& name) {
    std::lock_guard guard(daemon_tables_lock);
    RegisteredApps& tables = DaemonTables();
    (void)tables.Refresh();
    return tables.KeywordToPath(name);
}

bool Main_IsAppRegistered(const std::string& name) {
    // The digest is computed on a copy, outside the lock.
    return SnapshotRegisteredApps().IsRegistered(name);
}

// The copy is made under the lock, because the guard is destroyed after the return value has been
// built.
RegisteredApps SnapshotRegisteredApps() {
    std::lock_guard guard(daemon_tables_lock);
    RegisteredApps& tables = DaemonTables();
    (void)tables.Refresh();
    return tables;
}

// Works on tables in memory, so a refusal anywhere before Write leaves the apps file as it was,
// even when the old entry has already been deleted from them.
void slRegApp(const std::string& path, bool keyword_given, const std::string& keyword) {
    RegisteredApps tables(AppsPath());
    (void)tables.Refresh();
    if (path.empty()) {
        AppError_Message(sstring("The -regapp switch requires an application path as an argument."));
        return;
    }
    AppInfo_Message(FormatLog("Attempting to register %s", path.c_str()));
    if (path.front() != '/') {
        AppInfo_Message(FormatLog("Failed to register %s:  an absolute path to the file must be provided.", path.c_str()));
        return;
    }
    // A line feed would break the three-line records: "/a\nb" would be read back as path "/a" with
    // digest "b".
    if (path.size() > kMaxPathLine || path.find('\n') != std::string::npos) {
        AppInfo_Message(FormatLog("Failed to register %s:  the path cannot be stored in the apps file.", path.c_str()));
        return;
    }
    if (!Exists(path)) {
        AppInfo_Message(FormatLog("Failed to register %s:  the file does not exist.", path.c_str()));
        return;
    }
    if (tables.paths.count(path) != 0) {
        AppInfo_Message(FormatLog("The file %s is already registered: replacing with new app info.", path.c_str()));
        // Removing the old entry first frees its keyword, so the same path can be registered again
        // with the same keyword and pass the test below.
        tables.Delete(path);
    }
    const bool with_keyword = keyword_given && !keyword.empty();
    if (with_keyword) {
        if (tables.keywords.count(keyword) != 0) {
            AppInfo_Message(FormatLog("The application keyword %s is already in use.", keyword.c_str()));
            return;
        }
        // A keyword without a slash can never equal an absolute path, so KeywordToPath cannot
        // redirect a lookup made by path.
        if (keyword.find('/') != std::string::npos) {
            AppInfo_Message(FormatLog("The application keyword %s is invalid - it contains the slash character.",
                                      keyword.c_str()));
            return;
        }
        if (keyword.size() > kMaxKeywordLine || keyword.find('\n') != std::string::npos) {
            AppInfo_Message(FormatLog("The application keyword %s is invalid - it cannot be stored in the apps file.",
                                      keyword.c_str()));
            return;
        }
    }
    const std::string digest = FileDigest(path);
    if (digest.empty()) {
        AppInfo_Message(FormatLog("Failed to register %s.", path.c_str()));
        return;
    }
    tables.paths[path] = digest;
    if (with_keyword) tables.keywords[keyword] = path;
    const std::string named = with_keyword ? path + " with keyword " + keyword : path;
    if (tables.Write()) AppInfo_Message(FormatLog("App %s has been registered successfully.", named.c_str()));
    else AppInfo_Message(FormatLog("Failed to add %s to the regsitered app file %s.", named.c_str(), AppsPath().c_str()));
}

void slUnregApp(const std::string& name) {
    RegisteredApps tables(AppsPath());
    (void)tables.Refresh();
    if (name.empty()) {
        AppError_Message(sstring("The -unregapp switch requires an application path or keyword as an argument."));
        return;
    }
    AppInfo_Message(FormatLog("Attempting to unregister %s", name.c_str()));
    std::string path = name;
    (void)tables.KeywordToPath(path);
    // Asks the table and not the disk, so a program whose file is gone can still be unregistered.
    if (tables.paths.count(path) == 0) {
        AppInfo_Message(sstring((name + " is not a registered application path or keyword").c_str()));
        return;
    }
    tables.Delete(path);
    if (tables.Write()) AppInfo_Message(FormatLog("App %s has been unregistered successfully.", path.c_str()));
    else AppInfo_Message(FormatLog("Failed to unregister %s.", path.c_str()));
}
