#pragma once
// The application's "CurrentWorkspace" object as far as the application runtime
// needs it: the dispatch methods of the main loop and the three search-path sets
// (runtime, command line, default) that include and addFriend consult after the
// component's own cache. The full workspace (virtual files, shell commands,
// argument methods) lives in its own library.
#include "admin/platform/app/rez_comp_loc_cache.h"
#include "admin/platform/engine/script_host.h"

#include <jsapi.h>

class RezApp;
class RezScriptEngine;

class AppWorkspace : public EngineWorkspace {
public:
    enum SEARCH_PATH_TYPE { RUNTIME_PATHS = 0, COMMAND_LINE_PATHS = 1, DEFAULT_PATHS = 2 };

    // Defines "CurrentWorkspace" on the engine's global object; NULL on failure.
    static std::unique_ptr<AppWorkspace> Create(RezApp* app, RezScriptEngine& engine);

    JSObject* GetObject() override { return object_; }
    ScriptWorkspace* GetScriptWorkspace() override { return nullptr; }

    [[nodiscard]] bool GetCompFilename(const sstring& name, sstring& file);
    bool AddSearchPath(const sstring& path, SEARCH_PATH_TYPE set) { return sets_[set].AddSearchPath(path); }
    bool PrependSearchPath(const sstring& path, SEARCH_PATH_TYPE set) { return sets_[set].PrependSearchPath(path); }
    std::vector<sstring> GetSearchPaths(SEARCH_PATH_TYPE set) const { return sets_[set].GetAddedPaths(); }
    RezApp* GetApp() const { return app_; }

    // The workspace of the engine a native runs in, NULL when it has none of ours.
    static AppWorkspace* Of(RezScriptEngine* engine);

private:
    explicit AppWorkspace(RezApp* app) : app_(app) {}
    RezApp* app_;
    JSObject* object_ = nullptr;  // a property of the global object, so it stays alive
    RezCompLocCache sets_[3];
};
