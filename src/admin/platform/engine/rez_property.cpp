/*
 * Keeps the host's records of script properties and supplies the hooked objects whose reads,
 * writes and deletes go through them. A hooked object is a proxy made by NewHookedObject over an
 * ordinary target object. For a named property its hooks look for a record first; get and set then
 * try the target and finally let AddRecord make a record. The record's flags decide who answers:
 * the host's stored value, a native component's handlers or a script component's functions. The
 * records live in ObjectTable under the proxy, not the target, so both sides must pass the proxy.
 */
#include "admin/platform/engine/rez_property.h"

#include "admin/platform/engine/engine_panic.h"
#include "admin/platform/engine/error_reporter.h"
#include "admin/platform/engine/object_table.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/script_host.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"

#include <js/CallAndConstruct.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/Proxy.h>
#include <js/Wrapper.h>

// ---- records ----

void RezProperty::Set(RezScriptEngine* new_engine, ScriptComponent* new_component, bool new_native_method,
                      bool new_on_class_object, bool new_host_value, JS::HandleValue new_value,
                      ScriptMethodFunc new_native) {
    // An engine is required here because the value is stored through it. SetFlags runs first and
    // may carry the old value over to the new engine; the assignments after it then replace that
    // value.
    ENGINE_REQUIRE(new_engine != nullptr);
    SetFlags(new_engine, new_component, new_native_method, new_on_class_object, new_host_value);
    value.SetEngine(new_engine);
    value.SetAsJsval(new_value);
    native = new_native;
}

void RezProperty::SetFlags(RezScriptEngine* new_engine, ScriptComponent* new_component, bool new_native_method,
                           bool new_on_class_object, bool new_host_value) {
    if (new_engine != engine && new_engine != nullptr) {
        // The old value is copied out before the engine is switched and assigned back afterwards,
        // so a change of flags alone does not lose it. A value that had no engine yet has nothing
        // to carry over.
        RezScriptValue kept(value);
        value.SetEngine(new_engine);
        if (kept.GetEngine() != nullptr) value.AssignFrom(kept);
    }
    engine = new_engine;
    component = new_component;
    nativeMethod = new_native_method;
    onClassObject = new_on_class_object;
    hostValue = new_host_value;
}

// Creates the entry and an empty record when they are missing, so it must not be used merely to
// ask whether a property exists. Null means that no entry could be made. The pointer stays good
// while other names are added, but not once this name is removed or the object's entry is dropped.
RezProperty* FindProperty(JSObject* object, const std::u16string& name) {
    ENGINE_REQUIRE(object != nullptr);
    ObjectEntry* entry = ObjectTable::Instance().FindOrAdd(object);
    if (entry == nullptr) return nullptr;
    return &entry->properties[name];
}

// Looks without creating anything, and a null object simply has no record. The hooks use it to
// tell a first access from a later one.
RezProperty* FindExistingProperty(JSObject* object, const std::u16string& name) {
    ObjectEntry* entry = ObjectTable::Instance().Find(object);
    if (entry == nullptr) return nullptr;
    auto found = entry->properties.find(name);
    return found == entry->properties.end() ? nullptr : &found->second;
}

bool HasProperty(JSObject* object, const std::u16string& name) {
    ObjectEntry* entry = ObjectTable::Instance().Find(object);
    return entry != nullptr && entry->properties.count(name) != 0;
}

void RemoveProperty(JSObject* object, const std::u16string& name) {
    ObjectEntry* entry = ObjectTable::Instance().Find(object);
    if (entry != nullptr) entry->properties.erase(name);
}

// Empties the values but leaves the records and their flags in place, so HasProperty still finds
// the names afterwards.
void FreeProperties() {
    ObjectTable::Instance().ForEach([](ObjectEntry& entry) {
        for (auto& [name, record] : entry.properties) record.value.SetAsNull();
    });
}

ScriptComponent* LookupObjectComponent(JSObject* object) {
    ObjectEntry* entry = ObjectTable::Instance().Find(object);
    return entry != nullptr ? entry->component : nullptr;
}

// Creates the object's entry if needed and treats failure as fatal. LookupObjectComponent later
// finds the component only through the same object, which for a hooked object is the proxy.
void RegisterObjectComponent(JSObject* object, ScriptComponent* component) {
    ObjectEntry* entry = ObjectTable::Instance().FindOrAdd(object);
    ENGINE_REQUIRE(entry != nullptr);
    entry->component = component;
}

