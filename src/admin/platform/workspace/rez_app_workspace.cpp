/*
 * Connects an application to its workspace and its virtual file system. A map from engine to
 * RezAppWorkspace lets the static entry points find the right workspace through Of.
 * ComponentJoined wraps a component in a Member, which goes into the process-wide registry and the
 * global VFS and owns the local VFSes of the component's objects. ConstructObject adds one for a
 * new instance; InstanceFinalized and ComponentLeaving take things away again. The remaining
 * methods mostly pass the workspace's questions on to the RezApp or the global VFS.
 */
#include "admin/platform/workspace/rez_app_workspace.h"

#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_comp.h"
#include "admin/platform/app/rez_comp_loc_cache.h"
#include "admin/platform/app/rez_native_comp.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/app/default_functions.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/workspace/script_comp_class.h"
#include "runtime/core/deru_error.h"

#include <mutex>

namespace {
std::mutex& WorkspacesMutex() {
    static std::mutex mutex;
    return mutex;
}
// Callers hold WorkspacesMutex. The map does not own the workspaces: the constructor enters one
// and the destructor takes it out.
std::map<RezScriptEngine*, RezAppWorkspace*>& Workspaces() {
    static std::map<RezScriptEngine*, RezAppWorkspace*> workspaces;
    return workspaces;
}

// One search-path set on the application runtime's location cache.
class LocationSet : public WorkspaceSearchPathSet {
public:
    explicit LocationSet(RezApp* app) { cache_.SetApp(app); }
    void SetName(const sstring& name) override { cache_.SetName(name); }
    // Reports success for any directory, as no result of the cache is passed on.
    bool SetCurDir(const sstring& dir) override {
        cache_.SetCurDir(dir);
        return true;
    }
    bool AddSearchPath(const sstring& path) override { return cache_.AddSearchPath(path); }
    bool PrependSearchPath(const sstring& path) override { return cache_.PrependSearchPath(path); }
    // The reference stays good as long as this set lives, but the next call overwrites the list
    // behind it. A caller that wants to keep an earlier answer must copy it.
    const std::vector<sstring>& GetAddedPaths() override {
        paths_ = cache_.GetAddedPaths();
        return paths_;
    }
    bool GetCompFilename(const sstring& name, sstring& file) override { return cache_.GetCompFilename(name, file); }
    void ShowCompLocs() override { cache_.ShowCompLocs(); }

private:
    RezCompLocCache cache_;
    std::vector<sstring> paths_;  // the copy GetAddedPaths hands out by reference
};
}  // namespace

// A component of the application as the VFS sees it.
class RezAppWorkspace::Member : public VfsComponent {
public:
    // Neither pointer is owned. The workspace holds the Member, and ComponentLeaving must drop it
    // before the component is gone, since the methods below call straight through to it.
    Member(RezAppWorkspace* workspace, RezComp* component) : workspace_(workspace), component_(component) {}
    VfsApplication* GetVfsApp() override { return workspace_; }
    ScriptComponent* GetScriptComponent() override { return component_; }
    sstring GetClassName() override { return component_->GetClassName(); }
    sstring GetGlobalVfsName() override { return component_->GetGlobalVfsName(); }
    sstring GetDesc() override { return component_->GetDesc(); }
    sstring GetFilename() override { return component_->GetFilename(); }
    sstring GetPathWithFilename() override { return component_->GetPathWithFilename(); }
    std::vector<sstring> GetVfsFiles() override { return component_->GetVfsFiles(); }
    const unsigned char* GetVfsFileData(const sstring& path, int& length) override {
        return component_->GetVfsFileData(path, length);
    }
    void FreeVfsFileData(const unsigned char* data) override { component_->FreeVfsFileData(data); }
    RezComp* Component() const { return component_; }

