#pragma once
// The workspace of a RezApp: what the workspace needs of the application, taken
// from the application runtime. It makes the RezWorkspace of an application's
// engine, lists each component that joins in the global VFS, and lets the
// location caches search "vfs://" paths.

#include "admin/platform/app/component_vfs.h"
#include "admin/platform/engine/script_host.h"
#include "admin/platform/workspace/rez_workspace.h"
#include "admin/platform/workspace/workspace_app.h"

#include <map>
#include <memory>

class RezApp;
class RezComp;
class RezScriptComp;
class RezScriptObject;
class ScriptLocalVFS;

class RezAppWorkspace : public EngineWorkspace, public WorkspaceApp, public ComponentVfs {
public:
    // Throws deruError when "CurrentWorkspace" cannot be made.
    RezAppWorkspace(RezApp* app, RezScriptEngine& engine);
    ~RezAppWorkspace() override;

    // The workspace of the application that owns the engine, NULL when none.
    static RezAppWorkspace* Of(RezScriptEngine* engine);
    // Lists a component that has joined its application in the global VFS.
    static void ComponentJoined(RezComp* component);
    static void InstanceFinalized(RezComp* component, RezScriptObject* instance);
    // Forgets a component that is being destroyed.
    static void ComponentLeaving(RezComp* component);
    // The local VFS the component gave object (its private object or an
    // instance), NULL when it gave none.
    static ScriptLocalVFS* LocalVfsOf(RezComp* component, JSObject* object);
    // Defines a script component's class in the scope parent; the class object's
    // wrapper, or NULL.
    static RezScriptObject* InstallScriptClass(RezScriptComp* component, JSObject* parent);
    // rez_ConstructObject: self becomes an instance of the class's component.
    static bool ConstructObject(JSContext* context, JS::HandleObject self, const std::u16string& className,
                                const JS::CallArgs& args, JS::MutableHandleValue result);
    // The file of a component name along the workspace's three sets.
    static bool GetCompFilename(RezScriptEngine* engine, const sstring& name, sstring& file);

    RezWorkspace& Workspace() { return *workspace_; }

    // EngineWorkspace
    JSObject* GetObject() override { return workspace_->GetObject(); }
    ScriptWorkspace* GetScriptWorkspace() override { return workspace_.get(); }

    // VfsApplication
    RezScriptEngine* GetEngine() override { return engine_; }
    sstring GetName() override;
    sstring GetFilename() override;
    VfsComponent* FindVfsComp(const sstring& className) override;
    // WorkspaceApp
    sstring GetPath() override;
    std::vector<sstring> GetArgs() override;
    std::vector<sstring> GetPaths() override;
    std::unique_ptr<WorkspaceSearchPathSet> NewSearchPathSet() override;
    JSObject* GetAppCompObject() override;
    int DispatchEvents(DISPATCH_OPTIONS option) override;
    bool GetNextEvent(sstring& event) override;
    bool CancelNextEvent() override;
    void PostNullEvent() override;
    void PostQuitEvent(int code) override;
    [[noreturn]] void Exit(int code) override;
    // ComponentVfs
    std::vector<std::string> DirEntries(const std::string& directory) override;
    bool EntryIsDir(const std::string& path) override;

private:
    class Member;
    RezApp* app_;
    RezScriptEngine* engine_;
    std::map<RezComp*, std::unique_ptr<Member>> members_;
    std::unique_ptr<RezWorkspace> workspace_;
};
