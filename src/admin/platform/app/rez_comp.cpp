/*
 * Ties a loaded component to its script objects: a rooted private object and constructor, other
 * objects tracked through mapped_, and unrooted instances in instances_. Each link has two halves,
 * a record in the object table and a wrapper that names the component, and teardown cuts both. A
 * collected instance goes in two steps: InstanceCollected notes it with the application, then
 * FinalizeCollected finalises it and drops the note's hold. Included components and friends are
 * kept as string keys rather than pointers, and calls from the private side are forwarded to the
 * Private_ functions.
 */
#include "admin/platform/app/rez_comp.h"

#include "admin/platform/app/private_side.h"
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/engine/object_table.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/base/rez_paths.h"

#include <algorithm>
#include <string>

namespace {
// Never reset, so a destroyed component's id is not handed to a later one.
int nNextGlobalVfsID = 0;

// A null or empty path counts as relative.
bool IsAbsolute(const sstring& path) { return path.c_str() != nullptr && path.c_str()[0] == '/'; }

// Drops the component from an object's host records (object -> component, property
// record -> component), so no lookup can reach the component once it is gone.
void Detach(JSObject* object, ScriptComponent* component) {
    // A wrapper whose object was freed hands over null here, which is simply nothing to detach.
    ObjectEntry* entry = object != nullptr ? ObjectTable::Instance().Find(object) : nullptr;
    if (entry == nullptr) return;
    // The entry may belong to another component by now; then its owner and instance mark must
    // stay.
    if (entry->component == component) {
        entry->component = nullptr;
        entry->instance = false;
    }
    // Checked whoever owns the entry, because a single property can name this component on an
    // object that is not its own.
    for (auto& [name, record] : entry->properties)
        if (record.component == component) record.component = nullptr;
}
}  // namespace

RezComp::RezComp(RezApp* app, const sstring& compName, const sstring& file, const sstring& className)
    : app_(app), comp_name_(compName), class_name_(className) {
    // Building a std::string from a null pointer is undefined, so a null file becomes empty text.
    const std::string text = file.c_str() ? file.c_str() : "";
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos) {
        // The slash stays with the directory: "/opt/lib/Foo.x" gives path_ "/opt/lib/" and
        // file_name_ "Foo.x".
        path_ = sstring(text.substr(0, slash + 1).c_str());
        file_name_ = sstring(text.substr(slash + 1).c_str());
    } else {
        file_name_ = file;
    }
    // With no slash in the file, path_ is still empty here and is resolved against the current
    // directory. This must come before SetCurDir and path_with_file_, which both use the result.
    if (!IsAbsolute(path_)) path_ = MakeDirPath(GetCurrentDir(), path_, false);
    Log(LogSearchPaths, sstring("Path of comp ") + GetDesc() + " is " + path_);
    location_name_ = sstring("for component ") + GetDesc() + " from file " + file_name_;
    locations_.SetApp(app_);
    locations_.SetName(location_name_);
    locations_.SetCurDir(path_);
    path_with_file_ = MakeFilePath(path_, file_name_, false);
    global_id_ = nNextGlobalVfsID++;
    global_name_ = class_name_ + global_id_;
    // A component starts as its own friend, under the same key that CountsAsFriend looks up.
    friends_.insert(path_with_file_);
}

RezComp::~RezComp() {
    // Comes first so that the application's pending list no longer points at this component while
    // it is taken apart.
    if (app_ != nullptr) app_->ForgetPending(this);
    RezComp_UnregisterPrivateObject(this);
    // A component killed before DestroyingEngine still holds these.
    ForgetObjects();
    constructor_.Unroot();
    private_object_.Unroot();
}

RezScriptEngine* RezComp::GetEngine() { return app_ != nullptr ? app_->GetEngine() : nullptr; }

// Null also when the object belongs to a ScriptComponent that is not a RezComp.
RezComp* RezComp::LookupComp(JSObject* object) {
    return object == nullptr ? nullptr : dynamic_cast<RezComp*>(LookupObjectComponent(object));
}

// Uses app_ unchecked. HasInstance tests it before calling, and RemoveInstance calls HasInstance
// first.
RezScriptObject* RezComp::WrapperOf(JSObject* object) const {
    return RezScriptObject::GetRezScriptObject(app_->GetEngine(), object, false, true);
}

void RezComp::Track(JSObject* object) {
    RegisterObjectComponent(object, this);
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(const_cast<RezComp*>(this), object);
    // Tracking an object twice must not take a second reference, since ForgetObjects releases one
    // for each entry in mapped_.
    if (std::find(mapped_.begin(), mapped_.end(), wrapper) != mapped_.end()) return;
    wrapper->AddRef();
    mapped_.push_back(wrapper);
}