// Does nothing for an object without an entry, so the component has to be registered first. The
// flag is what makes the table's sweep report the object's death to the component.
void MarkObjectInstance(JSObject* object, bool instance) {
    ObjectEntry* entry = ObjectTable::Instance().Find(object);
    if (entry != nullptr) entry->instance = instance;
}

bool IsStatic(RezScriptEngine*, JSObject* object) {
    ENGINE_REQUIRE(object != nullptr);
    // A class object is a function. For a hooked object the target is tested, since that is where
    // the function is.
    return JS_ObjectIsFunction(UnhookedTarget(object));
}

// ---- the hooks ----

namespace {

// Calls a native property handler, turning an escaping exception into a script error.
template <typename Call> bool CallHandler(JSContext* context, Call&& call) {
    // A C++ exception must not unwind through the engine's frames. It is turned into a pending
    // script error, and false tells the calling hook to stop and pass that error on.
    try {
        call();
        return true;
    } catch (...) {
        JS_ReportErrorASCII(context, "a component property handler failed");
        return false;
    }
}

// Holds no state of its own, so one constant instance serves every hooked object: the target sits
// in the proxy and the records in ObjectTable. Operations not overridden here go to the target
// unchanged.
class HookedObjectHandler final : public js::ForwardingProxyHandler {
public:
    // Its address is what identifies this kind of proxy to the engine; the value is of no
    // interest.
    static const char family;
    constexpr HookedObjectHandler() : js::ForwardingProxyHandler(&family) {}

