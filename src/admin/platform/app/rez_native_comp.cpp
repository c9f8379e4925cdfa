/*
 * Runs component classes whose code lives in a shared object. The constructor loads the library
 * and lets its ConfigCompClass record handlers. AddToApp then turns the recorded names into script
 * functions held by two private objects, and AddToObject puts the class object into a script
 * scope. Calls from script arrive through two native entry points, which look the component and
 * handler up again by name, so no function object holds a component pointer. Instances get their
 * method records in InitNewInstance and leave through FinalizeInstance. Destructor handlers must
 * run before the library is shut down, an order that DestroyingEngine keeps.
 */
#include "admin/platform/app/rez_native_comp.h"

#include "admin/platform/app/default_functions.h"
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_loader.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/host/deru_dll.h"
#include "admin/platform/hostlog/rez_log.h"
#include "rez/services/lib_manager.h"
#include "runtime/core/deru_error.h"

#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

using ConfigCompClassFunc = bool (*)(LibManager&, const char*, ScriptClass*);
using GetCompNamesFunc = const char** (*)(LibManager&);

// Allocated once and never deleted, so the list can still be used by a component destroyed during
// static destruction at process exit. A component enters it in AddToApp, not in its constructor,
// and leaves it in its destructor.
std::vector<RezNativeComp*>& loadedComps() {
    static auto* comps = new std::vector<RezNativeComp*>();
    return *comps;
}

// Constructor functions carry a number, not a pointer: a component that is gone
// simply has no entry, so an old function object can never reach it.
std::map<int, RezNativeComp*>& classIds() {
    static auto* ids = new std::map<int, RezNativeComp*>();
    return *ids;
}
// Ids only go up and are not reused. The number is taken before the library is loaded, so a
// component that fails to load uses one up too.
int nextClassId = 1;


// Gives the name the function was created with, which is the key for finding the handler or the
// class. The result is an empty string when the callee is no plain function, has no name or the
// name cannot be copied.
sstring FunctionName(JSContext* context, JSObject* callee) {
    JSFunction* function = JS_GetObjectFunction(callee);
    if (function == nullptr) return sstring();
    JS::RootedString id(context, JS_GetFunctionId(function));
    std::u16string name;
    if (id == nullptr || !CopyEngineString(context, id, name)) return sstring();
    return ToSstring(name);
}

// The native behind every method and static method: the handler comes from the
// this-object's record of the called name, so a method taken off its object and
// called on another one finds no handler and answers null.
bool RouteMethod(JSContext* context, const JS::CallArgs& call) {
    // The result slot is the callee's: read the name before presetting the result.
    const sstring name = FunctionName(context, &call.callee());
    JS::RootedObject self(context);
    // computeThis can replace a missing or primitive this with an object, and it can fail with an
    // exception pending; false hands that exception on to the script.
    if (!call.computeThis(context, &self)) return false;
    call.rval().setNull();
    RezScriptEngine* engine = RezScriptEngine::FindEngine(context);
    RezComp* comp = RezComp::LookupComp(self);
    if (engine == nullptr || comp == nullptr) return true;
    RezProperty* record = FindExistingProperty(self, ToUtf16(name));
    // A record without a native handler is an ordinary script property, so the call ends with the
    // preset null and no exception.
    if (record == nullptr || record->native == nullptr) return true;
    try {
        // The same wrapper is passed twice, once as the private view of the object and once as the
        // object itself. The constructor and destructor handlers are called in the same way.
        RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(comp, self);
        RezScriptValue result(engine);
        RezScriptArgs args(engine, call);
        record->native(engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, args, result);
        // The handler writes to a separate value, which reaches the script only after the handler
        // has returned normally.
        return result.GetAsJsval(context, call.rval());
    } catch (...) {
        // A C++ exception must not unwind through the script engine's frames, so it ends here and
        // goes on as a script error.
        JS_ReportErrorASCII(context, "a native component method failed");
        return false;
    }
}

// Every native call of a component: a collection at its start in the stress mode,
// and pending finalisations once it has returned (a collection it caused found them).
template <bool (*Body)(JSContext*, const JS::CallArgs&)>
bool NativeCall(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs call = JS::CallArgsFromVp(argc, vp);
    ScriptProcess::StressCollect();
    const bool ok = Body(context, call);
    // Runs after a failed body too, so the safe point is reached whether or not the call raised an
    // error. The engine is looked up from the context because this wrapper has no other link to
    // the application.
    if (RezScriptEngine* engine = RezScriptEngine::FindEngine(context)) engine->GetApp()->AtSafePoint();
    return ok;
}

