/*
 * Opens shared objects and packages once per path and hands the same one to later callers. Each
 * open item has one heap record, found by path when loading and by handle when releasing, so both
 * maps have to change together. A shared object is released in two steps: RezLoader_ShutdownDll
 * lowers the count and runs the exit function, then RezLoader_UnloadDll closes the object once the
 * count is zero. A package has no exit function, so a single call lowers the count and deletes the
 * reader.
 */
#include "admin/platform/app/rez_loader.h"

#include "admin/platform/app/comp_file_trust.h"
#include "admin/platform/host/deru_dll.h"
#include "admin/platform/package/radiz.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/base/rez_paths.h"
#include "rez/services/lib_manager.h"
#include "runtime/core/deru_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

const char* const strRezCompDllInitFuncName = "Init";
const char* const strRezCompDllShutdownFuncName = "Shutdown";
const char* const DLL_PATHS_FILE_EXTENSION = ".dps";
const char* const PATH_ENV_VAR_NAME = "LD_LIBRARY_PATH";

namespace {

// references counts loads not yet given back; a new record starts at 1.
struct DllInfo {
    sstring path;
    void* handle;
    int references;
};

struct RadizInfo {
    sstring path;
    RADIZ* package;
    int references;
};

using EntryPoint = bool (*)(LibManager&);

// Leaked on purpose: records still held at exit are not released (a plug-in's
// Shutdown must not run during static destruction).
std::map<sstring, DllInfo*>& path2DllInfo() {
    static auto* map = new std::map<sstring, DllInfo*>();
    return *map;
}
std::map<void*, DllInfo*>& dll2DllInfo() {
    static auto* map = new std::map<void*, DllInfo*>();
    return *map;
}
std::map<sstring, RadizInfo*>& path2RadizInfo() {
    static auto* map = new std::map<sstring, RadizInfo*>();
    return *map;
}
std::map<RADIZ*, RadizInfo*>& radiz2RadizInfo() {
    static auto* map = new std::map<RADIZ*, RadizInfo*>();
    return *map;
}

}  // namespace

bool ProcessDllPathsFile(sstring path) {
    const std::string text = path.c_str() ? path.c_str() : "";
    const std::size_t dot = text.rfind('.');
    // A path without a dot has no extension to replace and panics. The last dot counts:
    // "/opt/x.v2.so" gives "/opt/x.v2.dps".
    if (dot == std::string::npos) REZ_PANIC(PANIC_INVARIANT);
    const std::string dps = text.substr(0, dot) + DLL_PATHS_FILE_EXTENSION;
    std::FILE* file = std::fopen(dps.c_str(), "re");
    // A missing file counts as success, as there is nothing to add; other open errors return
    // false.
    if (file == nullptr) return errno == ENOENT;
    // The line decides where libraries are loaded from: one that another user
    // could have written is ignored.
    TrustVerdict verdict = CheckComponentFileTrust(dps);
    if (!verdict.trusted) {
        std::fclose(file);
        ReportDistrust("Ignoring library paths from", dps, verdict);
        return false;
    }
    char line[1024];
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return false;
    std::string entry = line;
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    const char* current = std::getenv(PATH_ENV_VAR_NAME);
    // With "/a" set and "/b" read, the value becomes "/a:/b". An empty variable is treated like an
    // unset one, because the dynamic linker takes the empty entry before a leading colon as the
    // current directory.
    const std::string value = (current != nullptr && *current != '\0') ? std::string(current) + ":" + entry : entry;
    // setenv copies the value, so it stays valid for the rest of the process.
    return ::setenv(PATH_ENV_VAR_NAME, value.c_str(), 1) == 0;
}

bool RezLoader_LoadDll(const sstring& path, void*& handle) {
    auto known = path2DllInfo().find(path);
    if (known != path2DllInfo().end()) {
        handle = known->second->handle;
        ++known->second->references;
        return true;
    }
    (void)ProcessDllPathsFile(path);
    // A ".dps" file that is distrusted or unreadable does not stop the load; the object is opened
    // anyway.
    void* opened = nullptr;
    sstring error_text;
    if (!DLL_LoadDLL(path, opened, error_text)) {
        Log(LogLoader, sstring("Error occurred while trying to load the dll ") + path + ": " + error_text);
        return false;
    }
    auto init = reinterpret_cast<EntryPoint>(DLL_GetFunctionPtr(opened, strRezCompDllInitFuncName));
    // No record exists yet, so when Init is absent or returns false it is enough to close the
    // object. handle stays unchanged and a later load starts afresh.
    if (init == nullptr || !init(GetLibManager())) {
        DLL_UnloadDLL(opened);
        return false;
    }
    auto* record = new DllInfo{path, opened, 1};
    path2DllInfo()[path] = record;
    dll2DllInfo()[opened] = record;
    handle = opened;
    return true;
}

bool RezLoader_ShutdownDll(void* handle) {
    auto known = dll2DllInfo().find(handle);
    if (known == dll2DllInfo().end()) return false;
    DllInfo* record = known->second;
    // After two loads the first call goes from 2 to 1 and runs nothing; the second reaches 0 and
    // calls Shutdown. The record and the open object stay until RezLoader_UnloadDll, so the code
    // is still mapped while Shutdown runs.
    if (--record->references < 1) {
        auto shutdown = reinterpret_cast<EntryPoint>(DLL_GetFunctionPtr(record->handle, strRezCompDllShutdownFuncName));
        if (shutdown != nullptr) (void)shutdown(GetLibManager());
    }
    return true;
}

bool RezLoader_UnloadDll(void* handle) {
    auto known = dll2DllInfo().find(handle);
    if (known == dll2DllInfo().end()) return false;
    DllInfo* record = known->second;
    // While uses remain nothing is closed, yet the result is still true: it says the handle is
    // known, not that the object is gone.
    if (record->references < 1) {
        void* opened = record->handle;
        DLL_UnloadDLL(opened);
        // The key is read from the record, so the record must outlive this erase.
        path2DllInfo().erase(record->path);
        dll2DllInfo().erase(known);
        delete record;
    }
    return true;
}

bool RezLoader_LoadRadiz(const sstring& path, RADIZ*& package) {
    auto known = path2RadizInfo().find(path);
    if (known != path2RadizInfo().end()) {
        package = known->second->package;
        ++known->second->references;
        return true;
    }
    RADIZ* reader = nullptr;
    // If the constructor throws, new frees the memory itself, so there is no reader to delete;
    // package is left untouched.
    try {
        reader = new RADIZ(path);
    } catch (const deruError& error) {
        Log(LogLoader, sstring("Exception occurred while trying to load the radiz file ") + path + ": " +
                           GetExceptionString(error));
        return false;
    }
    auto* record = new RadizInfo{path, reader, 1};
    path2RadizInfo()[path] = record;
    radiz2RadizInfo()[reader] = record;
    package = reader;
    return true;
}

bool RezLoader_UnloadRadiz(RADIZ* package) {
    // Null is a caller error and panics, while an unknown reader just returns false.
    if (package == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    auto known = radiz2RadizInfo().find(package);
    if (known == radiz2RadizInfo().end()) return false;
    RadizInfo* record = known->second;
    if (--record->references < 1) {
        path2RadizInfo().erase(record->path);
        radiz2RadizInfo().erase(known);
        delete record->package;
        delete record;
    }
    return true;
}

// Counts records, not uses: an object loaded twice counts once, and one that was shut down still
// counts until it is unloaded.
int RezLoader_DllRecordCount() { return static_cast<int>(dll2DllInfo().size()); }
int RezLoader_RadizRecordCount() { return static_cast<int>(radiz2RadizInfo().size()); }
