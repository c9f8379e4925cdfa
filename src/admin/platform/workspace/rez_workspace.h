#pragma once
// RezWorkspace: the one workspace of a running application. It resolves component
// names through three search-path sets (runtime, command line, default), keeps the
// command-line arguments and a last-error value, owns the global VFS and forwards
// the event-loop operations to the application. Scripts see it as the global
// object "CurrentWorkspace"; plug-ins as ScriptWorkspace.

#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/root_registry.h"
#include "admin/platform/engine/script_host.h"
#include "admin/platform/vfs/rez_vfs.h"
#include "admin/platform/workspace/script_workspace.h"
#include "admin/platform/workspace/workspace_app.h"

#include <array>
#include <memory>
#include <vector>

class RezWorkspace : public ScriptWorkspace, public EngineWorkspace {
public:
    enum SEARCH_PATH_TYPE { SEARCH_PATH_RUNTIME = 0, SEARCH_PATH_CMDLINE = 1, SEARCH_PATH_DEFAULT = 2 };

    // Defines "CurrentWorkspace" on the engine's global object; throws deruError
    // when it cannot.
    explicit RezWorkspace(WorkspaceApp* app);
    RezWorkspace(const RezWorkspace&) = delete;
    RezWorkspace& operator=(const RezWorkspace&) = delete;
    ~RezWorkspace() override;

    // The workspace whose script object object is; NULL for any other object.
    static RezWorkspace* FromScriptObject(JSObject* object);

    // ScriptWorkspace
    bool addSearchPath(const sstring& path) override;
    bool prependSearchPath(const sstring& path) override;
    void getRuntimeSearchPaths(ScriptArgs& paths) override;
    void getCmdLineSearchPaths(ScriptArgs& paths) override;
    void getDefaultSearchPaths(ScriptArgs& paths) override;
    void getCmdLineArgs(unsigned char*& args, int& length) override;
    sstring getCmdLineArg(int index) override;
    int numCmdLineArgs() override;
    void showCompsInPath() override;
    int dispatchEvents() override;
    bool getNextEvent(sstring& event) override;
    bool cancelNextEvent() override;
    int dispatchNextEvent() override;
    int dispatchOneEvent() override;
    void postNullEvent() override;
    void postQuitEvent(int code) override;
    [[noreturn]] void exit(int code) override;
    void setLastError(const ScriptValue& error) override;
    void getLastError(ScriptValue& error) override;
    const sstring& getRezPath() override;
    void gc() override;
    ScriptGlobalVFS* GetVFS() override;

    // EngineWorkspace
    JSObject* GetObject() override { return GetScriptObj(); }
    ScriptWorkspace* GetScriptWorkspace() override { return this; }

    bool AddSearchPath(const sstring& path, SEARCH_PATH_TYPE set);
    bool PrependSearchPath(const sstring& path, SEARCH_PATH_TYPE set);
    const std::vector<sstring>& GetSearchPaths(SEARCH_PATH_TYPE set);
    // The file of the first set, in the order runtime, command line, default, that
    // knows the component; false, leaving file alone, when none does.
    bool GetCompFilename(const sstring& name, sstring& file);
    WorkspaceApp* GetApp() const { return app_; }
    const std::vector<sstring>& GetArgs() const { return args_; }
    JSObject* GetScriptObj() const { return script_object_.get(); }
    RezGlobalVFS* GetGlobalVFS() const { return global_vfs_.get(); }
    RezScriptEngine* GetEngine() const { return engine_; }

private:
    WorkspaceSearchPathSet& Set(SEARCH_PATH_TYPE set);

    WorkspaceApp* app_;
    RezScriptEngine* engine_ = nullptr;
    HeapRoot<JSObject*> script_object_;
    std::unique_ptr<RezGlobalVFS> global_vfs_;
    std::unique_ptr<RezScriptValue> last_error_;
    std::vector<sstring> args_;
    std::array<std::unique_ptr<WorkspaceSearchPathSet>, 3> sets_;
};
