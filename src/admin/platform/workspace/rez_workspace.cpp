/*
 * Builds the script-visible workspace object on the engine's global object and ties it to its C++
 * owner through a reserved slot. The constructor takes the engine and the arguments from the
 * application and sets up three search-path sets. Component look-ups then walk those sets in a
 * fixed order, while event calls go straight to the application and garbage collection to the
 * engine. The application and engine are held as plain pointers, so both must outlive the
 * workspace. The owner slot is the link back from script: it is emptied whenever the C++ object
 * goes away, so a script object that survives leads nowhere.
 */
#include "admin/platform/workspace/rez_workspace.h"

#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/base/rez_paths.h"
#include "admin/platform/workspace/workspace_script_object.h"
#include "rez/script_args.h"

#include <js/Object.h>
#include <js/PropertyAndElement.h>

#include <cstdio>
#include <cstdlib>

namespace {
// Indexed by SEARCH_PATH_TYPE, so the order must match the enum: 0 runtime, 1 command line, 2
// default.
const char* const SET_NAMES[] = {"Workspace runtime paths", "Workspace command line paths",
                                 "Workspace default paths"};

void AppendPaths(const std::vector<sstring>& paths, ScriptArgs& out) {
    for (const sstring& path : paths) out.push_back(path);
}
}  // namespace