void RezComp::ForgetObjects() {
    // Asks for the first instance afresh on each pass because ForgetInstance erases from
    // instances_, which would invalidate an iterator held across the call.
    while (RezScriptObject* first = FirstInstance()) {
        ForgetInstance(first);
        if (first->GetComp() == this) first->SetComp(nullptr);
    }
    for (RezScriptObject* wrapper : mapped_) {
        Detach(wrapper->GetObj(), this);
        if (wrapper->GetComp() == this) wrapper->SetComp(nullptr);
        // Released last, since the lines above still read the wrapper.
        if (wrapper->RefCount() > 0) wrapper->ReleaseRef();
    }
    mapped_.clear();
    instances_.clear();
}

// True is the only result; a missing engine or a failed allocation panics instead.
bool RezComp::CreatePrivateObject(const sstring& rootName) {
    RezScriptEngine* engine = GetEngine();
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    JSObject* object = engine->NewPrivateObj();
    if (object == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    private_root_name_ = rootName;
    private_object_.set(object);
    // The registry keeps only the pointer; the name lives in this component.
    private_object_.Root(private_root_name_.c_str(), engine);
    // Tracked only once rooted, so the object is already protected should this set off a
    // collection.
    Track(object);
    (void)RezComp_RegisterPrivateObject(this);
    return true;
}

// Affects later lookups only: path_with_file_, and with it the friend key, keeps the value from
// construction.
void RezComp::SetPath(const sstring& path) {
    path_ = path;
    locations_.SetCurDir(path);
}

bool RezComp::GetCompFilename(const sstring& name, sstring& file) { return locations_.GetCompFilename(name, file); }

void RezComp::AddInstance(JSObject* object) {
    if (HasInstance(object)) REZ_PANIC(PANIC_INVARIANT);
    // Not rooted: an instance lives as long as scripts (or native references) keep
    // it, and the collector tells us when it goes.
    RegisterObjectComponent(object, this);
    MarkObjectInstance(object, true);
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(this, object);
    // Paired with the Unhold in ForgetInstance, so the pointer kept in instances_ stays valid.
    wrapper->Hold();
    instances_.insert(wrapper);
}

// Drops the bookkeeping only; no finaliser runs from here.
void RezComp::RemoveInstance(JSObject* object) {
    if (!HasInstance(object)) REZ_PANIC(PANIC_INVARIANT);
    ForgetInstance(WrapperOf(object));
}

void RezComp::ForgetInstance(RezScriptObject* wrapper) {
    // Makes a repeated call harmless: the hold is given back only by the call that really erased
    // the wrapper.
    if (instances_.erase(wrapper) == 0) return;
    Detach(wrapper->GetObj(), this);
    wrapper->Unhold();
}

void RezComp::InstanceCollected(RezScriptObject* wrapper) {
    // Once all components are finalised, or if the instance was already forgotten, there is
    // nothing left to run, so no note and no hold are made.
    if (app_ == nullptr || app_->FinalizedAllComps() || !OwnsInstance(wrapper)) return;
    wrapper->Hold();  // the pending list's hold: the wrapper outlives the note
    app_->NoteCollected(this, wrapper);
}

void RezComp::FinalizeCollected(RezScriptObject* wrapper) {
    // Ownership is tested again because the instance may have been removed since it was noted.
    // Counting this file's holds in that case: AddInstance makes 1, InstanceCollected 2,
    // RemoveInstance 1, and the Unhold below 0.
    if (OwnsInstance(wrapper)) {
        FinalizeInstance(wrapper);
        const RezAppExtensions& extensions = RezApp_GetExtensions();
        if (extensions.instance_finalized != nullptr) extensions.instance_finalized(this, wrapper);
    }
    // A freed object's wrapper no longer answers for this component.
    if (wrapper->GetObj() == nullptr && wrapper->GetComp() == this) wrapper->SetComp(nullptr);
    wrapper->Unhold();
}

// A null object, application or engine answers false rather than panicking.
bool RezComp::HasInstance(JSObject* object) {
    if (object == nullptr || app_ == nullptr || app_->GetEngine() == nullptr) return false;
    RezScriptObject* wrapper = WrapperOf(object);
    return wrapper != nullptr && instances_.count(wrapper) != 0;
}

void RezComp::AddNonInstance(JSObject* object) { Track(object); }

void RezComp::SetConstructorObj(JSObject* object) {
    if (object == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    // Set once; only DestroyingEngine clears it again.
    if (constructor_.get() != nullptr) REZ_PANIC(PANIC_INVARIANT);
    RezScriptEngine* engine = GetEngine();
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    constructor_.set(object);
    constructor_.Root("constructor object of a component", engine);
}

// Must be called while the application still has its engine, or it panics. The private object
// stays rooted until the destructor.
void RezComp::DestroyingEngine() {
    if (GetEngine() == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    constructor_.Unroot();
    constructor_.set(nullptr);
}

// The result is no longer rooted once this returns, so the caller must root it before anything
// that can collect. Null covers a missing private object, a failed lookup and a value that is not
// an object.
JSObject* RezComp::GetConstructorObjForIncludedComp(const sstring& className) {
    RezScriptEngine* engine = GetEngine();
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    EngineRealm realm(engine);
    JS::RootedObject scope(realm.context(), private_object_.get());
    JS::RootedValue value(realm.context());
    // Looked up as a property: the name is never run as script text.
    if (scope == nullptr || !engine->LookupProperty(scope, className, &value) || !value.isObject()) return nullptr;
    return &value.toObject();
}

void RezComp::AddIncludedComp(RezComp* comp) {
    if (comp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    if (HasIncludedComp(comp)) REZ_PANIC(PANIC_INVARIANT);
    included_.insert(comp->GetGlobalVfsName());
    // A class name already in use is not refused here; ClassNameInUse lets a caller ask
    // beforehand.
    included_classes_.insert(comp->GetClassName());
}

bool RezComp::HasIncludedComp(RezComp* comp) const {
    if (comp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    return included_.count(comp->GetGlobalVfsName()) != 0;
}

bool RezComp::HasIncludedComp(const sstring& globalName) { return included_.count(globalName) != 0; }
bool RezComp::ClassNameInUse(const sstring& className) const { return included_classes_.count(className) != 0; }

void RezComp::AddFriend(const sstring& key) {
    if (friends_.count(key) != 0) {
        Log(LogFriends, key + " is already a friend of " + global_name_);
        return;
    }
    Log(LogFriends, sstring("Adding ") + key + " as a friend of " + global_name_);
    friends_.insert(key);
}

// False means the key was not present and nothing changed.
bool RezComp::RemoveFriend(const sstring& key) {
    if (friends_.count(key) == 0) {
        Log(LogFriends, key + " is not a friend of " + global_name_);
        return false;
    }
    friends_.erase(key);
    Log(LogFriends, key + " is no longer a friend of " + global_name_);
    return true;
}

bool RezComp::HasFriend(const sstring& key) const { return friends_.count(key) != 0; }

bool RezComp::CallSetPropFunction(JSContext* context, JS::HandleObject, const std::u16string&, JS::HandleValue,
                                  bool) {
    // Returning false with an exception pending is how the engine learns that the script operation
    // failed.
    JS_ReportErrorASCII(context, "component %s has no property set function", comp_name_.c_str());
    return false;
}

bool RezComp::CallDeletePropFunction(JSContext* context, JS::HandleObject, const std::u16string&, bool) {
    JS_ReportErrorASCII(context, "component %s has no property delete function", comp_name_.c_str());
    return false;
}

void RezComp::LogMessage(int level, const sstring& text) {
    // Level 1 is an error and 2 a developer message; any other value, 0 and negatives included, is
    // logged as general.
    const unsigned long type = level == 1 ? LogErr : level == 2 ? LogDev : LogGen;
    LogCompMsg(comp_name_, type, text);
}

// The private side of this component's objects lands here (see private_side.cpp).
ScriptObject* RezComp::PrivateInclude(RezScriptObject* self, const sstring& componentName, const sstring& className) {
    return Private_Include(self, componentName, className);
}
bool RezComp::PrivateAddSearchPath(RezScriptObject* self, const sstring& path) {
    return Private_AddSearchPath(self, path);
}
bool RezComp::PrivatePrependSearchPath(RezScriptObject* self, const sstring& path) {
    return Private_PrependSearchPath(self, path);
}
void RezComp::PrivateGetSearchPath(RezScriptObject* self, ScriptArgs& paths) { Private_GetSearchPath(self, paths); }
void RezComp::PrivateClearSearchPath(RezScriptObject* self) { Private_ClearSearchPath(self); }
void RezComp::PrivateRebuildPathCache(RezScriptObject* self) { Private_RebuildPathCache(self); }
bool RezComp::PrivateAddFriend(RezScriptObject* self, const sstring& componentName) {
    return Private_AddFriend(self, componentName);
}
bool RezComp::PrivateRemoveFriend(RezScriptObject* self, const sstring& componentName) {
    return Private_RemoveFriend(self, componentName);
}
// Friendship goes by the caller's full file path, not its class or global name. A null caller, or
// one that is not a RezComp, fails the cast and is no friend.
bool RezComp::CountsAsFriend(ScriptComponent* caller) {
    auto* other = dynamic_cast<RezComp*>(caller);
    return other != nullptr && HasFriend(other->GetPathWithFilename());
}

// The workspace library makes and keeps the local virtual file systems.
ScriptLocalVFS* RezComp::GetLocalVfs(JSObject* object) {
    const RezAppExtensions& extensions = RezApp_GetExtensions();
    return extensions.local_vfs != nullptr ? extensions.local_vfs(this, object) : nullptr;
}
