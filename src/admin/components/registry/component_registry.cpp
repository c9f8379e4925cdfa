/*
 * Lets scripts open, read and write registry keys through the host's registry service. Each object
 * owns one RegistryData record with at most one open key; openKey and createKey replace that key,
 * and the reading and writing methods reach it through OpenKey. A value is addressed by name or
 * index, which FindValue and NameOfIndex translate into each other, and its kind decides how it is
 * read. The class object offers the root keys as numbers that openKey accepts, while instances
 * offer the counts of sub-keys and values. The record must exist before a key can be opened, so
 * the constructor attaches it first.
 */
#include "admin/components/registry/component_registry.h"

#include <cstdint>
#include <new>
#include <optional>

#include "admin/components/frame/blob_record.h"
#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/components/frame/method_table.h"
#include "admin/components/frame/script_arguments.h"
#include "rez/script_class.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_registry.h"
#include "runtime/text/sstring.h"

namespace {

// "REGKEY" in ASCII with a version byte: the private record of a Registry object,
// recognised before another Registry object's key is used as a parent.
constexpr std::uint64_t kRegistryRecordTag = 0x005245474B455901ull;

struct RegistryData {
    // Must stay the first member with this type: Checked reads it from an untyped pointer before
    // it knows what the record is.
    std::uint64_t tag = kRegistryRecordTag;
    bool open = false;
    // Owned by this record while open is true; other Registry objects may use it as a parent but
    // do not close it.
    RegKey* key = nullptr;
    sstring path;  // root name and sub-key path with "\" separators; empty when closed
};

struct RootKey {
    const char* name;
    // The number a script sees as a class property and hands back to openKey:
    // Registry.HKEY_LOCAL_MACHINE gives 4, which RootByValue turns into that row again.
    int value;
    PluginRegistry::STD_KEY key;
};

const RootKey kRoots[] = {
    {"HKEY_CLASSES_ROOT", 1, PluginRegistry::HKEY_CLASSES_ROOT_KEY},
    {"HKEY_CURRENT_CONFIG", 2, PluginRegistry::HKEY_CURRENT_CONFIG_KEY},
    {"HKEY_CURRENT_USER", 3, PluginRegistry::HKEY_CURRENT_USER_KEY},
    {"HKEY_LOCAL_MACHINE", 4, PluginRegistry::HKEY_LOCAL_MACHINE_KEY},
    {"HKEY_USERS", 5, PluginRegistry::HKEY_USERS_KEY},
    {"HKEY_PERFORMANCE_DATA", 6, PluginRegistry::HKEY_PERFORMANCE_DATA_KEY},
};

// Compared with the service's value type after a cast to int, so the numbers must stay equal to
// those of RegKey::VALUE_TYPE.
enum ValueKind { kRawData = 0, kInteger = 1, kString = 2, kExpandableString = 3 };

const char* const kClassName = "Registry";

PluginRegistry* Service(LibManager& libs) { return FindHostService<PluginRegistry>(libs, PLUGIN_REGISTRY_GUID); }

// Turns an untyped private pointer into a record only if the tag matches; a null pointer or
// another tag gives null.
RegistryData* Checked(void* data) {
    auto* record = static_cast<RegistryData*>(data);
    return record != nullptr && record->tag == kRegistryRecordTag ? record : nullptr;
}

RegistryData* DataOf(ScriptPrivate* privateSide) {
    return privateSide != nullptr ? Checked(privateSide->GetPrivateData()) : nullptr;
}

// Another Registry object's record, reached through its private side (Registry
// objects count their own component as a friend), never through its properties.
RegistryData* RecordOf(ScriptPrivate* caller, ScriptObject* object) {
    // The component name is compared before the private side is asked for, so objects of other
    // classes are turned away early.
    if (caller == nullptr || object == nullptr || object->getCompName() != sstring(kClassName)) return nullptr;
    ScriptShared* shared = caller->GetSharedPrivateMethods(object);
    return shared != nullptr ? Checked(shared->GetPrivateData()) : nullptr;
}

// Null for a number outside the table, such as 0 or 7, which makes the open fail.
const RootKey* RootByValue(int value) {
    for (const RootKey& root : kRoots)
        if (root.value == value) return &root;
    return nullptr;
}

const RootKey* RootByName(const sstring& name) {
    for (const RootKey& root : kRoots)
        if (name.compare(root.name) == 0) return &root;
    return nullptr;
}

// Leaves the record closed with an empty path in each case, so it can be called when nothing is
// open and called twice.
void CloseKey(PluginRegistry* service, RegistryData& data) {
    if (data.open && data.key != nullptr && service != nullptr) service->RegCloseKey(data.key);
    data.open = false;
    data.key = nullptr;
    data.path = sstring();
}

// Slashes become backslashes and one leading separator goes.
sstring SubKeyPath(const sstring& text) {
    sstring path(text);
    (void)path.replace(reinterpret_cast<const unsigned char*>("/"), reinterpret_cast<const unsigned char*>("\\"));
    // Only one separator goes: "/Software/App" becomes "Software\App", while "//App" becomes
    // "\App" and keeps one.
    if (path.getLength() > 0 && path[0u] == '\\') path = sstring(path, 1);
    return path;
}

bool StartsWithSeparator(const sstring& text) { return text.getLength() > 0 && text[0u] == '\\'; }
bool EndsWithSeparator(const sstring& text) {
    return text.getLength() > 0 && text[text.getLength() - 1] == '\\';
}

enum class KeyAction { Open, Create };

// openKey and createKey: the root (a table value, a root name or an open Registry
// object) and the sub-key path; the class text for createKey.
bool OpenOrCreate(LibManager& libs, ScriptPrivate* privateSide, ScriptArgs& args, KeyAction action) {
    PluginRegistry* service = Service(libs);
    RegistryData* data = DataOf(privateSide);
    if (service == nullptr || data == nullptr) return false;
    // createKey needs at least a root and a path; openKey can do with the root alone and then
    // opens it with an empty path.
    if (args.size() < (action == KeyAction::Create ? 2 : 1)) return false;
    sstring path;
    if (args.size() >= 2) {
        const std::optional<sstring> text = ScriptArg_Text(args, 1);
        // Still before the close below: a path that is not text fails the call but leaves the
        // current key open.
        if (!text) return false;
        path = SubKeyPath(*text);
    }
    // From here on the old key is gone, so a later failure leaves the object closed. It also means
    // an object cannot serve as its own parent: its record is already closed when it is tested
    // below.
    CloseKey(service, *data);

    const ScriptValue* first = ScriptArg(args, 0);
    if (first == nullptr) return false;
    const RootKey* root = nullptr;
    RegistryData* parent = nullptr;
    if (first->IsInt()) {
        root = RootByValue(first->GetAsInt());
    } else if (first->IsString()) {
        root = RootByName(first->GetAsString());
    } else if (ScriptObject* object = ScriptValue_Object(*first)) {
        parent = RecordOf(privateSide, object);
        // A parent that is a Registry object but holds no open key counts as no parent at all.
        if (parent != nullptr && (!parent->open || parent->key == nullptr)) parent = nullptr;
    }
    // Past this point at least one of the two is set, and the code below relies on it when it uses
    // parent wherever root is null.
    if (root == nullptr && parent == nullptr) return false;

    sstring key_class("default");
    // The class text is read only for a key created under a root; under a parent object the class
    // stays "default". A third argument that is not text is ignored rather than failing the call.
    if (action == KeyAction::Create && root != nullptr && args.size() >= 3) {
        const std::optional<sstring> text = ScriptArg_Text(args, 2);
        if (text) key_class = *text;
    }
    RegKey* key = nullptr;
    if (action == KeyAction::Open)
        key = root != nullptr ? service->RegOpenKey(root->key, path) : service->RegOpenKey(parent->key, path);
    else
        key = root != nullptr ? service->RegCreateKey(root->key, path, key_class)
                              : service->RegCreateKey(parent->key, path, key_class);
    if (key == nullptr) return false;

    // The record changes only after the service has given a key, so open true goes together with a
    // usable key and its path.
    data->open = true;
    data->key = key;
    if (root != nullptr) {
        data->path = sstring(root->name);
        // The separator is added even for an empty path: opening HKEY_USERS alone records
        // "HKEY_USERS\".
        if (!StartsWithSeparator(path)) data->path += "\\";
    } else {
        data->path = parent->path;
        // Adds a separator only if neither side brings one: parent "HKEY_USERS\" and path "App"
        // give "HKEY_USERS\App", and so does parent "HKEY_USERS" with "\App".
        if (!EndsWithSeparator(parent->path) && !StartsWithSeparator(path)) data->path += "\\";
    }
    data->path += path;
    return true;
}

// The open key of the object, when the service is there too.
RegKey* OpenKey(LibManager& libs, ScriptPrivate* privateSide) {
    // The key stays the property of the record: callers use it for the current call and must not
    // close or keep it. Null covers a missing service, a missing record and a closed object alike.
    RegistryData* data = DataOf(privateSide);
    if (Service(libs) == nullptr || data == nullptr || !data->open) return nullptr;
    return data->key;
}

// A value's name by its index, or the value's name given as text; the empty name
// (and a negative index) is the key's default value.
struct ValueRef {
    sstring name;
    // Negative means that no index is known, which after a successful FindValue stands for the
    // default value.
    long index = -1;
};

std::optional<sstring> NameOfIndex(RegKey& key, long index) {
    RegKey::VALUE_TYPE kind{};
    sstring name;
    unsigned long size = 0;
    // The empty name is a real answer here, the default value, whereas nullopt means that the key
    // has no value at this index.
    if (index < 0) return sstring();
    if (!key.GetSubValueInfo(static_cast<unsigned long>(index), &kind, &name, &size)) return std::nullopt;
    return name;
}

// A name is searched for among the key's values because ReadValue needs the index to learn kind
// and size. With values "A" and "B", the name "B" gives index 1 and "C" gives nullopt. An index
// given directly is not checked here; the service refuses a bad one later.
std::optional<ValueRef> FindValue(RegKey& key, const ScriptValue& which) {
    ValueRef ref;
    if (which.IsString()) {
        ref.name = which.GetAsString();
        // The default value is not searched for; it keeps index -1 and is read as a string.
        if (ref.name.getLength() == 0) return ref;
        const unsigned long count = key.GetNumValues();
        for (unsigned long index = 0; index < count; ++index) {
            const std::optional<sstring> name = NameOfIndex(key, static_cast<long>(index));
            if (name && name->compare(ref.name) == 0) {
                ref.index = static_cast<long>(index);
                return ref;
            }
        }
        return std::nullopt;
    }
    const std::optional<int> index = ScriptValue_Integer(which);
    if (!index) return std::nullopt;
    ref.index = *index;
    return ref;
}

// ---- methods ----

void constructorMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                       ScriptValue& result) {
    // The constructor reports true even if the record or the key could not be had; a script
    // notices through toString giving "empty" or numKeys giving -1.
    result.SetAsBool(true);
    if (privateSide == nullptr) return;
    auto* data = new (std::nothrow) RegistryData();
    if (data == nullptr) return;
    // Must come before the open below, which looks the record up through the private side.
    privateSide->SetPrivateData(data);
    (void)privateSide->addFriend(sstring(kClassName));
    // Arguments are optional and mean the same as for openKey; without them the object starts
    // closed.
    if (args.size() > 0) (void)OpenOrCreate(libs, privateSide, args, KeyAction::Open);
}

void destructorMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(true);
    RegistryData* data = DataOf(privateSide);
    if (data == nullptr) return;
    // The key is closed while the record still exists, and the private pointer is cleared before
    // the delete, so a later DataOf finds null instead of freed memory.
    CloseKey(Service(libs), *data);
    data->tag = 0;
    privateSide->SetPrivateData(nullptr);
    delete data;
}

void openKeyMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(OpenOrCreate(libs, privateSide, args, KeyAction::Open));
}

void createKeyMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                     ScriptValue& result) {
    result.SetAsBool(OpenOrCreate(libs, privateSide, args, KeyAction::Create));
}

// Closing an object that has no open key still gives true; false means that the service or the
// record is missing.
void closeMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(false);
    PluginRegistry* service = Service(libs);
    RegistryData* data = DataOf(privateSide);
    if (service == nullptr || data == nullptr) return;
    CloseKey(service, *data);
    result.SetAsBool(true);
}

void toStringMethod(LibManager&, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs&, ScriptValue& result) {
    const RegistryData* data = DataOf(privateSide);
    // The recorded path is returned only while a key is open; a closed object answers "empty".
    result.SetAsString(data != nullptr && data->open ? data->path : sstring("empty"));
}

enum class SubKeyText { Name, Class };

void SubKeyInfo(LibManager& libs, ScriptPrivate* privateSide, ScriptArgs& args, ScriptValue& result,
                SubKeyText wanted) {
    RegKey* key = OpenKey(libs, privateSide);
    const std::optional<int> index = ScriptArg_Integer(args, 0);
    // On failure the result is left untouched, neither null nor an empty string being set.
    if (key == nullptr || !index || *index < 0) return;
    sstring first;
    sstring second;
    if (!key->GetSubKeyInfo(static_cast<unsigned long>(*index), &first, &second)) return;
    // The service fills in the class text first and the name second, the reverse of the order in
    // SubKeyText.
    result.SetAsString(wanted == SubKeyText::Class ? first : second);
}

void getSubKeyNameMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                         ScriptValue& result) {
    SubKeyInfo(libs, privateSide, args, result, SubKeyText::Name);
}

void getSubKeyClassMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                          ScriptValue& result) {
    SubKeyInfo(libs, privateSide, args, result, SubKeyText::Class);
}

void getValueNameMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                        ScriptValue& result) {
    RegKey* key = OpenKey(libs, privateSide);
    const std::optional<int> index = ScriptArg_Integer(args, 0);
    // Negative indexes are refused here, although NameOfIndex would answer them with the empty
    // name of the default value.
    if (key == nullptr || !index || *index < 0) return;
    const std::optional<sstring> name = NameOfIndex(*key, *index);
    if (name) result.SetAsString(*name);
}

// Raw data arrives in a new native Blob of the value's size.
bool ReadRawValue(ScriptPrivate* privateSide, ScriptObject* object, RegKey& key, const sstring& name,
                  unsigned long size, ScriptValue& result) {
    // The Blob is made by the calling object, so without one raw data cannot be delivered and the
    // read fails.
    ScriptObject* blob = object != nullptr ? object->create(sstring("Blob")) : nullptr;
    if (blob == nullptr) return false;
    BLOBDATA* record = BlobRecord_Of(privateSide, blob);
    unsigned long got = 0;
    bool expand = false;
    // The order matters: the record must be there and grown to size bytes before the service
    // writes that many into its data.
    if (record != nullptr && BlobRecord_Resize(blob, record, size) &&
        key.GetValue(name, record->data, size, &got, &expand)) {
        result.SetAsObject(*blob);
        return true;
    }
    // The new Blob has not reached the script on this path, so it is deleted here through its own
    // engine.
    if (ScriptEngine* engine = blob->GetEngine()) engine->DeleteScriptObject(blob);
    return false;
}