// new ClassName(...): a hooked instance, its default functions and method
// records, then the class's constructor handler.
bool Construct(JSContext* context, const JS::CallArgs& call) {
    // The result slot is the callee's: read the name before presetting the result.
    const sstring class_name = FunctionName(context, &call.callee());
    // Rooted because creating the instance can trigger a collection, and the callee is needed
    // again afterwards to find its parent scope.
    JS::RootedObject callee(context, &call.callee());
    call.rval().setNull();
    RezScriptEngine* engine = RezScriptEngine::FindEngine(context);
    if (engine == nullptr) return true;
    // The constructor function is named like its class; the lookup goes through
    // the live components of this application, so a stale function finds none.
    RezApp* app = dynamic_cast<RezApp*>(engine->GetApp());
    // An application that is not a RezApp gives a null cast result and is treated like an unknown
    // class.
    RezNativeComp* comp = app != nullptr ? RezNativeComp::FindComp(app, class_name) : nullptr;
    if (comp == nullptr) return true;
    JS::RootedObject instance(context, NewHookedObject(engine, nullptr, nullptr));
    if (instance == nullptr) {
        JS_ReportOutOfMemory(context);
        return false;
    }
    // Done before the constructor handler runs, so the handler already sees an object with its
    // default functions and methods.
    comp->InitNewInstance(instance);
    // An instance's parent is the scope its class was included into, where the
    // handlers that components look up by name live.
    if (JSObject* scope = engine->GetParent(callee)) {
        JS::RootedObject scope_object(context, scope);
        (void)engine->SetParent(instance, scope_object);
    }
    // The new object is the result whatever the handler does: the value the handler fills in below
    // is never read. A class without a constructor handler still gives a working instance.
    call.rval().setObject(*instance);
    ScriptMethodFunc handler = comp->ConstructorHandler();
    if (handler == nullptr) return true;
    try {
        RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(comp, instance);
        RezScriptValue result(engine);
        RezScriptArgs args(engine, call);
        handler(engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, args, result);
    } catch (...) {
        JS_ReportErrorASCII(context, "a native component constructor failed");
        return false;
    }
    return true;
}

// The template wraps each body in the plain signature the engine expects. Instance and static
// methods share the first entry point, since the record on the object decides which handler runs.
constexpr JSNative MethodRouter = &NativeCall<&RouteMethod>;
constexpr JSNative Constructor = &NativeCall<&Construct>;

// The name given here is what FunctionName reads back when the function is called, so it must
// equal the name under which the method record is stored. Returns null when the function cannot be
// created.
JSObject* NewRoutedFunction(JSContext* context, JSNative native, const sstring& name, unsigned flags) {
    std::string utf8 = ToUtf8(ToUtf16(name));
    JSFunction* function = js::NewFunctionWithReserved(context, native, 0, flags, utf8.c_str());
    return function == nullptr ? nullptr : JS_GetFunctionObject(function);
}

}  // namespace

