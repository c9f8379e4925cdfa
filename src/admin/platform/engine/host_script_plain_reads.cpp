/*
 * Turns property names into pinned engine keys once, then reads many plain objects by those keys
 * without running script, and copies text out of script values. A caller makes a key set with
 * NewKeys, passes it to ReadNumbers for each object and hands it back through DeleteKeys.
 * ReadNumbers has IsPlainObject judge the object and FindData walk its prototype chain; a getter,
 * a proxy or a failing engine call ends the read as READ_NOT_PLAIN with no exception left pending.
 * ReadText stands apart and needs no keys.
 */
#include "admin/platform/engine/host_script_plain_reads.h"

#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/script_process.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/String.h>

#include <climits>
#include <cstring>
#include <vector>

// Pinned atoms live as long as the engine's runtime, so their keys need no root.
class ScriptPropertyKeys {
public:
    // One key per name in the order NewKeys got them, so index 2 here is index 2 in the arrays
    // ReadNumbers fills.
    std::vector<jsid> ids;
};

namespace {

bool IsAsciiName(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    // The cast matters where char is signed: byte 0xE9 would be -23 there and slip under the 0x7F
    // limit.
    for (const char* unit = name; *unit != '\0'; ++unit)
        if (static_cast<unsigned char>(*unit) > 0x7F) return false;
    return true;
}

// An ordinary object of the engine's plain class: its own properties are slots
// or accessors, and looking one up runs no hook and no script. A proxy (a hooked
// object, a wrapper of another compartment) never is, whatever it forwards to.
bool IsPlainObject(JSContext* context, JS::HandleObject object) {
    // This test comes first because the class query below looks through a forwarding proxy and
    // would report the class of its target.
    if (js::IsProxy(object)) return false;
    js::ESClass kind;
    if (!JS::GetBuiltinClass(context, object, &kind)) {
        JS_ClearPendingException(context);
        return false;
    }
    return kind == js::ESClass::Object;
}

// Absent means the chain was followed to its null end. NotPlain also stands for an engine call
// that failed on the way.
enum class Found { Value, Absent, NotPlain };

// The key's value along the prototype chain, as a script's read finds it, as
// long as every object on the way is plain (start is known to be) and the
// property a data property.
Found FindData(JSContext* context, JS::HandleObject start, JS::HandleId id, JS::MutableHandleValue value,
               JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> descriptor, JS::MutableHandleObject holder) {
    holder.set(start);
    while (holder != nullptr) {
        // Reading y from {x: 1} skips this check for the start, makes it for Object.prototype,
        // then reaches null and gives Absent.
        if (holder != start && !IsPlainObject(context, holder)) return Found::NotPlain;
        if (!JS_GetOwnPropertyDescriptorById(context, holder, id, descriptor)) {
            JS_ClearPendingException(context);
            return Found::NotPlain;
        }
        if (descriptor.isSome()) {
            // Getting an accessor's value would mean calling its getter, which runs script.
            if (!descriptor->isDataDescriptor()) return Found::NotPlain;
            value.set(descriptor->value());
            return Found::Value;
        }
        if (!JS_GetPrototype(context, holder, holder)) {
            JS_ClearPendingException(context);
            return Found::NotPlain;
        }
    }
    return Found::Absent;
}

}  // namespace

const char* HostScriptPlainReads::GetGuid() { return SCRIPT_PLAIN_READS_GUID; }

const sstring& HostScriptPlainReads::GetDesc() {
    static const sstring description(
        "ScriptPlainReads:  This plugin reads the numbers of plain script objects by keys made once");
    return description;
}

// Gives a key for every name or no set at all: one null, empty or non-ASCII name discards the
// whole set. The caller owns the result and frees it with DeleteKeys.
ScriptPropertyKeys* HostScriptPlainReads::NewKeys(const char* const* names, int count) {
    if (names == nullptr || count <= 0 || !ScriptProcess::OnEngineThread()) return nullptr;
    JSContext* context = ScriptProcess::ExistingContext();
    if (context == nullptr) return nullptr;
    auto* keys = new ScriptPropertyKeys();
    keys->ids.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        JSString* atom = IsAsciiName(names[index]) ? JS_AtomizeAndPinString(context, names[index]) : nullptr;
        if (atom == nullptr) {
            JS_ClearPendingException(context);
            delete keys;
            return nullptr;
        }
        keys->ids.push_back(JS::PropertyKey::fromPinnedString(atom));
    }
    return keys;
}

