#include "admin/platform/vfs/rez_vfs.h"

#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/vfs/vfs_script_object.h"
#include "runtime/core/deru_error.h"

#include <js/Object.h>

#include <cstdio>

const sstring RezVFS::VFS_PREFIX("vfs://");

namespace {
std::mutex& GlobalsMutex() {
    static std::mutex mutex;
    return mutex;
}
// Made on first use, so it does not depend on the order in which other globals are constructed.
// The reference may be used only while GlobalsMutex is held; DataOwners and its mutex follow the
// same rule.
std::map<RezScriptEngine*, RezGlobalVFS*>& GlobalsByEngine() {
    static std::map<RezScriptEngine*, RezGlobalVFS*> globals;
    return globals;
}

// Who produced each block of file data handed out and not yet given back.
std::mutex& DataOwnersMutex() {
    static std::mutex mutex;
    return mutex;
}
std::multimap<const unsigned char*, VfsComponent*>& DataOwners() {
    static std::multimap<const unsigned char*, VfsComponent*> owners;
    return owners;
}

std::vector<sstring> ToSstrings(const std::vector<std::u16string>& texts) {
    std::vector<sstring> out;
    out.reserve(texts.size());
    for (const std::u16string& text : texts) out.push_back(ToSstring(text));
    return out;
}
}  // namespace

// ---- RezVFS ----

