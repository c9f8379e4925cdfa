/*
 * Answers the requests a component's private object makes: including another component, changing
 * search paths, managing friends and reading a private object by index. The calls made for a
 * script object first find the component behind it and do nothing, or report failure, when there
 * is none. Including and befriending share one lookup that turns a component name into a file.
 * Friends are recorded by that file, and both access tests later compare it with the caller's own
 * path. The process-wide list of private objects hands out the indexes by which private functions
 * are read.
 */
#include "admin/platform/app/private_side.h"

#include "admin/platform/app/app_workspace.h"
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/app/rez_native_comp.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/base/rez_paths.h"
#include "runtime/core/deru_error.h"

#include <algorithm>
#include <vector>

namespace {

// Null for a null object and also for one whose component is not a RezComp, so callers need only
// one test.
RezComp* CompOf(RezScriptObject* object) {
    return object == nullptr ? nullptr : dynamic_cast<RezComp*>(object->GetComp());
}

// The component's own cache first, then the workspace's three sets.
bool FindCompFile(RezComp* comp, RezScriptObject* self, const sstring& name, sstring& file) {
    if (comp->GetCompFilename(name, file)) return true;
    const RezAppExtensions& extensions = RezApp_GetExtensions();
    // An installed extension replaces the workspace lookup entirely: when it answers false, the
    // workspace is not asked.
    if (extensions.workspace_comp_filename != nullptr)
        return extensions.workspace_comp_filename(self->GetRezEngine(), name, file);
    AppWorkspace* workspace = AppWorkspace::Of(self->GetRezEngine());
    if (workspace == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    return workspace->GetCompFilename(name, file);
}

// Allocated once and never freed, so a component unregistered during static destruction still
// finds the list.
std::vector<RezComp*>& PrivateObjects() {
    static auto* list = new std::vector<RezComp*>();
    return *list;
}

}  // namespace

// Finds the file, then reuses the class if its name is taken, or finds or creates the component
// and adds its constructor to the private object of the including one. Null means not found or
// failed.
RezScriptObject* Private_Include(RezScriptObject* self, const sstring& componentName, const sstring& className) {
    RezComp* comp = CompOf(self);
    if (comp == nullptr) return nullptr;
    RezApp* app = comp->GetApp();
    if (app == nullptr || self->GetRezEngine() == nullptr || self->GetRezEngine()->GetWorkspace() == nullptr)
        REZ_PANIC(PANIC_NULL_POINTER);
    ScriptProcess::StressCollect();
    sstring file;
    if (!FindCompFile(comp, self, componentName, file)) return nullptr;
    const sstring name = className.getLength() != 0 ? className : componentName;
    // The name decides here, not the file: a class name already in use gives back its existing
    // constructor, and the file just found is not loaded.
    if (comp->ClassNameInUse(name)) {
        JSObject* constructor = comp->GetConstructorObjForIncludedComp(name);
        if (constructor == nullptr) return nullptr;
        return RezScriptObject::GetRezScriptObject(comp, constructor);
    }
    RezComp* included = nullptr;
    // Set only when this call creates the component. One found in the application may serve other
    // includers, so the failure paths below must leave it alone.
    bool made = false;
    try {
        if (RezScriptComp::IsValidScriptCompFilename(file)) {
            included = RezScriptComp::FindComp(app, name);
            if (included == nullptr) {
                included = new RezScriptComp(app, componentName, file, name);
                made = true;
            }
        } else if (RezNativeComp::IsValidNativeCompFilename(file)) {
            included = RezNativeComp::FindComp(app, name);
            if (included == nullptr) {
                included = new RezNativeComp(app, componentName, file, name);
                made = true;
            }
        } else {
            REZ_PANIC(PANIC_INVARIANT);
        }
    } catch (const deruError& error) {
        // Nothing needs deleting here: when a constructor throws, the new expression frees the
        // memory itself, and made is still false.
        return LogError<RezScriptObject*>(LogScriptObj,
                                          sstring("Exception occurred while trying to create a comp object for ") +
                                              componentName + " from file " + file + ": " + GetExceptionString(error),
                                          nullptr);
    }
    if (made && !included->AddToApp()) {
        delete included;
        return nullptr;
    }
    RezScriptObject* constructor = included->AddToObject(self->GetPrivateObj());
    if (constructor != nullptr) {
        // Recorded only once the constructor is in place, so a failed include leaves no entry for
        // a component that may be deleted just below.
        comp->AddIncludedComp(included);
        return constructor;
    }
    // By now the component has been added to the application, so KillComp is used: it takes it out
    // of the application's lists before deleting it, where a plain delete would leave dangling
    // pointers.
    if (made) (void)app->KillComp(included);
    return nullptr;
}

bool Private_AddSearchPath(RezScriptObject* self, const sstring& path) {
    RezComp* comp = CompOf(self);
    return comp != nullptr && comp->GetCompLocs().AddSearchPath(path);
}

bool Private_PrependSearchPath(RezScriptObject* self, const sstring& path) {
    RezComp* comp = CompOf(self);
    return comp != nullptr && comp->GetCompLocs().PrependSearchPath(path);
}

void Private_GetSearchPath(RezScriptObject* self, ScriptArgs& paths) {
    RezComp* comp = CompOf(self);
    if (comp == nullptr) return;
    // Appended to what the caller's list already holds; without a component the list stays as it
    // was.
    for (const sstring& path : comp->GetCompLocs().GetAddedPaths()) paths.push_back(path);
}

void Private_ClearSearchPath(RezScriptObject* self) {
    if (RezComp* comp = CompOf(self)) comp->GetCompLocs().ClearCache();
}

void Private_RebuildPathCache(RezScriptObject* self) {
    if (RezComp* comp = CompOf(self)) (void)comp->GetCompLocs().RebuildCache();
}

bool Private_AddFriend(RezScriptObject* self, const sstring& componentName) {
    RezComp* comp = CompOf(self);
    if (comp == nullptr) return false;
    Log(LogFriends, sstring("Request received to add component ") + componentName + " as a friend to component " +
                        comp->GetGlobalVfsName());
    sstring file;
    if (!FindCompFile(comp, self, componentName, file)) {
        Log(LogFriends, sstring("Component ") + componentName + " is not in the search path of component " +
                            comp->GetGlobalVfsName());
        return false;
    }
    Log(LogFriends, sstring("Component ") + componentName + " found in the search path at " + file);
    // The resolved file is stored, not the name given, because the friend tests compare it with
    // the path and filename of the calling component.
    comp->AddFriend(file);
    return true;
}

bool Private_RemoveFriend(RezScriptObject* self, const sstring& componentName) {
    RezComp* comp = CompOf(self);
    if (comp == nullptr) return false;
    Log(LogFriends, sstring("Request received to remove component ") + componentName +
                        " from the friend list of component " + comp->GetGlobalVfsName());
    sstring file;
    // The name is resolved afresh, so the entry is matched only while the search path still leads
    // to the file under which the friend was added.
    if (!FindCompFile(comp, self, componentName, file)) {
        Log(LogFriends, sstring("Component ") + componentName + " is not in the search path of component " +
                            comp->GetGlobalVfsName());
        return false;
    }
    Log(LogFriends, sstring("Component ") + componentName + " found in the search path at " + file);
    return comp->RemoveFriend(file);
}

// Friendship runs one way: the target must have added the caller, and the reverse does not count.
// A component gets no special treatment for being its own target, unlike in
// RezComp_GetPrivateFunction.
bool Private_IsFriendOf(RezScriptObject* caller, RezScriptObject* target) {
    if (target == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    RezComp* mine = CompOf(caller);
    RezComp* theirs = CompOf(target);
    return mine != nullptr && theirs != nullptr && theirs->HasFriend(mine->GetPathWithFilename());
}

// The index is a permanent position, as entries are cleared but not removed. After 0, 1 and 2 are
// given out and 1 is unregistered, the next component gets 3, so an old index cannot reach a newer
// object.
int RezComp_RegisterPrivateObject(RezComp* comp) {
    PrivateObjects().push_back(comp);
    return static_cast<int>(PrivateObjects().size()) - 1;
}

void RezComp_UnregisterPrivateObject(RezComp* comp) {
    for (RezComp*& entry : PrivateObjects())
        if (entry == comp) entry = nullptr;  // positions of the others stay
}

// Two outcomes besides success: an index or name that leads nowhere returns true with a null
// result, while a refused caller gets a reported error and false, which the engine treats as an
// exception.
bool RezComp_GetPrivateFunction(RezScriptEngine* engine, JSContext* context, int index, const std::u16string& name,
                                JS::MutableHandleValue result) {
    result.setNull();
    auto& list = PrivateObjects();
    if (engine == nullptr || index < 0 || index >= static_cast<int>(list.size()) || name.empty()) return true;
    RezComp* owner = list[index];
    // The list spans all applications in the process, so an index belonging to another engine's
    // component must give null: objects of one engine cannot be used in another.
    if (owner == nullptr || owner->GetScriptObject() == nullptr || owner->GetEngine() != engine) return true;
    JSObject* scope = engine->GetScopeChain();
    RezComp* caller = scope != nullptr ? RezComp::LookupComp(scope) : nullptr;
    // The caller is taken from the running script's scope, not from an argument it could choose. A
    // scope without a component is refused, and the owner passes without being its own friend.
    if (caller == nullptr || (caller != owner && !owner->HasFriend(caller->GetPathWithFilename()))) {
        JS_ReportErrorASCII(context, "rez_GetPrivateFunction: access to a private object of another component refused");
        return false;
    }
    // Rooted because a collection during the lookup may move or free objects that only a raw
    // pointer names.
    JS::RootedObject object(context, owner->GetScriptObject());
    return engine->LookupProperty(object, ToSstring(name), result);
}