    bool get(JSContext* context, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
             JS::MutableHandleValue vp) const override;
    bool set(JSContext* context, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue value,
             JS::HandleValue receiver, JS::ObjectOpResult& result) const override;
    bool delete_(JSContext* context, JS::HandleObject proxy, JS::HandleId id,
                 JS::ObjectOpResult& result) const override;
    bool has(JSContext* context, JS::HandleObject proxy, JS::HandleId id, bool* found) const override;
    bool getOwnPropertyDescriptor(JSContext* context, JS::HandleObject proxy, JS::HandleId id,
                                  JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> descriptor) const override;
    bool hasOwn(JSContext* context, JS::HandleObject proxy, JS::HandleId id, bool* found) const override;
    bool construct(JSContext* context, JS::HandleObject proxy, const JS::CallArgs& args) const override;

private:
    // Makes the record of a property that has none (the add hook).
    bool AddRecord(JSContext* context, RezScriptEngine* engine, JS::HandleObject proxy, JS::HandleId id,
                   const std::u16string& name, RezProperty*& record) const;
};

const char HookedObjectHandler::family = 0;
// The plain object behind a hooked object that holds its ordinary properties.
const JSClass kHookedTargetClass = {"Object", 0, nullptr, nullptr, nullptr, nullptr};
const HookedObjectHandler kHookedObjectHandler;

// Filled by Prepare for one hook call. The name may be used only if Prepare succeeded without
// asking to forward.
struct HookContext {
    RezScriptEngine* engine = nullptr;
    std::u16string name;
};

// Symbols and names the engine cannot spell go straight to the target.
bool Prepare(JSContext* context, JS::HandleId id, HookContext& hook, bool& forward) {
    ScriptProcess::StressCollect();
    // There are three outcomes: false means an error that the hook passes on, true with forward
    // set means the target answers, and true without it means that both engine and name are set.
    forward = id.isSymbol();
    if (forward) return true;
    hook.engine = RezScriptEngine::FindEngine(context);
    if (hook.engine == nullptr) {
        forward = true;
        return true;
    }
    return IdToText(context, id, hook.name);
}

// Whether the script code running now is the component's own: code the component's
// package brought (marked with its owner id), or, for unmarked code, code run in
// the component's private object. Its own code reads and writes its properties
// without its property functions.
bool IsOwnCode(JSContext* context, RezScriptEngine* engine, ScriptComponent* component) {
    // Marked code is judged by its owner id alone: a caller marked 7 is foreign to a component
    // with id 9 even while running in that component's private object. Only owner 0 falls through
    // to the scope test.
    const int owner = RezScriptEngine::CallerOwner(context);
    if (owner != 0) return owner == component->GetScriptOwnerId();
    return engine->GetScopeChain() == component->GetPrivateObject();
}

// A script component answers for the property (not kept by the host) and the
// code running now is foreign to it: its property functions are called.
bool ScriptComponentAnswers(JSContext* context, RezScriptEngine* engine, const RezProperty& record) {
    return record.component != nullptr && !record.nativeMethod && !record.hostValue &&
           !record.component->IsNative() && !IsOwnCode(context, engine, record.component);
}

bool TargetHas(JSContext* context, JS::HandleObject proxy, JS::HandleId id, bool& found) {
    // The target is asked rather than the proxy, whose own has hook would also count the records.
    // Inherited properties count as found.
    JS::RootedObject target(context, js::GetProxyTargetObject(proxy));
    return JS_HasPropertyById(context, target, id, &found);
}

bool HookedObjectHandler::AddRecord(JSContext* context, RezScriptEngine* engine, JS::HandleObject proxy,
                                    JS::HandleId id, const std::u16string& name, RezProperty*& record) const {
    ScriptComponent* component = LookupObjectComponent(proxy);
    bool on_class_object = IsStatic(engine, proxy);
    // The host keeps the property unless the component claims it. When a script component's own
    // code touches a name first, nobody is asked and the host keeps it, so foreign code later
    // reads it without the component's get function.
    bool host_value = true;
    if (component != nullptr && component->IsNative()) {
        ScriptComponent::PropertyHandlers handlers = component->GetPropertyHandlers();
        if (handlers.add != nullptr) {
            RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(component, proxy);
            JS::RootedValue id_value(context);
            if (!JS_IdToValue(context, id, &id_value)) return false;
            RezScriptValue name_value(engine, id_value);
            bool claimed = false;
            if (!CallHandler(context, [&] {
                    claimed = handlers.add(engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper,
                                           name_value, on_class_object);
                }))
                return false;
            host_value = !claimed;
        }
    } else if (component != nullptr && !IsOwnCode(context, engine, component)) {
        // A script component's add function decides on first use from foreign code.
        bool claimed = false;
        if (!component->CallAddPropFunction(context, proxy, name, on_class_object, claimed)) return false;
        host_value = !claimed;
    }
    // The record is fetched only after the component has been asked, because its code may itself
    // have changed this object's records.
    record = FindProperty(proxy, name);
    if (record == nullptr) {
        JS_ReportOutOfMemory(context);
        return false;
    }
    // SetFlags leaves a value already in the record alone; a caller that is writing stores the new
    // one itself.
    record->SetFlags(engine, component, false, on_class_object, host_value);
    return true;
}

bool HookedObjectHandler::get(JSContext* context, JS::HandleObject proxy, JS::HandleValue receiver, JS::HandleId id,
                              JS::MutableHandleValue vp) const {
    HookContext hook;
    bool forward = false;
    if (!Prepare(context, id, hook, forward)) return false;
    if (forward) return ForwardingProxyHandler::get(context, proxy, receiver, id, vp);
    // Paths below that find nothing to deliver return true with this null, so such a property
    // reads as null and not as undefined.
    vp.setNull();
    RezProperty* record = FindExistingProperty(proxy, hook.name);
    if (record == nullptr) {
        // What the target knows (its own properties, inherited methods) reads as usual.
        bool known = false;
        if (!TargetHas(context, proxy, id, known)) return false;
        if (known) return ForwardingProxyHandler::get(context, proxy, receiver, id, vp);
        // Even a read leaves a record behind: after reading an unknown o.foo, the test "foo" in o
        // is true.
        if (!AddRecord(context, hook.engine, proxy, id, hook.name, record)) return false;
    }
    if (ScriptComponentAnswers(context, hook.engine, *record)) {
        bool called = false;
        // Copied beforehand because the get function runs script that may delete this record. For
        // the same reason the record is looked up again before it is used after the call.
        const bool on_class_object = record->onClassObject;
        if (!record->component->CallGetPropFunction(context, proxy, hook.name, on_class_object, vp, called))
            return false;
        if (called) return true;
        // Without a get function the host's record answers.
        record = FindExistingProperty(proxy, hook.name);
        if (record == nullptr) return true;
    }
    // The stored value answers for everything but a native component's claimed property. That
    // includes a script component's own code and a script component without a get function.
    if (record->component == nullptr || record->nativeMethod || record->hostValue || !record->component->IsNative())
        return record->value.GetEngine() == nullptr || record->value.GetAsJsval(context, vp);

    ScriptComponent* component = record->component;
    ScriptComponent::PropertyHandlers handlers = component->GetPropertyHandlers();
    // A native component that answers for a property must supply a get handler; set and del are
    // required in the same way where they are used.
    ENGINE_REQUIRE(handlers.get != nullptr);
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(component, proxy);
    JS::RootedValue id_value(context);
    if (!JS_IdToValue(context, id, &id_value)) return false;
    RezScriptValue name_value(hook.engine, id_value);
    RezScriptValue out(hook.engine);
    bool on_class_object = record->onClassObject;
    if (!CallHandler(context, [&] {
            handlers.get(hook.engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, name_value, out,
                         on_class_object);
        }))
        return false;
    return out.GetAsJsval(context, vp);
}

bool HookedObjectHandler::set(JSContext* context, JS::HandleObject proxy, JS::HandleId id, JS::HandleValue value,
                              JS::HandleValue receiver, JS::ObjectOpResult& result) const {
    HookContext hook;
    bool forward = false;
    if (!Prepare(context, id, hook, forward)) return false;
    if (forward) return ForwardingProxyHandler::set(context, proxy, id, value, receiver, result);
    RezProperty* record = FindExistingProperty(proxy, hook.name);
    // Remembers that this very write made the record, which later decides whether the target still
    // needs the name.
    bool added = false;
    if (record == nullptr) {
        bool known = false;
        if (!TargetHas(context, proxy, id, known)) return false;
        // Accessors and fixed properties of the target behave as the target says.
        if (known) return ForwardingProxyHandler::set(context, proxy, id, value, receiver, result);
        if (!AddRecord(context, hook.engine, proxy, id, hook.name, record)) return false;
        added = true;
    }
    // Writing to a native method is ignored but reported as done, so even strict code sees no
    // error.
    if (record->nativeMethod) return result.succeed();
    // A record just made needs no such check, as the target was found not to have the name. A
    // read-only failure, unlike the native method case above, throws in strict code.
    if (!added && record->hostValue) {
        // A method the host bound read-only (on the target) keeps its value.
        JS::RootedObject target(context, js::GetProxyTargetObject(proxy));
        JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> bound(context);
        if (!JS_GetOwnPropertyDescriptorById(context, target, id, &bound)) return false;
        if (bound.isSome() && bound->isDataDescriptor() && !bound->writable()) return result.failReadOnly();
        record = FindExistingProperty(proxy, hook.name);
        if (record == nullptr) return result.succeed();
    }
    // The host is the keeper here: no component function is called, and the value is tied to the
    // engine that is running before it is stored.
    if (record->component == nullptr || record->hostValue) {
        if (record->value.GetEngine() != hook.engine) record->value.SetEngine(hook.engine);
        record->value.SetAsJsval(value);
        // The target gets the name once, so enumeration sees the property; the
        // record stays the keeper of its value (see getOwnPropertyDescriptor).
        if (added) {
            // Later writes change only the record. After o.a = 1 and o.a = 2 the target still
            // holds 1 while the record holds 2.
            JS::RootedObject target(context, js::GetProxyTargetObject(proxy));
            if (!JS_DefinePropertyById(context, target, id, value, JSPROP_ENUMERATE)) return false;
        }
        return result.succeed();
    }
    ScriptComponent* component = record->component;
    bool on_class_object = record->onClassObject;
    // For a claimed property the native handler gets the new value, and neither the record nor the
    // target stores it. The matching read goes back to the component's get handler.
    if (component->IsNative()) {
        ScriptComponent::PropertyHandlers handlers = component->GetPropertyHandlers();
        ENGINE_REQUIRE(handlers.set != nullptr);
        RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(component, proxy);
        JS::RootedValue id_value(context);
        if (!JS_IdToValue(context, id, &id_value)) return false;
        RezScriptValue name_value(hook.engine, id_value);
        RezScriptValue new_value(hook.engine, value);
        if (!CallHandler(context, [&] {
                handlers.set(hook.engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, name_value,
                             new_value, on_class_object);
            }))
            return false;
        return result.succeed();
    }
    // A script component's own code writes its properties without its handler.
    if (IsOwnCode(context, hook.engine, component)) {
        // The value goes into the record, where the component's own reads find it again. Foreign
        // reads still go through its get function.
        record->value.SetEngine(hook.engine);
        record->value.SetAsJsval(value);
        return result.succeed();
    }
    if (!component->CallSetPropFunction(context, proxy, hook.name, value, on_class_object)) return false;
    return result.succeed();
}

bool HookedObjectHandler::delete_(JSContext* context, JS::HandleObject proxy, JS::HandleId id,
                                  JS::ObjectOpResult& result) const {
    HookContext hook;
    bool forward = false;
    if (!Prepare(context, id, hook, forward)) return false;
    // Symbols and names without a record are left to the target. Unlike get and set, deleting
    // makes no record.
    RezProperty* record = forward ? nullptr : FindExistingProperty(proxy, hook.name);
    if (record == nullptr) return ForwardingProxyHandler::delete_(context, proxy, id, result);
    // A native method survives the delete, though the script is told that it succeeded.
    if (record->nativeMethod) return result.succeed();
    if (record->component == nullptr || record->hostValue) {
        // Both places must lose the name: a record left behind would still answer the has and get
        // hooks, and a name left on the target would still be enumerated.
        RemoveProperty(proxy, hook.name);
        return ForwardingProxyHandler::delete_(context, proxy, id, result);
    }
    ScriptComponent* component = record->component;
    bool on_class_object = record->onClassObject;
    if (component->IsNative()) {
        ScriptComponent::PropertyHandlers handlers = component->GetPropertyHandlers();
        ENGINE_REQUIRE(handlers.del != nullptr);
        RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(component, proxy);
        JS::RootedValue id_value(context);
        if (!JS_IdToValue(context, id, &id_value)) return false;
        RezScriptValue name_value(hook.engine, id_value);
        if (!CallHandler(context, [&] {
                handlers.del(hook.engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, name_value,
                             on_class_object);
            }))
            return false;
        return result.succeed();
    }
    if (IsOwnCode(context, hook.engine, component)) {
        // Only the record goes. If the target lacks the name, the next read or write makes a new
        // record and decides afresh who keeps the property.
        RemoveProperty(proxy, hook.name);
        return result.succeed();
    }
    if (!component->CallDeletePropFunction(context, proxy, hook.name, on_class_object)) return false;
    return result.succeed();
}

bool HookedObjectHandler::getOwnPropertyDescriptor(
    JSContext* context, JS::HandleObject proxy, JS::HandleId id,
    JS::MutableHandle<mozilla::Maybe<JS::PropertyDescriptor>> descriptor) const {
    // The target supplies the descriptor and its attributes; the rest only corrects the value.
    // Symbols, missing properties and accessors are returned as the target gave them.
    if (!ForwardingProxyHandler::getOwnPropertyDescriptor(context, proxy, id, descriptor)) return false;
    if (id.isSymbol() || descriptor.isNothing() || !descriptor->isDataDescriptor()) return true;
    std::u16string name;
    if (!IdToText(context, id, name)) return false;
    RezProperty* record = FindExistingProperty(proxy, name);
    // Only values kept by the host are put in. No component function is called to describe a
    // property.
    if (record == nullptr || !record->hostValue || record->value.GetEngine() == nullptr) return true;
    JS::RootedValue value(context);
    if (!record->value.GetAsJsval(context, &value)) return false;
    JS::PropertyDescriptor current = *descriptor;
    // Writable, enumerable and configurable stay as the target has them. With 1 on the target and
    // 2 in the record, the script sees 2.
    current.setValue(value);
    descriptor.set(mozilla::Some(current));
    return true;
}

// new C(...) on a script component's class object: the instance is a hooked object
// (its prototype the class's), and the class function runs with it as this, as
// the engine's own construction would, so its properties reach the records.
bool HookedObjectHandler::construct(JSContext* context, JS::HandleObject proxy, const JS::CallArgs& args) const {
    ScriptComponent* component = LookupObjectComponent(proxy);
    RezScriptEngine* engine = RezScriptEngine::FindEngine(context);
    // Ordinary construction applies unless a script component asks for hooked instances.
    if (component == nullptr || engine == nullptr || component->IsNative() || !component->MakesHookedInstances())
        return ForwardingProxyHandler::construct(context, proxy, args);
    JS::RootedObject target(context, js::GetProxyTargetObject(proxy));
    JS::RootedValue prototype_value(context);
    if (!JS_GetProperty(context, target, "prototype", &prototype_value)) return false;
    // If the class's prototype property is not an object, null is passed on and NewHookedObject
    // makes a plain object as the store.
    JS::RootedObject prototype(context, prototype_value.isObject() ? &prototype_value.toObject() : nullptr);
    JS::RootedObject instance(context, NewHookedObject(engine, nullptr, prototype));
    if (instance == nullptr) {
        JS_ReportOutOfMemory(context);
        return false;
    }
    JS::RootedValue self(context, JS::ObjectValue(*instance));
    // The target function is called rather than the proxy, with the new instance as this, so its
    // assignments to this pass through the set hook.
    JS::RootedValue function(context, JS::ObjectValue(*target));
    JS::RootedValue returned(context);
    if (!JS::Call(context, self, function, JS::HandleValueArray(args), &returned)) return false;
    // This is the language's rule for new: a constructor returning 5 still yields the instance,
    // while one returning an object yields that object.
    args.rval().set(returned.isObject() ? returned : self);
    return true;
}

bool HookedObjectHandler::has(JSContext* context, JS::HandleObject proxy, JS::HandleId id, bool* found) const {
    if (!id.isSymbol()) {
        std::u16string name;
        if (!IdToText(context, id, name)) return false;
        // The returned true means the hook succeeded; the answer itself goes into found. A record
        // is enough, even if the target never got the name.
        if (HasProperty(proxy, name)) return *found = true;
    }
    return ForwardingProxyHandler::has(context, proxy, id, found);
}

bool HookedObjectHandler::hasOwn(JSContext* context, JS::HandleObject proxy, JS::HandleId id, bool* found) const {
    if (!id.isSymbol()) {
        std::u16string name;
        if (!IdToText(context, id, name)) return false;
        // Records count as the object's own properties, not as inherited ones.
        if (HasProperty(proxy, name)) return *found = true;
    }
    return ForwardingProxyHandler::hasOwn(context, proxy, id, found);
}

}  // namespace

