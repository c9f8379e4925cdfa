/*
 * Gives scripts a directory object: it makes, tests and removes directories, holds one listing
 * that is read by index, and moves the process's current directory. Construct attaches a
 * DIRECTORYDATA record to the object's private side, Enumerate fills it from the host's file
 * service or from the application's VFS, and getEntry, isEntryAFile, toString and numEntries
 * answer from it until the next enumeration or Destroy. ComponentPath_Prepare decides which of the
 * two sources a path belongs to. Directories are created and removed through the file service
 * alone.
 */
#include "admin/components/basics/component_directory.h"

#include <optional>
#include <vector>

#include "admin/components/basics/component_paths.h"
#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "admin/platform/vfs/script_vfs.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_fileio.h"

namespace {

// Either kind of listing sets listed and path. A real one then lives in listing and the cursor
// fields, a virtual one in entries, and is_virtual tells which; GiveUpListing brings the record
// back to the unlisted state.
struct DIRECTORYDATA {
    bool listed = false;
    bool is_virtual = false;
    // Owned by the record and handed back with FreeDirectoryEnumeration; null for a virtual
    // listing.
    PluginDirectory* listing = nullptr;
    sstring path;
    std::vector<sstring> entries;
    // The entry of a real listing read last, so reading all entries by index walks
    // the listing once instead of once per entry.
    long cursor = -1;
    sstring cursor_name;
    bool cursor_is_directory = false;
};

PluginFileIO* Files(LibManager& libs) { return FindHostService<PluginFileIO>(libs, PLUGIN_FILEIO_GUID); }

DIRECTORYDATA* RecordOf(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? static_cast<DIRECTORYDATA*>(privateSide->GetPrivateData()) : nullptr;
}

// Frees a real listing and clears the rest, so it may be called on a record that has none.
// cursor_is_directory can keep its old value, because a cursor of -1 makes WalkTo read an entry
// before anything uses the flag.
void GiveUpListing(PluginFileIO& files, DIRECTORYDATA& record) {
    if (record.listing != nullptr) files.FreeDirectoryEnumeration(record.listing);
    record.listing = nullptr;
    record.entries.clear();
    record.listed = false;
    record.is_virtual = false;
    record.path = sstring();
    record.cursor = -1;
    record.cursor_name = sstring();
}

std::optional<sstring> PathArgument(ScriptArgs& args) {
    const std::optional<sstring> path = ScriptArg_Text(args, 0);
    if (!path || path->getLength() == 0) return std::nullopt;
    return path;
}

// One trailing "/" of a virtual path goes, except from "vfs://" itself.
sstring VirtualDirectory(const sstring& path) {
    if (path == "vfs://" || path.getLength() == 0 || path[path.getLength() - 1] != '/') return path;
    return path.subString(0, path.getLength() - 1);
}

// ---- the listing ----

unsigned long EntryCount(const DIRECTORYDATA& record) {
    if (!record.listed) return 0;
    if (record.is_virtual) return record.entries.size();
    unsigned long count = 0;
    // A listing that cannot give its count is treated as empty, which makes EntryAt refuse every
    // index.
    if (record.listing == nullptr || !record.listing->GetNumEntries(&count)) return 0;
    return count;
}

bool Enumerate(PluginFileIO& files, ScriptObject* self, DIRECTORYDATA& record, const sstring& given) {
    const ComponentPath prepared = ComponentPath_Prepare(files, given);
    // The old listing goes before the new one is tried, so a failed enumeration leaves the object
    // unlisted instead of showing the former directory.
    GiveUpListing(files, record);
    if (prepared.is_virtual) {
        const sstring path = VirtualDirectory(prepared.text);
        ScriptGlobalVFS* vfs = ComponentPath_GlobalVfs(self);
        if (vfs == nullptr || !vfs->entryIsDir(path)) return false;
        int count = 0;
        vfs->getNumEntries(path, count);
        if (count < 0) return false;
        // getDirEntries is given a bare array to fill, so the names must exist, as many as were
        // counted, before it is called.
        std::vector<sstring> names(static_cast<std::size_t>(count));
        if (count > 0) vfs->getDirEntries(path, names.data());
        record.entries = std::move(names);
        record.listed = true;
        record.is_virtual = true;
        record.path = path;
        return true;
    }
    PluginDirectory* listing = files.EnumerateDirectory(prepared.text);
    if (listing == nullptr) return false;
    // The record takes the listing over before the absolute name is worked out, so that an
    // exception there cannot lose the pointer that GiveUpListing must free.
    record.listing = listing;
    record.listed = true;
    record.path = ComponentPath_AbsoluteName(files, prepared.text);
    return true;
}

// Moves the cursor of a real listing to index; false when an entry cannot be read.
bool WalkTo(DIRECTORYDATA& record, unsigned long index) {
    PluginDirectory& listing = *record.listing;
    // The walk only goes forward, so an earlier index means starting again from the first entry.
    // Reading 0, 1, 2 takes one GetFirstEntry and two GetNextEntry calls; going back to 1
    // afterwards takes one of each.
    if (record.cursor < 0 || static_cast<unsigned long>(record.cursor) > index) {
        record.cursor = -1;
        if (!listing.GetFirstEntry(record.cursor_name, &record.cursor_is_directory)) return false;
        record.cursor = 0;
    }
    while (static_cast<unsigned long>(record.cursor) < index) {
        if (!listing.GetNextEntry(record.cursor_name, &record.cursor_is_directory)) {
            // A failed read may have disturbed the stored name, so the position is given up and
            // the next call starts from the first entry.
            record.cursor = -1;
            return false;
        }
        ++record.cursor;
    }
    return true;
}

struct Entry {
    sstring name;
    bool is_directory = false;
};

std::optional<Entry> EntryAt(DIRECTORYDATA& record, ScriptArgs& args) {
    if (!record.listed) return std::nullopt;
    const std::optional<int> index = ScriptArg_Integer(args, 0);
    if (!index || *index < 0 || static_cast<unsigned long>(*index) >= EntryCount(record)) return std::nullopt;
    // entries holds names alone, so the false is only a placeholder; for a virtual listing
    // IsEntryAFile asks the VFS instead of reading it.
    if (record.is_virtual) return Entry{record.entries[static_cast<std::size_t>(*index)], false};
    if (!WalkTo(record, static_cast<unsigned long>(*index))) return std::nullopt;
    return Entry{record.cursor_name, record.cursor_is_directory};
}

// ---- methods ----

struct DirectoryCall {
    DIRECTORYDATA* record;
    PluginFileIO* files;
    // The methods that call Begin need the object's record even where they work on a path alone,
    // so they fail on an object without one.
    explicit operator bool() const { return record != nullptr && files != nullptr; }
};

DirectoryCall Begin(LibManager& libs, ScriptPrivate* privateSide) { return {RecordOf(privateSide), Files(libs)}; }

void Construct(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args,
               ScriptValue& result) {
    // The answer stays true even when the directory given to the constructor cannot be listed; a
    // script learns of that from toString, which then says "empty".
    result.SetAsBool(true);
    if (privateSide == nullptr) return;
    auto* record = new DIRECTORYDATA();
    // Attached before the listing is tried, so Destroy can find the record even if Enumerate
    // throws.
    privateSide->SetPrivateData(record);
    PluginFileIO* files = Files(libs);
    if (args.size() == 0 || files == nullptr) return;
    if (const std::optional<sstring> path = PathArgument(args)) (void)Enumerate(*files, self, *record, *path);
}

void Destroy(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    const DirectoryCall call = Begin(libs, privateSide);
    if (!call) return;
    GiveUpListing(*call.files, *call.record);
    delete call.record;
    // With the pointer cleared, RecordOf yields null and a later call cannot reach the deleted
    // record.
    privateSide->SetPrivateData(nullptr);
    result.SetAsBool(true);
}

enum class RealChange { Create, Remove };

// Virtual directories are never made or removed.
template <RealChange Change>
void ChangeDirectory(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                     ScriptValue& result) {
    result.SetAsBool(false);
    const DirectoryCall call = Begin(libs, privateSide);
    const std::optional<sstring> path = PathArgument(args);
    if (!call || !path) return;
    const ComponentPath prepared = ComponentPath_Prepare(*call.files, *path);
    if (prepared.is_virtual) return;
    result.SetAsBool(Change == RealChange::Create ? call.files->CreateDirectory(prepared.text)
                                                  : call.files->RemoveDirectory(prepared.text));
}

void DirectoryExists(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args,
                     ScriptValue& result) {
    result.SetAsBool(false);
    const DirectoryCall call = Begin(libs, privateSide);
    const std::optional<sstring> path = PathArgument(args);
    if (!call || !path) return;
    const ComponentPath prepared = ComponentPath_Prepare(*call.files, *path);
    if (prepared.is_virtual) {
        ScriptGlobalVFS* vfs = ComponentPath_GlobalVfs(self);
        result.SetAsBool(vfs != nullptr && vfs->entryIsDir(VirtualDirectory(prepared.text)));
        return;
    }
    result.SetAsBool(call.files->DirectoryExists(prepared.text));
}

void EnumerateMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args,
                     ScriptValue& result) {
    result.SetAsBool(false);
    const DirectoryCall call = Begin(libs, privateSide);
    const std::optional<sstring> path = PathArgument(args);
    // A missing or empty path returns before Enumerate runs, so the listing held so far stays; a
    // path that cannot be listed does drop it.
    if (!call || !path) return;
    result.SetAsBool(Enumerate(*call.files, self, *call.record, *path));
}