    // The local VFS of an object of this component: its private object, its instances.
    // An object whose script has claimed the name "vfs" for itself keeps it.
    void AddLocalVfs(JSObject* owner, RezScriptObject* instance = nullptr) {
        try {
            // Built before either container is touched: when the constructor throws, no empty
            // entry is left behind and the owner merely goes without a local VFS.
            auto local = std::make_unique<RezLocalVFS>(this, owner);
            // An instance gets a keyed entry, so that DropInstanceVfs can find it. Without an
            // instance the VFS stays in locals_ until the Member or all its local VFSes go.
            if (instance != nullptr) instance_locals_[instance] = std::move(local);
            else locals_.push_back(std::move(local));
        } catch (const deruError& error) {
            // The failure is only logged, so joining a component or constructing an instance
            // carries on.
            if (LogAdded(LogVFS)) Log(LogVFS, error.text + ": the object already has a property vfs of its own");
        }
    }
    // The component's scripts see their own package as "vfs" of the private object.
    void AddPrivateVfs() {
        // With no private object yet, the flag stays false and a later ComponentJoined can try
        // again. Once there is one, a single attempt is made, even if the name turns out to be
        // taken.
        if (private_vfs_ || component_->GetScriptObject() == nullptr) return;
        AddLocalVfs(component_->GetScriptObject());
        private_vfs_ = true;
    }
    void DropLocalVfs() {
        locals_.clear();
        instance_locals_.clear();
    }
    // An instance's local VFS goes with the instance, so making and dropping
    // instances does not grow the application.
    void DropInstanceVfs(RezScriptObject* instance) { instance_locals_.erase(instance); }
    // The local VFS whose "vfs" object the owner holds. The host keeps that value in
    // the owner's property record, which follows the owner when the collector moves
    // it.
    RezLocalVFS* LocalVfsOf(JSObject* owner) {
        // A missing record, or one without a host value, such as a property that belongs to the
        // script, means there is no local VFS to report.
        RezProperty* record = FindExistingProperty(owner, u"vfs");
        if (record == nullptr || !record->hostValue) return nullptr;
        // The realm must be entered and the value rooted before it is read out, because the
        // collector may move the object it refers to.
        EngineRealm realm(component_->GetEngine());
        JS::RootedValue value(realm.context());
        if (!record->value.GetAsJsval(realm.context(), &value) || !value.isObject()) return nullptr;
        RezVFS* named = RezVFS::FromScriptObject(&value.toObject());
        // The property may name a VFS that is not from this component, so only those owned here
        // count. A null result of FromScriptObject matches none of them, and the match already has
        // the local type without a cast.
        for (const auto& local : locals_)
            if (local.get() == named) return local.get();
        for (const auto& [instance, local] : instance_locals_)
            if (local.get() == named) return local.get();
        return nullptr;
    }

private:
    std::vector<std::unique_ptr<RezLocalVFS>> locals_;
    // The key serves only as an identity and is never followed, so an entry can be erased while
    // its instance is being finalized.
    std::map<RezScriptObject*, std::unique_ptr<RezLocalVFS>> instance_locals_;
    // Set once the private object has been handled, so that repeated joins do not add a second VFS
    // to it.
    bool private_vfs_ = false;
    RezAppWorkspace* workspace_;
    RezComp* component_;
};