// Finds the value, asks the service for its kind and reads it with the matching call. False means
// that nothing could be read, and getValueMethod turns that into null.
bool ReadValue(ScriptPrivate* privateSide, ScriptObject* object, RegKey& key, ScriptArgs& args,
               ScriptValue& result) {
    const ScriptValue* which = ScriptArg(args, 0);
    if (which == nullptr) return false;
    const std::optional<ValueRef> ref = FindValue(key, *which);
    if (!ref) return false;
    // The default value has no index to ask about, so it is read as a plain string.
    int kind = kString;
    sstring name = ref->name;
    unsigned long size = 0;
    if (ref->index >= 0) {
        RegKey::VALUE_TYPE reported{};
        // Also rewrites name, so a value chosen by index is read below under its real name.
        if (!key.GetSubValueInfo(static_cast<unsigned long>(ref->index), &reported, &name, &size)) return false;
        kind = static_cast<int>(reported);
    }
    switch (kind) {
        case kRawData:
            return ReadRawValue(privateSide, object, key, name, size, result);
        case kInteger: {
            int number = 0;
            unsigned long got = 0;
            bool expand = false;
            if (!key.GetValue(name, &number, &got, &expand)) return false;
            // A boolean stored by setValue comes back this way, as 1 or 0.
            result.SetAsInt(number);
            return true;
        }
        case kString:
        case kExpandableString: {
            // Only an expandable string looks at the second argument; without it the text is
            // returned unexpanded.
            const std::optional<bool> expand = kind == kExpandableString ? ScriptArg_Bool(args, 1) : std::nullopt;
            sstring text;
            if (!key.GetValue(name, &text, expand.value_or(false))) return false;
            result.SetAsString(text);
            return true;
        }
        default:
            return true;  // other kinds give no value
    }
}

void getValueMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args,
                    ScriptValue& result) {
    RegKey* key = OpenKey(libs, privateSide);
    // The null is set here for each failure in one place, which lets ReadValue return early
    // without touching the result.
    if (key == nullptr || !ReadValue(privateSide, object, *key, args, result)) result.SetAsNull();
}

// The type of the script value picks the stored kind: booleans and integers as numbers, text as a
// string, a native Blob as raw bytes.
bool WriteValue(ScriptPrivate* privateSide, RegKey& key, ScriptArgs& args) {
    const ScriptValue* which = ScriptArg(args, 0);
    const ScriptValue* value = ScriptArg(args, 1);
    if (which == nullptr || value == nullptr) return false;
    sstring name;
    if (which->IsString()) {
        // A name is taken as given, without a search, so it may belong to a value that does not
        // exist yet.
        name = which->GetAsString();
    } else {
        const std::optional<int> index = ScriptValue_Integer(*which);
        // An index must belong to an existing value, or be negative for the default value: with
        // two values, index 2 fails.
        const std::optional<sstring> found = index ? NameOfIndex(key, *index) : std::nullopt;
        if (!found) return false;
        name = *found;
    }
    if (value->IsBool()) return key.SetValue(name, value->GetAsBool() ? 1 : 0);
    if (value->IsInt()) return key.SetValue(name, value->GetAsInt());
    if (value->IsString()) {
        const sstring text = value->GetAsString();
        // Empty text is refused, so setValue cannot store an empty string and gives false.
        if (text.getLength() == 0) return false;
        // The third argument asks for an expandable string; if it is missing or not convertible a
        // plain one is written.
        return key.SetValue(name, text, ScriptArg_Bool(args, 2).value_or(false));
    }
    // Only a native Blob's own record gives bytes: a "handle" number is never an address.
    if (const BLOBDATA* blob = BlobRecord_Of(privateSide, ScriptValue_Object(*value))) {
        // An empty Blob is refused just as empty text is.
        if (blob->data == nullptr || blob->size == 0) return false;
        return key.SetValue(name, blob->data, blob->size);
    }
    return false;
}

void setValueMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, ScriptArgs& args,
                    ScriptValue& result) {
    RegKey* key = OpenKey(libs, privateSide);
    // The tests run left to right, so the key is dereferenced only after it has been found.
    result.SetAsBool(key != nullptr && args.size() >= 2 && WriteValue(privateSide, *key, args));
}