JSObject* NewHookedObject(RezScriptEngine* engine, JS::HandleObject target, JS::HandleObject prototype) {
    ENGINE_REQUIRE(engine != nullptr);
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    // Target and prototype may each be null. Without a target a new store is made, with the given
    // prototype if there is one. With both, the prototype of the caller's own target is changed in
    // place.
    JS::RootedObject store(context, target);
    if (store == nullptr && prototype == nullptr) store = JS_NewPlainObject(context);
    else if (store == nullptr) store = JS_NewObjectWithGivenProto(context, &kHookedTargetClass, prototype);
    else if (prototype != nullptr && !JS_SetPrototype(context, store, prototype)) store = nullptr;
    // The exception is cleared, so null is the only sign of failure and a caller inside a hook has
    // to report its own error, as construct does.
    if (store == nullptr) {
        JS_ClearPendingException(context);
        return nullptr;
    }
    // The proxy's private slot keeps the store alive, and GetProxyTargetObject reads it from
    // there.
    JS::RootedValue private_value(context, JS::ObjectValue(*store));
    js::ProxyOptions options;
    JSObject* proxy = js::NewProxyObject(context, &kHookedObjectHandler, private_value, nullptr, options);
    if (proxy == nullptr) JS_ClearPendingException(context);
    // The result is a bare pointer, so the caller must root it before anything that can collect.
    return proxy;
}

// Recognised by the address of the shared handler, which can be asked for only after the object is
// known to be a proxy. Null gives false.
bool IsHookedObject(JSObject* object) {
    return object != nullptr && js::IsProxy(object) && js::GetProxyHandler(object) == &kHookedObjectHandler;
}

// Removes one layer only, and returns null and objects that are not hooked unchanged.
JSObject* UnhookedTarget(JSObject* object) {
    return IsHookedObject(object) ? js::GetProxyTargetObject(object) : object;
}