RezVFS::RezVFS(VfsComponent* component, JSObject* owner) : component_(component), owner_(owner) {
    if (component == nullptr || owner == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    application_ = component->GetVfsApp();
    if (application_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    engine_ = application_->GetEngine();
    if (engine_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
}

RezVFS::RezVFS(VfsApplication* application, JSObject* owner) : application_(application), owner_(owner) {
    if (application == nullptr || owner == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    engine_ = application->GetEngine();
    if (engine_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
}

// Builds the script object, publishes it as "vfs" on the owner, roots it and adds its methods. The
// constructors of the derived classes call it and throw when it returns false.
bool RezVFS::Init(bool global) {
    EngineRealm realm(engine_);
    JSContext* context = realm.context();
    // The calls below can run the garbage collector, which may move objects, so the raw pointer is
    // held in a root meanwhile.
    JS::RootedObject owner(context, owner_);

    // The owner must already have a property record named "vfs"; without one nothing is published
    // and Init fails.
    RezProperty* record = FindProperty(owner, u"vfs");
    JS::RootedObject vfs(context, JS_NewObject(context, GetVfsClass()));
    bool ok = record != nullptr && vfs != nullptr;
    if (ok) {
        // Filled before the object becomes reachable through the owner, so whoever finds it there
        // also finds its RezVFS.
        JS::SetReservedSlot(vfs, VFS_OWNER_SLOT, JS::PrivateValue(this));
        ok = JS_DefineProperty(context, owner, "vfs", vfs, 0);
    }
    if (ok) {
        script_object_.set(vfs);
        JS::RootedValue value(context, JS::ObjectValue(*vfs));
        record->Set(engine_, component_ != nullptr ? component_->GetScriptComponent() : nullptr, false, true, true,
                    value, nullptr);
        root_name_ = global ? sstring("Global VFS obj for app ") + application_->GetName() + " from file " +
                                  application_->GetFilename()
                            : sstring("Local VFS obj for comp ") + component_->GetDesc() + " from file " +
                                  component_->GetFilename();
        // Kept in a member so that the pointer passed to Root stays valid after Init returns.
        root_name_text_ = ToUtf8(ToUtf16(root_name_));
        script_object_.Root(root_name_text_.c_str(), engine_);
        if (LogAdded(LogGC)) Log(LogGC, sstring("Adding named root ") + root_name_);
        ok = script_object_.IsLinked();
    }
    if (ok) ok = engine_->DefineFunctions(vfs, global ? GetGlobalVfsMethods() : GetLocalVfsMethods());
    if (!ok) {
        // The failure is reported by the return value alone, so no script exception may stay
        // pending. The owner may already hold the object, and its slot must not point to a RezVFS
        // whose constructor is about to throw.
        JS_ClearPendingException(context);
        if (vfs != nullptr) JS::SetReservedSlot(vfs, VFS_OWNER_SLOT, JS::UndefinedValue());
        script_object_.Unroot();
        script_object_.set(nullptr);
        root_name_ = sstring();
        return false;
    }
    return true;
}

RezVFS::~RezVFS() {
    // Once the engine has shut down the root is gone and the object with it.
    if (!script_object_.IsLinked()) return;
    if (LogAdded(LogGC)) Log(LogGC, sstring("Removing root ") + root_name_);
    // Script may keep the object longer than this RezVFS lives; with an undefined slot
    // FromScriptObject gives nullptr for it. This has to happen before set(nullptr) loses the
    // pointer.
    JS::SetReservedSlot(script_object_.get(), VFS_OWNER_SLOT, JS::UndefinedValue());
    script_object_.Unroot();
    script_object_.set(nullptr);
}

RezVFS* RezVFS::FromScriptObject(JSObject* object) {
    // The class is checked first because the slot has this meaning only in objects of the VFS
    // class.
    if (object == nullptr || JS::GetClass(object) != GetVfsClass()) return nullptr;
    const JS::Value& slot = JS::GetReservedSlot(object, VFS_OWNER_SLOT);
    return slot.isUndefined() ? nullptr : static_cast<RezVFS*>(slot.toPrivate());
}

bool RezVFS::entryExists(const sstring& path) { return path_list_.EntryExists(ToUtf16(path)); }
bool RezVFS::entryIsDir(const sstring& path) { return path_list_.EntryIsDir(ToUtf16(path)); }
bool RezVFS::entryIsFile(const sstring& path) { return path_list_.EntryIsFile(ToUtf16(path)); }

void RezVFS::getNumEntries(const sstring& dir, int& count) {
    std::vector<sstring> names;
    GetDirEntries(dir, names);
    count = static_cast<int>(names.size());
}

void RezVFS::getDirEntries(const sstring& dir, sstring* names) {
    std::vector<sstring> found;
    GetDirEntries(dir, found);
    // Writes without a bound: names must have room for the count that getNumEntries gave, and the
    // path list must not grow between the two calls. DumpDirEntries shows the pattern.
    for (std::size_t i = 0; i < found.size(); ++i) names[i] = found[i];
}

void RezVFS::GetDirEntries(const sstring& dir, std::vector<sstring>& names) {
    names = ToSstrings(path_list_.Entries(ToUtf16(dir)));
}

void RezVFS::DumpDirEntries(const sstring& dir) {
    int count = 0;
    getNumEntries(dir, count);
    std::vector<sstring> names(static_cast<std::size_t>(count));
    if (count > 0) getDirEntries(dir, names.data());
    for (const sstring& name : names) std::printf("%s\n", ToUtf8(ToUtf16(name)).c_str());
    std::fflush(stdout);
}

// ---- RezGlobalVFS ----

RezGlobalVFS::RezGlobalVFS(VfsApplication* application, JSObject* owner) : RezVFS(application, owner) {
    // Throws before the registration below, so ForEngine never returns an object whose Init
    // failed.
    if (!Init(true)) throw deruError(0, sstring("Failed to create a global VFS object for app ") + application->GetName());
    std::lock_guard lock(GlobalsMutex());
    GlobalsByEngine()[engine_] = this;
}

RezGlobalVFS::~RezGlobalVFS() {
    std::lock_guard lock(GlobalsMutex());
    auto found = GlobalsByEngine().find(engine_);
    // A later global object for the same engine replaces the earlier entry. If A was registered
    // and then B, destroying A must leave B's entry alone.
    if (found != GlobalsByEngine().end() && found->second == this) GlobalsByEngine().erase(found);
}

// The lock covers only the lookup; the caller must see to it that the object stays alive while the
// pointer is used.
RezGlobalVFS* RezGlobalVFS::ForEngine(RezScriptEngine* engine) {
    std::lock_guard lock(GlobalsMutex());
    auto found = GlobalsByEngine().find(engine);
    return found == GlobalsByEngine().end() ? nullptr : found->second;
}

bool RezGlobalVFS::AddComp(VfsComponent* component) {
    if (component == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    std::u16string root = ToUtf16(VFS_PREFIX + component->GetGlobalVfsName());
    std::vector<std::u16string> files;
    for (const sstring& name : component->GetVfsFiles()) files.push_back(ToUtf16(name));
    path_list_.AddComponent(root, files);
    return true;
}

bool RezGlobalVFS::getCompInfo(const sstring& path, sstring& compName, sstring& fileName, sstring* root) {
    std::u16string text = ToUtf16(path);
    const std::u16string prefix = VFS_PREFIX_TEXT;
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    std::size_t end = text.find(u'/', prefix.size());
    sstring name = ToSstring(text.substr(prefix.size(), end == std::u16string::npos ? std::u16string::npos
                                                                                      : end - prefix.size()));
    if (root != nullptr) *root = name;
    return VfsComponents_Describe(name, compName, fileName);
}

const unsigned char* RezGlobalVFS::getFileData(const sstring& path, int& length) {
    sstring class_name;
    sstring file_name;
    sstring root;
    if (!getCompInfo(path, class_name, file_name, &root)) return nullptr;
    VfsComponent* component = application_->FindVfsComp(class_name);
    if (component == nullptr) return nullptr;
    std::u16string text = ToUtf16(path);
    std::size_t skip = VFS_PREFIX.getLength() + root.getLength() + 1;
    sstring inner = skip < text.size() ? ToSstring(text.substr(skip)) : sstring();
    const unsigned char* data = component->GetVfsFileData(inner, length);
    if (data == nullptr) return nullptr;
    std::lock_guard lock(DataOwnersMutex());
    DataOwners().emplace(data, component);
    return data;
}

void RezGlobalVFS::freeFileData(const unsigned char* data) {
    if (data == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    VfsComponent* owner = nullptr;
    {
        std::lock_guard lock(DataOwnersMutex());
        auto found = DataOwners().find(data);
        // Only pointers from getFileData that are still outstanding may come here; a second free
        // of a single hand-out ends in the panic.
        if (found == DataOwners().end()) REZ_PANIC(PANIC_INVARIANT);
        owner = found->second;
        if (owner == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
        DataOwners().erase(found);  // one entry: the same data may be handed out more than once
    }
    // Called after the entry is gone and the lock released. Were the block freed first, its
    // address could be handed out again while the old entry still stood, and component code that
    // came back here under the lock would block on the non-recursive mutex.
    owner->FreeVfsFileData(data);
}

std::size_t RezGlobalVFS::CountDataOwners() {
    std::lock_guard lock(DataOwnersMutex());
    // Counts hand-outs, not distinct blocks: the same data given out twice counts as 2.
    return DataOwners().size();
}

// ---- RezLocalVFS ----

RezLocalVFS::RezLocalVFS(VfsComponent* component, JSObject* owner) : RezVFS(component, owner) {
    global_ = RezGlobalVFS::ForEngine(engine_);
    if (global_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    if (!Init(false)) throw deruError(0, sstring("Failed to create a local VFS object for comp ") + component->GetDesc());
}

// Returns an empty string when the global list knows the path neither as a file nor as a
// directory; the callers take length 0 as "not there".
sstring RezLocalVFS::convertToGlobalPath(const sstring& localPath) {
    if (component_ == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    std::u16string global = MakeVfsFilePath(ToUtf16(VFS_PREFIX + component_->GetGlobalVfsName()), ToUtf16(localPath));
    sstring result = ToSstring(global);
    if (global_->entryIsFile(result) || global_->entryIsDir(result)) return result;
    return sstring();
}

bool RezLocalVFS::entryExists(const sstring& path) {
    // "/" is the component's own root and is answered without a lookup, so it exists even for a
    // component without files.
    if (path == "/") return true;
    sstring global = convertToGlobalPath(path);
    return global.getLength() != 0 && global_->entryExists(global);
}

bool RezLocalVFS::entryIsDir(const sstring& path) {
    if (path == "/") return true;
    sstring global = convertToGlobalPath(path);
    return global.getLength() != 0 && global_->entryIsDir(global);
}

bool RezLocalVFS::entryIsFile(const sstring& path) {
    sstring global = convertToGlobalPath(path);
    return global.getLength() != 0 && global_->entryIsFile(global);
}

sstring RezLocalVFS::ListingPath(const sstring& dir) {
    if (dir == "/") return VFS_PREFIX + component_->GetGlobalVfsName();
    return convertToGlobalPath(dir);
}

void RezLocalVFS::getNumEntries(const sstring& dir, int& count) {
    sstring global = ListingPath(dir);
    if (global.getLength() == 0) {
        count = 0;
        return;
    }
    global_->getNumEntries(global, count);
}

void RezLocalVFS::getDirEntries(const sstring& dir, sstring* names) {
    sstring global = ListingPath(dir);
    // Leaves names untouched, in step with the count of 0 that getNumEntries gives for such a
    // path.
    if (global.getLength() == 0) return;
    global_->getDirEntries(global, names);
}