void GetEntry(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    DIRECTORYDATA* record = RecordOf(privateSide);
    if (record == nullptr) return;
    if (const std::optional<Entry> entry = EntryAt(*record, args)) result.SetAsString(entry->name);
}

void IsEntryAFile(LibManager&, ScriptPrivate* privateSide, ScriptObject* self, ScriptArgs& args,
                  ScriptValue& result) {
    result.SetAsBool(false);
    DIRECTORYDATA* record = RecordOf(privateSide);
    if (record == nullptr) return;
    const std::optional<Entry> entry = EntryAt(*record, args);
    if (!entry) return;
    if (!record->is_virtual) {
        result.SetAsBool(!entry->is_directory);
        return;
    }
    ScriptGlobalVFS* vfs = ComponentPath_GlobalVfs(self);
    if (vfs == nullptr) return;
    sstring path = record->path;
    if (path.getLength() == 0 || path[path.getLength() - 1] != '/') path += "/";
    result.SetAsBool(vfs->entryIsFile(path + entry->name));
}

void ToString(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsString(sstring("empty"));
    const DIRECTORYDATA* record = RecordOf(privateSide);
    if (record != nullptr && record->listed) result.SetAsString(record->path);
}

void SetCurrentDirectory(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    PluginFileIO* files = Files(libs);
    const std::optional<sstring> path = ScriptArg_Text(args, 0);
    if (files == nullptr || !path) return;
    result.SetAsBool(files->SetCurrentDirectory(*path));
}

