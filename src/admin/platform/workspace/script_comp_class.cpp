/*
 * Turns a parsed component manifest into a working script class. Defining the class runs a
 * generated constructor function in the target scope, wraps it in a hooked object, rebinds the
 * class name to that wrapper and attaches the class methods and values. Making an instance
 * attaches the instance members to a new object and then calls the component's own constructor
 * function. Both paths look functions up by name in a scope object and keep the results in
 * property records, which must already exist for the object when a member is bound. Problems with
 * names are written to standard error and reported by a null or false result, while a missing
 * record or wrapper panics.
 */
#include "admin/platform/workspace/script_comp_class.h"

#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"

#include <js/PropertyAndElement.h>

#include <string>

namespace {
// read-only (2) and permanent (4)
constexpr int BOUND_METHOD_FLAGS = 6;

// The function of the component's code with that name, NULL when it names none.
JSObject* CodeFunction(RezScriptEngine* engine, JSObject* privateObject, const sstring& name) {
    // A look-up that throws is treated like a missing name: its exception is cleared, so callers
    // see NULL with nothing pending from here. The engine's conversion serves only as a test, and
    // what is returned is the object held in the property itself.
    JSContext* context = engine->GetContext();
    JS::RootedObject scope(context, privateObject);
    JS::RootedValue value(context);
    if (!engine->LookupProperty(scope, name, &value)) {
        JS_ClearPendingException(context);
        return nullptr;
    }
    JSObject* function = engine->ValueToFunction(value);
    return function != nullptr ? &value.toObject() : nullptr;
}

// Binds each name as a read-only, permanent method whose value the host keeps.
bool BindMethods(RezScriptEngine* engine, const ScriptCompClassRef& ref, JS::HandleObject object,
                 const std::vector<sstring>& names, bool onClassObject) {
    // Names are handled in list order and the first one without a function stops the work, leaving
    // earlier names bound. The record is filled first, then the property is made on the object by
    // one of two routes, depending on whether the object is hooked.
    JSContext* context = engine->GetContext();
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(ref.component, object);
    if (wrapper == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    for (const sstring& name : names) {
        JS::RootedObject function(context, CodeFunction(engine, ref.privateObject, name));
        if (function == nullptr) {
            std::string text = ToUtf8(ToUtf16(ref.className + ": " + name + " is not a function of the component"));
            std::fprintf(stderr, "%s\n", text.c_str());
            return false;
        }
        JS::RootedValue value(context, JS::ObjectValue(*function));
        std::u16string key = ToUtf16(name);
        RezProperty* record = FindProperty(object, key);
        if (record == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
        record->Set(engine, ref.component, false, onClassObject, true, value, nullptr);
        if (IsHookedObject(object)) {
            // The hooks keep the value; the read-only, permanent property on the
            // target makes writes and deletions leave the method in place.
            JS::RootedObject store(context, UnhookedTarget(object));
            if (!JS_DefineUCProperty(context, store, key.data(), key.size(), value, BOUND_METHOD_FLAGS))
                REZ_PANIC(PANIC_NULL_POINTER);
            continue;
        }
        // An object without hooks gets the value as an ordinary property through its wrapper, and
        // the flags follow once the property exists.
        wrapper->SetProperty(name, RezScriptValue(engine, value));
        (void)wrapper->SetPropertyFlags(name, BOUND_METHOD_FLAGS);
    }
    return true;
}

// The counterpart of BindMethods for values: it sets flags on the records and stores no value, so
// there is no failure to return. A name without a record panics.
void RecordValues(RezScriptEngine* engine, const ScriptCompClassRef& ref, JS::HandleObject object,
                  const std::vector<sstring>& names, bool onClassObject) {
    for (const sstring& name : names) {
        RezProperty* record = FindProperty(object, ToUtf16(name));
        if (record == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
        record->SetFlags(engine, ref.component, false, onClassObject, false);
    }
}
}  // namespace

// The order matters: the text must run before its function can be looked up, and the class object
// must exist before methods are bound to it. For a class named Foo, the text creates a function
// Foo in target, the look-up finds it, and Foo is then set to the hooked object wrapped around it.
// A failure after the text has run returns NULL but leaves the name defined in target.
JSObject* DefineScriptCompClass(RezScriptEngine* engine, const ScriptCompClassRef& ref, JS::HandleObject target) {
    if (engine == nullptr || ref.manifest == nullptr || target == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    std::optional<sstring> text = BuildClassConstructorText(ref.className);
    // No text comes back when the name is not an identifier, so nothing is run in the engine for
    // such a name.
    if (!text) {
        std::string name = ToUtf8(ToUtf16(ref.className));
        std::fprintf(stderr, "The class name \"%s\" cannot be used in script\n", name.c_str());
        return nullptr;
    }
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    if (!engine->ExecuteScript(target, *text, ScriptOrigin{nullptr, 1}, false)) return nullptr;
    // The class object is a hooked object over the function just defined (found by
    // look-up): its properties go through the records, and new makes hooked
    // instances. The name the text bound now names it.
    JS::RootedObject function(context, CodeFunction(engine, target, ref.className));
    if (function == nullptr) return nullptr;
    JS::RootedObject class_object(context, NewHookedObject(engine, function, nullptr));
    if (class_object == nullptr) return nullptr;
    JS::RootedValue class_value(context, JS::ObjectValue(*class_object));
    // Without this step the name would still lead to the plain function, and new on it would
    // bypass the hooked class object.
    if (!engine->SetProperty(target, ref.className, class_value)) return nullptr;
    if (!BindMethods(engine, ref, class_object, ref.manifest->classMethods, true)) return nullptr;
    RecordValues(engine, ref, class_object, ref.manifest->classValues, true);
    return class_object;
}

namespace {
// Methods and values are set up before the constructor runs, so the constructor can already call
// the instance's methods through this.
bool BindAndConstruct(RezScriptEngine* engine, const ScriptCompClassRef& ref, JS::HandleObject object,
                      uint32_t argumentCount, JS::HandleObject arguments) {
    if (engine == nullptr || ref.manifest == nullptr || object == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    if (!BindMethods(engine, ref, object, ref.manifest->instanceMethods, false)) return false;
    RecordValues(engine, ref, object, ref.manifest->instanceValues, false);
    // A manifest without a constructor is valid: the instance is complete once its members are
    // bound, and any arguments are ignored.
    if (ref.manifest->constructorName.getLength() == 0) return true;
    JS::RootedObject constructor(context, CodeFunction(engine, ref.privateObject, ref.manifest->constructorName));
    if (constructor == nullptr) {
        std::string text = ToUtf8(ToUtf16(ref.className + ": the constructor " + ref.manifest->constructorName +
                                          " is not a function of the component"));
        std::fprintf(stderr, "%s\n", text.c_str());
        return false;
    }
    RezScriptArgs args(engine);
    // A null arguments object gives an empty list whatever the count says. With a count of 2,
    // elements 0 and 1 are passed on in that order.
    for (uint32_t i = 0; arguments != nullptr && i < argumentCount; ++i) {
        JS::RootedValue element(context);
        if (!JS_GetElement(context, arguments, i, &element)) return false;
        args.push_back(engine, element);
    }
    // Receives the constructor's return value, which is then dropped. Whatever the function
    // returns, the instance stays the object passed in.
    RezScriptValue result(engine);
    JS::RootedValue function(context, JS::ObjectValue(*constructor));
    return engine->CallFunction(object, function, args, result);
}
}  // namespace

bool InitScriptCompInstance(RezScriptEngine* engine, const ScriptCompClassRef& ref, JS::HandleObject object,
                            uint32_t argumentCount, JS::HandleObject arguments) {
    if (BindAndConstruct(engine, ref, object, argumentCount, arguments)) return true;
    // The details went to standard error; the script's new gets an exception it can catch.
    JSContext* context = engine->GetContext();
    // An exception already pending, such as one thrown while reading an argument, is more precise
    // and is kept. A missing method name arrives here with none pending, because CodeFunction
    // clears it, so the general message is raised.
    if (!JS_IsExceptionPending(context)) {
        std::string name = ToUtf8(ToUtf16(ref.className));
        JS_ReportErrorUTF8(context, "An instance of %s could not be made", name.c_str());
    }
    return false;
}