RezAppWorkspace::RezAppWorkspace(RezApp* app, RezScriptEngine& engine) : app_(app), engine_(&engine) {
    if (app == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    // Made in the body, when the other members already exist, and before ComponentJoined, which
    // reaches the global VFS through it.
    workspace_ = std::make_unique<RezWorkspace>(this);
    app->SetComponentVfs(this);
    {
        // The block ends the lock before ComponentJoined runs: that calls Of, which takes the same
        // non-recursive mutex and would otherwise block on it.
        std::lock_guard lock(WorkspacesMutex());
        // Must precede ComponentJoined as well, which finds this workspace through the map and
        // would do nothing without the entry.
        Workspaces()[engine_] = this;
    }
    // The application component registers only once its script has run, but its
    // files must be listed while it runs.
    if (app->GetComp() != nullptr) ComponentJoined(app->GetComp());
}

// The order matters: first the local VFSes, which point to a global VFS, then the ways by which
// others reach this object, and the workspace last.
RezAppWorkspace::~RezAppWorkspace() {
    for (auto& [component, member] : members_) member->DropLocalVfs();
    {
        std::lock_guard lock(WorkspacesMutex());
        // From here on Of gives NULL for the engine, so a late InstanceFinalized or
        // ComponentLeaving does nothing instead of reaching into a workspace being torn down.
        Workspaces().erase(engine_);
    }
    // Cleared only if it is still this workspace, so that another one set in the meantime is kept.
    if (app_->GetComponentVfs() == this) app_->SetComponentVfs(nullptr);
    // The registry holds bare pointers to the Members, so they leave it before members_ destroys
    // them.
    for (auto& [component, member] : members_) VfsComponents_Remove(member.get());
    // Reset by hand, so that the RezWorkspace goes while the Members and the other fields of this
    // object still exist.
    workspace_.reset();
}

// The lock covers the map and not the workspace: callers use the pointer after the lock is
// released, so the workspace must outlive that use.
RezAppWorkspace* RezAppWorkspace::Of(RezScriptEngine* engine) {
    std::lock_guard lock(WorkspacesMutex());
    auto found = Workspaces().find(engine);
    return found == Workspaces().end() ? nullptr : found->second;
}

// May be called more than once for a component. The first call registers it and lists its files;
// later ones only add the private VFS if that is still to be done. A component whose engine has no
// workspace is ignored.
void RezAppWorkspace::ComponentJoined(RezComp* component) {
    if (component == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    RezAppWorkspace* workspace = Of(component->GetEngine());
    if (workspace == nullptr) return;
    auto known = workspace->members_.find(component);
    if (known != workspace->members_.end()) {
        // Listed before its private object existed (the application component).
        known->second->AddPrivateVfs();
        return;
    }
    auto member = std::make_unique<Member>(workspace, component);
    // Script or native is settled here for good, and it decides which component wins when two have
    // the same global name.
    VfsComponents_Add(member.get(), component->IsNative() ? VfsComponentKind::Native : VfsComponentKind::Script);
    (void)workspace->workspace_->GetGlobalVFS()->AddComp(member.get());
    // Taken before the move below empties the unique_ptr. The Member itself stays where it is on
    // the heap, so the pointers already given to the registry and the global VFS remain valid.
    Member* joined = member.get();
    workspace->members_.emplace(component, std::move(member));
    joined->AddPrivateVfs();
}

// Does nothing for a null component, an engine without a workspace, a component that has left or
// an unknown instance, so finalizers may call it in any order relative to the teardown.
void RezAppWorkspace::InstanceFinalized(RezComp* component, RezScriptObject* instance) {
    RezAppWorkspace* workspace = component != nullptr ? Of(component->GetEngine()) : nullptr;
    if (workspace == nullptr) return;
    auto member = workspace->members_.find(component);
    if (member != workspace->members_.end()) member->second->DropInstanceVfs(instance);
}

ScriptLocalVFS* RezAppWorkspace::LocalVfsOf(RezComp* component, JSObject* object) {
    if (component == nullptr || object == nullptr) return nullptr;
    RezAppWorkspace* workspace = Of(component->GetEngine());
    if (workspace == nullptr) return nullptr;
    auto member = workspace->members_.find(component);
    // Only the given component's own Member is searched, so an object holding another component's
    // VFS gives NULL.
    return member != workspace->members_.end() ? member->second->LocalVfsOf(object) : nullptr;
}

void RezAppWorkspace::ComponentLeaving(RezComp* component) {
    RezAppWorkspace* workspace = component != nullptr ? Of(component->GetEngine()) : nullptr;
    if (workspace == nullptr) return;
    auto found = workspace->members_.find(component);
    if (found == workspace->members_.end()) return;
    // The registry entry goes first: once the Member is erased, a lookup from another thread would
    // otherwise reach a destroyed object.
    VfsComponents_Remove(found->second.get());
    // Destroys the Member together with its local VFSes. The paths stay in the global list, as
    // VfsPathList has no operation to remove them.
    workspace->members_.erase(found);
}

// Defines the component's script class on parent and returns the host's record of the class
// object, or NULL when the class or its default functions cannot be set up.
RezScriptObject* RezAppWorkspace::InstallScriptClass(RezScriptComp* component, JSObject* parent) {
    if (component == nullptr || parent == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    RezScriptEngine* engine = component->GetEngine();
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    // Rooted because the calls below create objects, and a collection could move the parent.
    JS::RootedObject target(context, parent);
    ScriptCompClassRef ref{component, component->GetScriptObject(), component->GetClassName(),
                           &component->GetManifest()};
    JS::RootedObject class_object(context, DefineScriptCompClass(engine, ref, target));
    if (class_object == nullptr) return nullptr;
    // The class object belongs to the component but is not one of its instances, so it is recorded
    // apart from them.
    component->AddNonInstance(class_object);
    // The first class object stays the constructor; installing the class on a second parent does
    // not replace it.
    if (component->GetConstructorObj() == nullptr) component->SetConstructorObj(class_object);
    if (!AddIDefaultFuncs(component, engine, class_object, true)) return nullptr;
    return RezScriptObject::GetRezScriptObject(component, class_object);
}

// Has three outcomes: false when the script's new must fail, true with a null result when self did
// not become an instance, and true with the result true when it did.
bool RezAppWorkspace::ConstructObject(JSContext* context, JS::HandleObject self, const std::u16string& className,
                                      const JS::CallArgs& args, JS::MutableHandleValue result) {
    result.setNull();
    RezScriptEngine* engine = RezScriptEngine::FindEngine(context);
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    RezScriptComp* component = RezScriptComp::FindComp(dynamic_cast<RezApp*>(engine->GetApp()), ToSstring(className));
    if (component == nullptr) {
        JS_ReportErrorUTF8(context, "no script component has the class name %s", ToUtf8(className).c_str());
        return false;
    }
    // Without its default functions the object is no instance; the new still succeeds.
    if (!AddIDefaultFuncs(component, engine, self, false)) return true;
    // Recorded once only, and before initialisation, so self already counts as an instance when
    // InitScriptCompInstance gets it.
    if (!component->HasInstance(self)) component->AddInstance(self);
    uint32_t count = 0;
    // The third argument is the number of constructor arguments and the fourth the object that
    // holds them. A count of 3 is taken as it is; a missing, zero, negative or non-integer one,
    // such as -1 or 2.5, becomes 0.
    if (args.length() > 2 && args[2].isInt32() && args[2].toInt32() > 0) count = static_cast<uint32_t>(args[2].toInt32());
    JS::RootedObject arguments(context, args.length() > 3 && args[3].isObject() ? &args[3].toObject() : nullptr);
    ScriptCompClassRef ref{component, component->GetScriptObject(), component->GetClassName(),
                           &component->GetManifest()};
    if (!InitScriptCompInstance(engine, ref, self, count, arguments)) return false;
    // Reached only after a successful initialisation, so a failed one adds no local VFS. Without a
    // workspace or a Member the instance is still complete, only without one.
    if (RezAppWorkspace* workspace = Of(engine)) {
        auto member = workspace->members_.find(component);
        if (member != workspace->members_.end())
            member->second->AddLocalVfs(self, RezScriptObject::GetRezScriptObject(component, self));
    }
    result.setBoolean(true);
    return true;
}

bool RezAppWorkspace::GetCompFilename(RezScriptEngine* engine, const sstring& name, sstring& file) {
    RezAppWorkspace* workspace = Of(engine);
    // False stands both for a name that was not found and for an engine without a workspace.
    return workspace != nullptr && workspace->Workspace().GetCompFilename(name, file);
}

sstring RezAppWorkspace::GetName() { return app_->GetName(); }
sstring RezAppWorkspace::GetFilename() { return app_->GetFilename(); }

VfsComponent* RezAppWorkspace::FindVfsComp(const sstring& className) {
    RezComp* component = RezScriptComp::FindComp(app_, className);
    if (component == nullptr) component = RezNativeComp::FindComp(app_, className);
    if (component == nullptr) return nullptr;
    // A component the application knows but that has not joined has no Member and gives NULL. The
    // result belongs to members_ and ends with ComponentLeaving.
    auto found = members_.find(component);
    return found == members_.end() ? nullptr : found->second.get();
}

sstring RezAppWorkspace::GetPath() { return app_->GetPath(); }
std::vector<sstring> RezAppWorkspace::GetArgs() { return app_->GetArgs(); }
std::vector<sstring> RezAppWorkspace::GetPaths() { return app_->GetPaths(); }
// Each call makes a separate set with a location cache of its own, owned by the caller, so names
// and paths set on one do not affect another.
std::unique_ptr<WorkspaceSearchPathSet> RezAppWorkspace::NewSearchPathSet() {
    return std::make_unique<LocationSet>(app_);
}

// NULL when the application has no component. The pointer is bare, so a caller must root it before
// doing anything that may run the collector.
JSObject* RezAppWorkspace::GetAppCompObject() {
    RezComp* component = app_->GetComp();
    return component != nullptr ? component->GetScriptObject() : nullptr;
}

int RezAppWorkspace::DispatchEvents(DISPATCH_OPTIONS option) { return app_->DispatchEvents(option); }
bool RezAppWorkspace::GetNextEvent(sstring& event) { return app_->GetNextEvent(event); }
bool RezAppWorkspace::CancelNextEvent() { return app_->CancelNextEvent(); }
// Whether posting worked is dropped here and in PostQuitEvent, as both return nothing.
void RezAppWorkspace::PostNullEvent() { (void)app_->PostNullEvent(); }
void RezAppWorkspace::PostQuitEvent(int code) { (void)app_->PostQuitEvent(code); }
void RezAppWorkspace::Exit(int code) { app_->Exit(code); }

// Takes a global path and returns names in UTF-8, converting both ways because the VFS works on
// sstring. The order is that of the VFS listing; without a global VFS the result is empty.
std::vector<std::string> RezAppWorkspace::DirEntries(const std::string& directory) {
    RezGlobalVFS* vfs = workspace_->GetGlobalVFS();
    std::vector<std::string> out;
    if (vfs == nullptr) return out;
    std::vector<sstring> names;
    vfs->GetDirEntries(ToSstring(FromUtf8(directory)), names);
    for (const sstring& name : names) out.push_back(ToUtf8(ToUtf16(name)));
    return out;
}

bool RezAppWorkspace::EntryIsDir(const std::string& path) {
    RezGlobalVFS* vfs = workspace_->GetGlobalVFS();
    // Without a global VFS no path is a directory, not even the bare prefix.
    return vfs != nullptr && vfs->entryIsDir(ToSstring(FromUtf8(path)));
}