void GetCurrentDirectory(LibManager& libs, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsNull();
    PluginFileIO* files = Files(libs);
    sstring directory;
    if (files != nullptr && files->GetCurrentDirectory(directory)) result.SetAsString(directory);
}

// ---- numEntries ----

bool IsNumEntries(const ScriptValue& name) {
    const std::optional<sstring> text = ScriptValue_Text(name);
    return text && *text == "numEntries";
}

bool AddProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) noexcept {
    try {
        return !onClassObject && IsNumEntries(name);
    } catch (...) {
        return false;
    }
}

void GetProperty(LibManager&, ScriptPrivate* privateSide, ScriptObject*, const ScriptValue& name, ScriptValue& value,
                 bool onClassObject) noexcept {
    // The function is noexcept, so an exception leaving it would end the process; swallowing it
    // here keeps the script running.
    try {
        const DIRECTORYDATA* record = RecordOf(privateSide);
        if (onClassObject || !IsNumEntries(name)) return;
        // Counted anew at each read; an object without a record or listing shows 0.
        ScriptValue_SetWhole(value, record != nullptr ? static_cast<double>(EntryCount(*record)) : 0.0);
    } catch (...) {
    }
}

// Assignments and deletions do nothing, which keeps numEntries tied to the listing.
void SetProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) noexcept {}
void DeleteProperty(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) noexcept {}

void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
void NeutralEmpty(ScriptValue& result) { result.SetAsString(sstring("empty")); }
void ConstructTrue(ScriptValue& result) { result.SetAsBool(true); }

const ComponentMethod kDirectoryMethods[] = {
    {"createDirectory", &GuardedMethod<&ChangeDirectory<RealChange::Create>, &NeutralFalse>, MethodScope::Instance},
    {"directoryExists", &GuardedMethod<&DirectoryExists, &NeutralFalse>, MethodScope::Instance},
    {"removeDirectory", &GuardedMethod<&ChangeDirectory<RealChange::Remove>, &NeutralFalse>, MethodScope::Instance},
    {"enumerate", &GuardedMethod<&EnumerateMethod, &NeutralFalse>, MethodScope::Instance},
    {"isEntryAFile", &GuardedMethod<&IsEntryAFile, &NeutralFalse>, MethodScope::Instance},
    {"getEntry", &GuardedMethod<&GetEntry>, MethodScope::Instance},
    {"toString", &GuardedMethod<&ToString, &NeutralEmpty>, MethodScope::Instance},
    {"setCurrentDirectory", &GuardedMethod<&SetCurrentDirectory, &NeutralFalse>, MethodScope::InstanceAndStatic},
    {"getCurrentDirectory", &GuardedMethod<&GetCurrentDirectory>, MethodScope::InstanceAndStatic},
};

}  // namespace

// Stops at the first step the class refuses. What was installed up to then is not taken back.
bool Directory_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!scriptClass->SetConstructor(&GuardedMethod<&Construct, &ConstructTrue>)) return false;
    if (!scriptClass->SetDestructor(&GuardedMethod<&Destroy, &NeutralFalse>)) return false;
    if (!ComponentFrame_AddMethods(scriptClass, kDirectoryMethods)) return false;
    return scriptClass->SetPropHandlers(&AddProperty, &GetProperty, &SetProperty, &DeleteProperty);
}