// Does everything up to a configured class, but makes no script object yet; that waits for
// AddToApp. The component counts as loaded only if the library loads, exports ConfigCompClass and
// that function returns true. An exception thrown by the function counts as a refusal.
RezNativeComp::RezNativeComp(RezApp* app, const sstring& componentName, const sstring& fileName,
                             const sstring& className)
    : RezComp(app, componentName, fileName, className), class_id_(nextClassId++) {
    if (app == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    bool configured = false;
    if (RezLoader_LoadDll(fileName, handle_)) {
        auto config = reinterpret_cast<ConfigCompClassFunc>(DLL_GetFunctionPtr(handle_, sstring("ConfigCompClass")));
        if (config != nullptr) {
            try {
                // The cast matters: with two base classes the ScriptClass part has its own
                // address, and the library must get that one. During this call it calls back into
                // SetConstructor, AddMethod and the other setters below.
                configured = config(GetLibManager(), componentName.c_str(), static_cast<ScriptClass*>(this));
            } catch (...) {
                configured = false;
            }
        }
    } else {
        // A failed load leaves nothing to release, and the null handle makes the cleanup below
        // skip it.
        handle_ = nullptr;
    }
    if (!configured) {
        Log(LogLoader, sstring("Failed to load ") + GetDesc() + " from file " + file_name_);
        // The destructor does not run for an object whose constructor throws, so the library has
        // to be given back here.
        if (handle_ != nullptr) {
            (void)RezLoader_ShutdownDll(handle_);
            (void)RezLoader_UnloadDll(handle_);
        }
        throw deruError(0, sstring("Failed to load ") + GetDesc() + " component");
    }
    Log(LogLoader, sstring("Native component ") + GetDesc() + " has been loaded from file " + file_name_);
    // Entered last, so a component that failed to load never becomes reachable through its id.
    classIds()[class_id_] = this;
}

// First takes the component out of both lookup tables, so that no search can return it while it is
// torn down. The library goes last, because the handler addresses point into it.
RezNativeComp::~RezNativeComp() {
    classIds().erase(class_id_);
    auto& comps = loadedComps();
    comps.erase(std::remove(comps.begin(), comps.end(), this), comps.end());
    ForgetObjects();
    private_static_.Unroot();
    if (handle_ != nullptr) {
        // A component killed before DestroyingEngine still holds its use.
        if (!released_) (void)RezLoader_ShutdownDll(handle_);
        (void)RezLoader_UnloadDll(handle_);
    }
}

// Only stores the handler. Construct fetches it later through ConstructorHandler, and a null
// handler means that construction runs no native code.
bool RezNativeComp::SetConstructor(ScriptMethodFunc constructor) {
    constructor_.name = class_name_;
    constructor_.handler = constructor;
    return true;
}

bool RezNativeComp::SetDestructor(ScriptMethodFunc destructor) {
    destructor_.name = sstring("finalize");
    destructor_.handler = destructor;
    return true;
}

// The four handlers come as a complete set: a single null one stops the process through the panic.
// A class that never calls this keeps the default handlers_.
bool RezNativeComp::SetPropHandlers(ScriptAddPropFunc add, ScriptGetPropFunc get, ScriptSetPropFunc set,
                                    ScriptDelPropFunc del) {
    if (add == nullptr || get == nullptr || set == nullptr || del == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    handlers_ = PropertyHandlers{add, get, set, del};
    return true;
}

// Only records the method. The function objects are made in AddToApp, so a method added after that
// has no function, and InitNewInstance would panic on looking it up. A name added twice keeps both
// records in order, and the later one is installed last.
bool RezNativeComp::AddMethod(const sstring& name, ScriptMethodFunc method) {
    auto record = std::make_unique<ScriptMethod>();
    record->name = name;
    record->handler = method;
    methods_.push_back(std::move(record));
    return true;
}

bool RezNativeComp::AddStaticMethod(const sstring& name, ScriptMethodFunc method) {
    auto record = std::make_unique<ScriptMethod>();
    record->name = name;
    record->handler = method;
    static_methods_.push_back(std::move(record));
    return true;
}

// Makes one function object per recorded method and keeps it on a private object: instance methods
// on private_object_, static ones on private_static_. Instances share these functions; each
// instance gets only its own records. Any failure on the way panics.
bool RezNativeComp::AddToApp() {
    RezScriptEngine* engine = GetEngine();
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    (void)CreatePrivateObject(sstring("PrivateObj for NativeComp ") + GetDesc() + " from file " + file_name_);
    JSObject* statics = engine->NewPrivateObj();
    if (statics == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    // Kept in a member, so the character pointer passed to Root below stays valid for the life of
    // the component.
    private_static_root_name_ = sstring("PrivateStaticObj for NativeComp ") + GetDesc() + " from file " + file_name_;
    private_static_.set(statics);
    private_static_.Root(private_static_root_name_.c_str(), engine);
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    auto define = [&](JSObject* owner, const ScriptMethod& method) {
        JS::RootedObject target(context, owner);
        JS::RootedObject function(context, NewRoutedFunction(context, MethodRouter, method.name, 0));
        std::u16string key = ToUtf16(method.name);
        // Attribute 0 makes the property non-enumerable, while it stays writable and configurable.
        if (function == nullptr || !JS_DefineUCProperty(context, target, key.data(), key.size(), function, 0))
            REZ_PANIC(PANIC_NULL_POINTER);
    };
    for (const auto& method : methods_) define(private_object_.get(), *method);
    for (const auto& method : static_methods_) define(private_static_.get(), *method);
    // From here on FindComp can see the component, which Construct needs before it can make an
    // instance.
    loadedComps().push_back(this);
    app_->RegisterComp(this);
    return true;
}

// Installs the class in the given scope and returns the wrapper of its class object. Null means
// that the binding or the default functions could not be installed; a missing parent or engine
// panics instead.
RezScriptObject* RezNativeComp::AddToObject(JSObject* parent) {
    RezScriptEngine* engine = GetEngine();
    if (parent == nullptr || engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    std::string utf8_name = ToUtf8(ToUtf16(class_name_));
    // The flag is what allows "new" on the function. Its name must be the class name, because
    // Construct finds the component by it.
    JSFunction* made = JS_NewFunction(context, Constructor, 0, JSFUN_CONSTRUCTOR, utf8_name.c_str());
    if (made == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    JS::RootedObject function(context, JS_GetFunctionObject(made));
    // The constructor object is hooked like the instances, so property handlers
    // see its properties too (with the class-object flag).
    JS::RootedObject constructor(context, NewHookedObject(engine, function, nullptr));
    if (constructor == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    JS::RootedObject owner(context, parent);
    (void)engine->SetParent(function, owner);  // the scope that new instances get as their parent
    std::u16string key = ToUtf16(class_name_);
    // A script that declared the class name itself ("var Counter = include(...)")
    // already has a fixed binding of that name: it gets the class by assignment.
    bool declared = false;
    // If the check itself fails, the name is treated as undeclared and the define below is tried.
    if (!JS_AlreadyHasOwnUCProperty(context, owner, key.data(), key.size(), &declared)) declared = false;
    JS::RootedValue constructor_value(context, JS::ObjectValue(*constructor));
    const bool installed = declared ? JS_SetUCProperty(context, owner, key.data(), key.size(), constructor_value)
                                    : JS_DefineUCProperty(context, owner, key.data(), key.size(), constructor, 0);
    if (!installed) {
        // The failure is reported by the null result, so the exception must not stay pending and
        // surface in unrelated script code.
        JS_ClearPendingException(context);
        return nullptr;
    }
    AddNonInstance(constructor);
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(this, constructor);
    JS::RootedObject statics(context, private_static_.get());
    for (const auto& method : static_methods_) {
        JS::RootedValue value(context);
        if (!engine->LookupProperty(statics, method->name, &value) || !value.isObject()) REZ_PANIC(PANIC_NULL_POINTER);
        RezProperty* record = FindProperty(constructor, ToUtf16(method->name));
        if (record == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
        // Joins the shared function object with the native handler in one record. A call such as
        // Counter.reset() then reaches RouteMethod, which finds this record on the class object
        // under "reset" and runs its handler.
        record->Set(engine, this, true, true, false, value, method->handler);
    }
    // Including the class in several scopes makes several class objects; the first one stays the
    // component's constructor object.
    if (GetConstructorObj() == nullptr) SetConstructorObj(constructor);
    if (!AddIDefaultFuncs(this, engine, constructor, true)) return nullptr;
    return wrapper;
}

// Expects that AddToApp has run, since the functions are fetched from private_object_. A method
// without a function there breaks that rule and panics.
void RezNativeComp::InitNewInstance(JSObject* object) {
    RezScriptEngine* engine = GetEngine();
    if (!AddIDefaultFuncs(this, engine, object, false)) REZ_PANIC("Failed to add IDefault methods to an object");
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    JS::RootedObject instance(context, object);
    JS::RootedObject scope(context, private_object_.get());
    for (const auto& method : methods_) {
        JS::RootedValue value(context);
        if (!engine->LookupProperty(scope, method->name, &value) || !value.isObject()) REZ_PANIC(PANIC_NULL_POINTER);
        RezProperty* record = FindProperty(instance, ToUtf16(method->name));
        if (record == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
        record->Set(engine, this, true, false, false, value, method->handler);
    }
    // Registered last, when the object has all its methods.
    AddInstance(instance);
}

void RezNativeComp::FinalizeInstance(RezScriptObject* wrapper) {
    // Makes a repeated call harmless: after ForgetInstance the wrapper should no longer count as
    // owned, so the destructor handler is not run again.
    if (!OwnsInstance(wrapper)) return;
    RezScriptEngine* engine = GetEngine();
    // Forgotten first: a destructor that calls back into the host (and so reaches
    // a safe point) can never finalise the same instance again. Held while the
    // handler runs, so the wrapper it is given stays.
    wrapper->Hold();
    ForgetInstance(wrapper);
    if (LogAdded(LogGC))
        Log(LogGC, sstring("Finalizing native component instance ") + GetDesc() + " in app " + app_->GetName());
    // The handler gets an empty argument list, and whatever it puts in the result is dropped.
    if (destructor_.handler != nullptr) {
        RezScriptArgs args(engine);
        RezScriptValue result(engine);
        try {
            destructor_.handler(engine->GetLibManager(), static_cast<ScriptPrivate*>(wrapper), wrapper, args, result);
        } catch (...) {
            // Logged and swallowed, so one failing destructor does not keep DestroyingEngine from
            // reaching the remaining instances.
            Log(LogErr, sstring("The destructor of ") + GetDesc() + " failed");
        }
    }
    // Gives back the hold taken above; the wrapper must not be used after this.
    wrapper->Unhold();
}

// Ends the script side of the component. The loop finishes because each pass forgets the instance
// it handled, and it comes before the shutdown because the destructor handlers are code in the
// library. The library itself stays loaded until the destructor.
void RezNativeComp::DestroyingEngine() {
    RezComp::DestroyingEngine();
    // Alive or already freed by the collector: each remaining instance's destructor
    // runs once here.
    while (RezScriptObject* first = FirstInstance()) FinalizeInstance(first);
    ForgetObjects();
    private_object_.Unroot();
    private_static_.Unroot();
    if (handle_ == nullptr) REZ_PANIC(PANIC_INVARIANT);
    (void)RezLoader_ShutdownDll(handle_);
    // Tells the destructor that the shutdown is done, so that one load is matched by one shutdown
    // and one unload.
    released_ = true;
}

// The application is part of the key: two applications using the same class have a component each.
// If several match, the one added first wins.
RezNativeComp* RezNativeComp::FindComp(RezApp* app, const sstring& className) {
    for (RezNativeComp* comp : loadedComps())
        if (comp->GetApp() == app && comp->GetClassName() == className) return comp;
    return nullptr;
}

// Replaces the caller's list with a copy. The pointers stay owned elsewhere and are good only
// while the components live.
void RezNativeComp::GetLoadedComps(std::vector<RezNativeComp*>& list) { list = loadedComps(); }

bool RezNativeComp::IsValidNativeCompFilename(const sstring& name) { return DLL_IsDLLName(name); }

RezNativeComp* RezNativeComp::FromClassId(int id) {
    auto found = classIds().find(id);
    return found == classIds().end() ? nullptr : found->second;
}

// Loads the library just long enough to ask for its class names. False means that it did not load,
// has no GetCompNames or returned a null list; names is then left as it was.
bool GetCompNamesFromPlugin(const sstring& file, std::vector<sstring>& names) {
    void* handle = nullptr;
    sstring error_text;
    if (!DLL_LoadDLL(file, handle, error_text)) {
        Log(LogLoader, sstring("Failed to load component dll file ") + file + ": " + error_text);
        return false;
    }
    bool outcome = false;
    auto get_names = reinterpret_cast<GetCompNamesFunc>(DLL_GetFunctionPtr(handle, sstring("GetCompNames")));
    if (get_names == nullptr) {
        Log(LogLoader, sstring("Component dll ") + file + " does not export the function GetCompNames");
    } else if (const char** list = get_names(GetLibManager()); list == nullptr) {
        Log(LogLoader, sstring("Function GetCompNames from component dll ") + file +
                           " returned an empty component list");
    } else {
        // The array ends with a null pointer: {"Counter", "Timer", null} appends two names, and
        // {null} appends none but still counts as success. The names are turned into sstring here
        // because their text belongs to the library, which is unloaded below.
        for (const char** name = list; *name != nullptr; ++name) names.push_back(sstring(*name));
        outcome = true;
    }
    DLL_UnloadDLL(handle);
    return outcome;
}