// Setup runs in dependency order: the script object comes first because the global VFS is built on
// it, then the path sets, then the last-error value. A null application or engine panics, while a
// failure to define the object throws.
RezWorkspace::RezWorkspace(WorkspaceApp* app) : app_(app) {
    if (app == nullptr || app->GetEngine() == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    engine_ = app->GetEngine();
    {
        EngineRealm realm(engine_);
        JSContext* context = realm.context();
        JS::RootedObject global(context, engine_->GetGlobal());
        JS::RootedObject object(context, JS_NewObject(context, GetWorkspaceClass()));
        bool ok = object != nullptr && JS_DefineProperty(context, global, "CurrentWorkspace", object, 0);
        if (ok) {
            // FromScriptObject reads this pointer back, which is how a script object is traced to
            // its workspace.
            JS::SetReservedSlot(object, WORKSPACE_OWNER_SLOT, JS::PrivateValue(this));
            ok = engine_->DefineFunctions(object, GetWorkspaceMethods()) &&
                 engine_->DefineProperties(object, GetWorkspaceProps());
        }
        // The property may already be on the global object when a later step fails. The slot is
        // emptied before the throw so that an object still reachable from script does not point to
        // a workspace that was not completed.
        if (!ok) {
            JS_ClearPendingException(context);
            if (object != nullptr) JS::SetReservedSlot(object, WORKSPACE_OWNER_SLOT, JS::UndefinedValue());
            throw deruError(0, sstring("Failed to create a workspace object for app ") + app->GetName());
        }
        // The local root ends with this block, so the member takes the object over and is
        // registered with the engine to keep it alive.
        script_object_.set(object);
        script_object_.Root("CurrentWorkspace", engine_);
    }
    try {
        // The destructor does not run when a constructor throws, so the catch block undoes the
        // slot and the root by hand before passing the exception on.
        global_vfs_ = std::make_unique<RezGlobalVFS>(app, script_object_.get());
    } catch (...) {
        EngineRealm realm(engine_);
        JS::SetReservedSlot(script_object_.get(), WORKSPACE_OWNER_SLOT, JS::UndefinedValue());
        script_object_.Unroot();
        throw;
    }
    args_ = app->GetArgs();
    // Panics when the application supplies no set, so later code can count on three sets being
    // present.
    for (std::size_t i = 0; i < sets_.size(); ++i) {
        sets_[i] = app->NewSearchPathSet();
        if (sets_[i] == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
        sets_[i]->SetName(sstring(SET_NAMES[i]));
    }
    (void)sets_[SEARCH_PATH_RUNTIME]->SetCurDir(app->GetPath());
    (void)sets_[SEARCH_PATH_CMDLINE]->SetCurDir(app->GetPath());
    (void)sets_[SEARCH_PATH_DEFAULT]->SetCurDir(GetRezPath());
    // Paths from the application go to the command-line set, after its current directory was set
    // to the application's path. The default set is based on the Rez path instead.
    for (const sstring& path : app->GetPaths()) (void)sets_[SEARCH_PATH_CMDLINE]->AddSearchPath(path);
    (void)sets_[SEARCH_PATH_DEFAULT]->AddSearchPath(GetCurrentDir());
    (void)sets_[SEARCH_PATH_DEFAULT]->AddSearchPath(sstring("..\\runtime"));
    last_error_ = std::make_unique<RezScriptValue>(engine_);
}

RezWorkspace::~RezWorkspace() {
    if (app_ == nullptr || engine_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    // The script object may outlive this workspace in the engine's heap, so its slot is emptied
    // while the pointer is still rooted, and the root is given up before the member is set to
    // null.
    if (script_object_.IsLinked()) {
        EngineRealm realm(engine_);
        JS::SetReservedSlot(script_object_.get(), WORKSPACE_OWNER_SLOT, JS::UndefinedValue());
        script_object_.Unroot();
    }
    script_object_.set(nullptr);
    global_vfs_.reset();
    last_error_.reset();
}

RezWorkspace* RezWorkspace::FromScriptObject(JSObject* object) {
    // The class test must come first, because the reserved slot has this meaning only for objects
    // of the workspace class. An undefined slot means the owner is gone and gives NULL.
    if (object == nullptr || JS::GetClass(object) != GetWorkspaceClass()) return nullptr;
    const JS::Value& slot = JS::GetReservedSlot(object, WORKSPACE_OWNER_SLOT);
    return slot.isUndefined() ? nullptr : static_cast<RezWorkspace*>(slot.toPrivate());
}

WorkspaceSearchPathSet& RezWorkspace::Set(SEARCH_PATH_TYPE set) {
    // The range test stands before the array access, so a bad value cast to the enum panics
    // instead of reading outside sets_.
    if (set < SEARCH_PATH_RUNTIME || set > SEARCH_PATH_DEFAULT || sets_[set] == nullptr) REZ_PANIC(PANIC_INVARIANT);
    return *sets_[set];
}

bool RezWorkspace::AddSearchPath(const sstring& path, SEARCH_PATH_TYPE set) { return Set(set).AddSearchPath(path); }
bool RezWorkspace::PrependSearchPath(const sstring& path, SEARCH_PATH_TYPE set) {
    return Set(set).PrependSearchPath(path);
}
const std::vector<sstring>& RezWorkspace::GetSearchPaths(SEARCH_PATH_TYPE set) { return Set(set).GetAddedPaths(); }

bool RezWorkspace::GetCompFilename(const sstring& name, sstring& file) {
    // The first set that knows the name wins. A component found under both a runtime and a default
    // path resolves to the runtime one, so script can override the defaults.
    for (SEARCH_PATH_TYPE set : {SEARCH_PATH_RUNTIME, SEARCH_PATH_CMDLINE, SEARCH_PATH_DEFAULT}) {
        if (Set(set).GetCompFilename(name, file)) return true;
    }
    return false;
}

bool RezWorkspace::addSearchPath(const sstring& path) { return AddSearchPath(path, SEARCH_PATH_RUNTIME); }
bool RezWorkspace::prependSearchPath(const sstring& path) { return PrependSearchPath(path, SEARCH_PATH_RUNTIME); }
// Paths are appended, so anything already in the caller's list stays in front of them.
void RezWorkspace::getRuntimeSearchPaths(ScriptArgs& paths) { AppendPaths(GetSearchPaths(SEARCH_PATH_RUNTIME), paths); }
void RezWorkspace::getCmdLineSearchPaths(ScriptArgs& paths) { AppendPaths(GetSearchPaths(SEARCH_PATH_CMDLINE), paths); }
void RezWorkspace::getDefaultSearchPaths(ScriptArgs& paths) { AppendPaths(GetSearchPaths(SEARCH_PATH_DEFAULT), paths); }
void RezWorkspace::getCmdLineArgs(unsigned char*&, int&) {}

sstring RezWorkspace::getCmdLineArg(int index) {
    // The cast folds the negative case into the upper bound test: -1 becomes the largest unsigned
    // value, which is not below the size, so it gives an empty string just like an index past the
    // end.
    if (static_cast<unsigned>(index) >= args_.size()) return sstring("");
    return args_[static_cast<unsigned>(index)];
}

int RezWorkspace::numCmdLineArgs() { return static_cast<int>(args_.size()); }

void RezWorkspace::showCompsInPath() {
    const char* const headings[] = {"Comps in paths added at runtime:", "Comps in paths on the command line:",
                                    "Comps in the default paths:"};
    for (int set = SEARCH_PATH_RUNTIME; set <= SEARCH_PATH_DEFAULT; ++set) {
        std::printf("%s\n", headings[set]);
        std::fflush(stdout);
        Set(static_cast<SEARCH_PATH_TYPE>(set)).ShowCompLocs();
    }
    std::fflush(stdout);
}

// The three dispatch calls differ only in the option handed to the application: loop, next or one.
int RezWorkspace::dispatchEvents() { return app_->DispatchEvents(DISPATCH_LOOP); }
bool RezWorkspace::getNextEvent(sstring& event) { return app_->GetNextEvent(event); }
bool RezWorkspace::cancelNextEvent() { return app_->CancelNextEvent(); }
int RezWorkspace::dispatchNextEvent() { return app_->DispatchEvents(DISPATCH_NEXT); }
int RezWorkspace::dispatchOneEvent() { return app_->DispatchEvents(DISPATCH_ONE); }
void RezWorkspace::postNullEvent() { app_->PostNullEvent(); }
void RezWorkspace::postQuitEvent(int code) { app_->PostQuitEvent(code); }
void RezWorkspace::exit(int code) {
    app_->Exit(code);
    // A virtual call's [[noreturn]] is not seen by the compiler; Exit never comes back.
    std::abort();
}

void RezWorkspace::setLastError(const ScriptValue& error) {
    if (last_error_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    // The value is copied into a holder that belongs to the workspace's engine, and getLastError
    // hands it out by the same kind of assignment.
    last_error_->AssignFrom(error);
}

void RezWorkspace::getLastError(ScriptValue& error) {
    if (last_error_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    error.AssignFrom(*last_error_);
}

const sstring& RezWorkspace::getRezPath() { return GetRezPath(); }

void RezWorkspace::gc() {
    if (engine_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    engine_->GC();
}

ScriptGlobalVFS* RezWorkspace::GetVFS() { return global_vfs_.get(); }