void HostScriptPlainReads::DeleteKeys(ScriptPropertyKeys* keys) { delete keys; }

int HostScriptPlainReads::ReadNumbers(const ScriptValue& object, const ScriptPropertyKeys* keys, int count,
                                      double* numbers, int* kinds) {
    // The sign is tested before the cast, since -1 as a size_t would be a huge number. The exact
    // match keeps the loop below inside ids.
    if (keys == nullptr || count < 0 || static_cast<std::size_t>(count) != keys->ids.size()) return READ_REFUSED;
    if (count > 0 && (numbers == nullptr || kinds == nullptr)) return READ_REFUSED;
    if (!ScriptProcess::OnEngineThread()) return READ_REFUSED;
    JSContext* context = ScriptProcess::ExistingContext();
    const auto* host = dynamic_cast<const RezScriptValue*>(&object);
    if (context == nullptr || host == nullptr) return READ_NOT_PLAIN;
    const JS::Value thing = host->EngineThing();
    if (!thing.isObject()) return READ_NOT_PLAIN;
    JS::RootedObject target(context, &thing.toObject());
    if (!IsPlainObject(context, target)) return READ_NOT_PLAIN;

    // The engine calls below need the context to be in the object's own compartment, whichever one
    // was entered before.
    JSAutoRealm realm(context, target);
    JS::RootedId id(context);
    JS::RootedValue value(context);
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> descriptor(context);
    JS::RootedObject holder(context);
    for (int index = 0; index < count; ++index) {
        id = keys->ids[static_cast<std::size_t>(index)];
        // Absent and non-number properties leave this zero. If the third key meets a getter, the
        // first two results are already written, so the arrays are complete only on READ_DONE.
        numbers[index] = 0;
        switch (FindData(context, target, id, &value, &descriptor, &holder)) {
        case Found::NotPlain: return READ_NOT_PLAIN;
        case Found::Absent: kinds[index] = PROPERTY_ABSENT; break;
        case Found::Value:
            // Nothing is converted: the string "5" counts as PROPERTY_OTHER, because converting a
            // value could run script.
            kinds[index] = value.isNumber() ? PROPERTY_NUMBER : PROPERTY_OTHER;
            if (value.isNumber()) numbers[index] = value.toNumber();
            break;
        }
    }
    return READ_DONE;
}

// Returns the length in 16-bit units, or -1 when there is no text to give. The copy is made only
// if it fits whole and gets no terminator: five units with a capacity of 3 return 5 and leave the
// buffer alone, so the caller compares the result with its capacity.
int HostScriptPlainReads::ReadText(const ScriptValue& value, unsigned short* units, unsigned capacity) {
    const auto* host = dynamic_cast<const RezScriptValue*>(&value);
    if (host == nullptr) return -1;
    // Text held by the host is served before the thread check, as copying it takes no engine call.
    if (const std::u16string* text = host->HostText()) {
        if (text->size() > static_cast<std::size_t>(INT_MAX)) return -1;
        if (units != nullptr && text->size() <= capacity) std::memcpy(units, text->data(), text->size() * 2);
        return static_cast<int>(text->size());
    }
    if (!ScriptProcess::OnEngineThread()) return -1;
    JSContext* context = ScriptProcess::ExistingContext();
    const JS::Value thing = host->EngineThing();
    if (context == nullptr || !thing.isString()) return -1;
    // A string belongs to no realm, so the value's engine lends its global for the one entered
    // below.
    JSObject* global = host->GetEngine() != nullptr ? host->GetEngine()->GetGlobal() : nullptr;
    if (global == nullptr) return -1;
    JS::RootedString string(context, thing.toString());
    const std::size_t length = JS_GetStringLength(string);
    if (length > static_cast<std::size_t>(INT_MAX)) return -1;
    if (units == nullptr || length > capacity) return static_cast<int>(length);
    // a rope is flattened for the copy, and that allocation wants a realm entered
    JSAutoRealm realm(context, global);
    if (!JS_CopyStringChars(context, mozilla::Range<char16_t>(reinterpret_cast<char16_t*>(units), length), string)) {
        JS_ClearPendingException(context);
        return -1;
    }
    return static_cast<int>(length);
}

HostScriptPlainReads& HostScriptPlainReads_Service() {
    static HostScriptPlainReads service;
    return service;
}