// ---- properties ----

bool IsCountName(const sstring& name) { return name.compare("numKeys") == 0 || name.compare("numValues") == 0; }

// The two sides offer different names: the class object has the root keys, instances have numKeys
// and numValues. Names outside these sets are declined.
bool addPropFunction(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) {
    if (!name.IsString()) return false;
    const sstring text = name.GetAsString();
    return onClassObject ? RootByName(text) != nullptr : IsCountName(text);
}

void getPropFunction(LibManager& libs, ScriptPrivate* privateSide, ScriptObject*, const ScriptValue& name,
                     ScriptValue& value, bool onClassObject) {
    if (!name.IsString()) return;
    const sstring text = name.GetAsString();
    if (onClassObject) {
        if (const RootKey* root = RootByName(text)) value.SetAsInt(root->value);
        return;
    }
    // Other names leave the value as the host passed it.
    if (!IsCountName(text)) return;
    RegKey* key = OpenKey(libs, privateSide);
    if (key == nullptr) {
        // -1 marks a closed object, so a script can tell it from an open key with no entries,
        // which gives 0.
        value.SetAsInt(-1);
        return;
    }
    // Asked of the service on each read, so the count follows changes made to the key.
    const unsigned long count = text.compare("numKeys") == 0 ? key->GetNumSubKeys() : key->GetNumValues();
    ScriptValue_SetWhole(value, static_cast<double>(count));
}

// Root numbers and counts are read-only: writing or deleting them is ignored.
void setPropFunction(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) {}
void deletePropFunction(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) {}

void NeutralTrue(ScriptValue& result) { result.SetAsBool(true); }
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
// The same text toString gives for a closed object, so a script has one word to test for.
void NeutralEmpty(ScriptValue& result) { result.SetAsString(sstring("empty")); }
// Goes with the methods that leave their result untouched on failure.
void NeutralUnset(ScriptValue&) {}

// Instance methods only, because each one works on the private record that the constructor
// attaches to an object.
const ComponentMethod kRegistryMethods[] = {
    {"openKey", &GuardedMethod<&openKeyMethod, &NeutralFalse>, MethodScope::Instance},
    {"close", &GuardedMethod<&closeMethod, &NeutralFalse>, MethodScope::Instance},
    {"toString", &GuardedMethod<&toStringMethod, &NeutralEmpty>, MethodScope::Instance},
    {"getSubKeyName", &GuardedMethod<&getSubKeyNameMethod, &NeutralUnset>, MethodScope::Instance},
    {"getSubKeyClass", &GuardedMethod<&getSubKeyClassMethod, &NeutralUnset>, MethodScope::Instance},
    {"getValueName", &GuardedMethod<&getValueNameMethod, &NeutralUnset>, MethodScope::Instance},
    {"getValue", &GuardedMethod<&getValueMethod>, MethodScope::Instance},
    {"setValue", &GuardedMethod<&setValueMethod, &NeutralFalse>, MethodScope::Instance},
    {"createKey", &GuardedMethod<&createKeyMethod, &NeutralFalse>, MethodScope::Instance},
};

}  // namespace

// Constructor, destructor and methods are required, and the first refusal gives false. A refusal
// of the property handlers is ignored: the methods then still work, though the root numbers and
// counts are not offered.
bool Registry_ConfigClass(ScriptClass* scriptClass) {
    if (scriptClass == nullptr) return false;
    if (!scriptClass->SetConstructor(&GuardedMethod<&constructorMethod, &NeutralTrue>) ||
        !scriptClass->SetDestructor(&GuardedMethod<&destructorMethod, &NeutralTrue>) ||
        !ComponentFrame_AddMethods(scriptClass, kRegistryMethods))
        return false;
    (void)scriptClass->SetPropHandlers(&addPropFunction, &getPropFunction, &setPropFunction, &deletePropFunction);
    return true;
}
