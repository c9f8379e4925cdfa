/*
 * Runs a script engine on the shared process context: its global object, the host functions
 * scripts can call, and the C++ calls that make objects, access properties, run script text and
 * convert values. StartEngine creates and roots the global, stores the engine pointer in it, then
 * makes the workspace and two wrappers; Shutdown takes these down again. A set global_ is what
 * marks the engine as started. EngineRealm enters the global's realm and insists on the engine
 * thread. Script text goes through Run, which compiles it, records the scope and executes it.
 * Depending on the method, a script exception is reported, cleared or left pending for the caller.
 */
#include "admin/platform/engine/rez_script_engine.h"

#include "admin/platform/engine/engine_panic.h"
#include "admin/platform/engine/error_reporter.h"
#include "admin/platform/engine/object_table.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"

#include <js/Array.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Conversions.h>
#include <js/GlobalObject.h>
#include <js/PropertyAndElement.h>
#include <js/ScriptPrivate.h>
#include <js/SourceText.h>
#include <js/Warnings.h>
#include <js/friend/JSMEnvironment.h>
#include <jsfriendapi.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {
constexpr const char* ENGINE_VERSION = "0.3";
// The first slot after those the platform keeps for itself in a global. It holds the
// RezScriptEngine pointer that FromGlobal reads back, and kGlobalClass reserves one extra slot for
// it.
constexpr uint32_t GLOBAL_ENGINE_SLOT = JSCLASS_GLOBAL_SLOT_COUNT;

const JSClass kGlobalClass = {"Global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(1), &JS::DefaultGlobalClassOps,
                              nullptr, nullptr, nullptr};
// Objects the host makes for plug-ins; their parent is a real edge in a reserved slot.
constexpr uint32_t COMMON_PARENT_SLOT = 0;
// GetParent and SetParent compare against the address of this class to decide whether an object
// has the parent slot, so objects that need a parent edge must be made with this very class.
const JSClass kCommonClass = {"Component_Common", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// The two global functions of every engine; the application gives their bodies.
bool GlobalGetPrivateFunction(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RezScriptEngine* engine = RezScriptEngine::FindEngine(context);
    // There is no engine once Shutdown has emptied the global's slot. Returning false with no
    // exception pending ends the script without an error it could catch.
    if (engine == nullptr) return false;
    if (args.length() != 2) {
        JS_ReportErrorASCII(context, "rez_GetPrivateFunction needs 2 arguments, got %u", args.length());
        return false;
    }
    int index = 0;
    if (!JS::ToInt32(context, args[0], &index)) return false;
    std::u16string name;
    // Converting the arguments can run script code, such as an object's own toString, and that
    // code can throw; the exception then stays pending for the calling script.
    if (!CopyEngineString(context, JS::ToString(context, args[1]), name)) return false;
    // A C++ exception must not unwind through the script engine's frames, so whatever the
    // application throws becomes a script error here.
    try {
        return engine->GetApp()->GetPrivateFunction(context, index, name, args.rval());
    } catch (...) {
        JS_ReportErrorASCII(context, "rez_GetPrivateFunction failed");
        return false;
    }
}

bool GlobalConstructObject(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RezScriptEngine* engine = RezScriptEngine::FindEngine(context);
    if (engine == nullptr) return false;
    if (args.length() != 4) {
        JS_ReportErrorASCII(context, "rez_ConstructObject needs 4 arguments, got %u", args.length());
        return false;
    }
    if (!args[0].isObject()) {
        JS_ReportErrorASCII(context, "rez_ConstructObject needs an object to construct");
        return false;
    }
    // Rooted before the class name is converted, because that conversion can run script and start
    // a collection.
    JS::RootedObject self(context, &args[0].toObject());
    std::u16string class_name;
    if (!CopyEngineString(context, JS::ToString(context, args[1]), class_name)) return false;
    try {
        // The whole argument list goes along, so the application can read the third and fourth
        // arguments, which are not examined here.
        return engine->GetApp()->ConstructObject(context, self, class_name, args, args.rval());
    } catch (...) {
        JS_ReportErrorASCII(context, "rez_ConstructObject failed");
        return false;
    }
}

// Accepts ASCII letters, underscore, dollar and any code unit above 0x7F, plus digits after the
// first place. For example a1 passes, while 1a, a.b and the empty name fail. Reserved words are
// not singled out.
bool IsIdentifier(const std::u16string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$' || c > 0x7F;
        bool digit = c >= u'0' && c <= u'9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}
}  // namespace

// ---- bool ScriptHost defaults ----

bool ScriptHost::IsAppThread() { return ScriptProcess::OnEngineThread(); }
ScriptComponent* ScriptHost::FindNativeComp(const std::u16string&) { return nullptr; }
// The default takes nothing over: it returns false, leaves the arguments alone and does not call
// the callback.
bool ScriptHost::QueueEvent(const sstring&, EventHandler, RezScriptArgs&, ScriptAsyncCallbackFunc, void*) {
    return false;
}
// The default answers null and succeeds, so a script sees a null value and not an error.
bool ScriptHost::GetPrivateFunction(JSContext*, int, const std::u16string&, JS::MutableHandleValue result) {
    result.setNull();
    return true;
}
// The default fails with a script error naming the class, so the calling script can catch it.
bool ScriptHost::ConstructObject(JSContext* context, JS::HandleObject, const std::u16string& className,
                                 const JS::CallArgs&, JS::MutableHandleValue) {
    JS_ReportErrorUTF8(context, "no script component has the class name %s", ToUtf8(className).c_str());
    return false;
}

// ---- EngineRealm ----

namespace {
// Called while EngineRealm initialises its realm member, so a missing engine, a stopped engine or
// a wrong thread is caught before any realm is entered.
JSObject* RequireGlobal(const RezScriptEngine* engine) {
    ENGINE_REQUIRE(engine != nullptr && engine->GetGlobal() != nullptr);
    if (!ScriptProcess::OnEngineThread()) ENGINE_PANIC("engine used off the application thread");
    return engine->GetGlobal();
}
}  // namespace

EngineRealm::EngineRealm(const RezScriptEngine* engine)
    : context_(ScriptProcess::Context()), realm_(context_, RequireGlobal(engine)) {
    // Every realm entry is also the moment when handler roots dropped earlier are released;
    // RequireGlobal has just established that this is the engine thread.
    HandlerRoot::ReleaseDropped();
}

// ---- lifecycle ----

RezScriptEngine::RezScriptEngine(ScriptHost* host) : host_(host) { ENGINE_REQUIRE(host != nullptr); }

// An engine that never started, or was already shut down, has no global, and then Shutdown returns
// at once.
RezScriptEngine::~RezScriptEngine() { Shutdown(); }

// NULL before StartEngine and after Shutdown, although the process context itself may exist all
// along.
JSContext* RezScriptEngine::GetContext() const { return global_.get() != nullptr ? ScriptProcess::Context() : nullptr; }

void RezScriptEngine::RequireStarted() const { ENGINE_REQUIRE(global_.get() != nullptr); }

// Starting twice is harmless: a set global_ means the work is done. Up to the point where global_
// is set, a failure has nothing to undo; after it, a failure runs Shutdown, which copes with a
// half-built engine.
bool RezScriptEngine::StartEngine() {
    if (global_.get() != nullptr) return true;
    EngineTrace(" BEGINNING OF RezScriptEngine::StartEngine()");
    JSContext* context = ScriptProcess::Context();
    EngineTrace(" AFTER JS_NewRuntime(GC_POOL_SIZE)");
    EngineTrace(" AFTER JS_NewContext(pRuntime, STACK_CHUNK_SIZE)");
    if (context == nullptr) {
        EngineTrace(" ERROR OCCURRED--> Shutdown()");
        return false;
    }
    if (!ScriptProcess::OnEngineThread()) ENGINE_PANIC("engine started off the application thread");
    JS::SetWarningReporter(context, &WarningReporter);
    libs_ = &host_->GetLibManager();

    JS::RealmOptions options;
    JS::RootedObject global(context, JS_NewGlobalObject(context, &kGlobalClass, nullptr, JS::FireOnNewGlobalHook,
                                                        options));
    EngineTrace(" AFTER JS_NewObject(pContext, &cGlobal, 0, 0)");
    if (global == nullptr) {
        EngineTrace(" ERROR OCCURRED--> Shutdown()");
        return false;
    }
    // The pointer goes in before the native functions are defined and the workspace is made,
    // because FindEngine depends on it for calls that come from script.
    JS::SetReservedSlot(global, GLOBAL_ENGINE_SLOT, JS::PrivateValue(this));
    // From here on RequireStarted passes and an EngineRealm can be opened, which the wrappers and
    // the workspace creation below may depend on. The root is registered with this engine as its
    // owner.
    global_.set(global);
    global_.Root("global object", this);

    bool ok = true;
    {
        JSAutoRealm realm(context, global);
        ok = JS::InitRealmStandardClasses(context) &&
             JS_DefineFunction(context, global, "rez_GetPrivateFunction", &GlobalGetPrivateFunction, 2, 0) &&
             JS_DefineFunction(context, global, "rez_ConstructObject", &GlobalConstructObject, 2, 0);
        // The caller learns of the failure from the return value, so the exception must not linger
        // on the context, which is shared by the process.
        if (!ok) JS_ClearPendingException(context);
    }
    EngineTrace(" AFTER JS_DefineFunction #1");
    EngineTrace(" AFTER JS_DefineFunction #2");
    if (ok) {
        // The workspace is created only once the standard classes and both host functions exist. A
        // workspace without an object counts as a failure.
        workspace_ = host_->CreateWorkspace(*this);
        ok = workspace_ != nullptr && workspace_->GetObject() != nullptr;
        EngineTrace(ok ? " AFTER pWorkspace = new RezWorkspace(pApp), CREATED new RezWorkspace"
                       : " AFTER pWorkspace = new RezWorkspace(pApp), FAILED to create new RezWorkspace");
    }
    if (ok) {
        EngineTrace(" BEFORE RezScriptObject::GetRezScriptObject #1");
        global_wrapper_ = RezScriptObject::GetRezScriptObject(this, global_.get(), false, false);
        ok = global_wrapper_ != nullptr;
        // The engine's own reference on the wrapper, given up by ClearRefs in Shutdown.
        if (ok) global_wrapper_->AddRef();
        else EngineTrace(" AFTER RezScriptObject::GetRezScriptObject #1, FAILED to GET");
    }
    EngineTrace(" AFTER RezScriptObject::GetRezScriptObject #1");
    if (ok) {
        workspace_wrapper_ = RezScriptObject::GetRezScriptObject(this, workspace_->GetObject(), false, false);
        ok = workspace_wrapper_ != nullptr;
        if (ok) workspace_wrapper_->AddRef();
    }
    EngineTrace(" AFTERRezScriptObject::GetRezScriptObject #2");
    // One exit for every failure since the global was made: Shutdown skips the wrappers that are
    // still NULL and frees the rest.
    if (!ok) {
        Shutdown();
        EngineTrace(" ERROR OCCURRED--> Shutdown()");
        return false;
    }
    return true;
}

// Takes the engine down in a fixed order: workspace and wrappers while the global is alive, then
// the link from global to engine, then the roots, and a collection last. Since global_ is emptied
// on the way, a second call does nothing.
void RezScriptEngine::Shutdown() {
    if (global_.get() == nullptr) return;
    // The workspace goes first, while the realm and both wrappers still exist.
    workspace_.reset();
    for (RezScriptObject** wrapper : {&global_wrapper_, &workspace_wrapper_}) {
        // After a failed start one or both wrappers may never have been made.
        if (*wrapper == nullptr) continue;
        (*wrapper)->ClearRefs();
        delete *wrapper;
        *wrapper = nullptr;
    }
    JSContext* context = ScriptProcess::Context();
    {
        JSAutoRealm realm(context, global_.get());
        // A pending exception is kept alive by the context, so one left here could hold objects of
        // this engine through the final collection.
        JS_ClearPendingException(context);
    }
    // Functions of this global can still be reachable from elsewhere. With the slot undefined they
    // find no engine, where otherwise they would find a pointer to a destroyed one.
    JS::SetReservedSlot(global_.get(), GLOBAL_ENGINE_SLOT, JS::UndefinedValue());
    global_.Unroot();
    global_.set(nullptr);
    HandlerRoot::ReleaseDropped();
    // Whatever native code left rooted in this engine goes with it, and every slot
    // it ever rooted is emptied: one destroyed after the collection below must not
    // name what that collection frees.
    RootRegistry::Instance().ReleaseOwnedBy(this);
    // Runs last because objects can be freed only when the global and the engine's other roots are
    // gone.
    JS_GC(context);
}

std::size_t RezScriptEngine::CountRoots() const { return RootRegistry::Instance().CountOwnedBy(this); }

// The class is compared first because only globals made by StartEngine have the engine slot;
// reading it on another global would be meaningless. An undefined slot means the engine has shut
// down.
RezScriptEngine* RezScriptEngine::FromGlobal(JSObject* global) {
    if (global == nullptr || JS::GetClass(global) != &kGlobalClass) return nullptr;
    const JS::Value& slot = JS::GetReservedSlot(global, GLOBAL_ENGINE_SLOT);
    return slot.isUndefined() ? nullptr : static_cast<RezScriptEngine*>(slot.toPrivate());
}

// Finds the engine by the realm the context is in now, so one context can serve several engines.
// NULL outside any realm or in a foreign global.
RezScriptEngine* RezScriptEngine::FindEngine(JSContext* context) {
    ENGINE_REQUIRE(context != nullptr);
    return FromGlobal(JS::CurrentGlobalOrNull(context));
}

// ---- ScriptEngine ----

sstring RezScriptEngine::GetVersion() { return sstring(ENGINE_VERSION); }

sstring RezScriptEngine::GetJSVersion() {
    RequireStarted();
    // The engine has one language version, the newest it knows.
    return sstring("default");
}

// Both wrappers belong to the engine: they are NULL before the start and are deleted by Shutdown,
// so callers must not keep them past it.
ScriptObject* RezScriptEngine::GetGlobalObj() { return global_wrapper_; }
ScriptObject* RezScriptEngine::GetWorkspaceObj() { return workspace_wrapper_; }

// Parent and prototype may each be NULL. Without a prototype the new object has none at all, not
// even the standard Object prototype. Returns NULL when the object cannot be made.
ScriptObject* RezScriptEngine::CreateObject(ScriptObject* first, ScriptObject* parent, ScriptObject* prototype) {
    RequireStarted();
    ENGINE_REQUIRE(first != nullptr);
    EngineRealm realm(this);
    RezScriptObject* parent_wrapper = AsRezScriptObject(parent);
    RezScriptObject* prototype_wrapper = AsRezScriptObject(prototype);
    JS::RootedObject proto(realm.context(), prototype_wrapper ? prototype_wrapper->GetObj() : nullptr);
    JS::RootedObject parent_object(realm.context(), parent_wrapper ? parent_wrapper->GetObj() : nullptr);
    JS::RootedObject object(realm.context(), NewCommonObject(proto, parent_object));
    if (object == nullptr) return nullptr;
    return RezScriptObject::GetRezScriptObject(this, object, true, false);
}

// Like CreateObject, but the new object becomes a property of owner under the given name, which
// also keeps it reachable. The attributes are JSPROP flags and go unchanged to the property
// definition.
ScriptObject* RezScriptEngine::CreateObjectAsProperty(ScriptObject* owner, ScriptObject* prototype,
                                                      const sstring& name, unsigned char attributes) {
    RequireStarted();
    RezScriptObject* owner_wrapper = AsRezScriptObject(owner);
    ENGINE_REQUIRE(owner_wrapper != nullptr && owner_wrapper->GetObj() != nullptr);
    EngineRealm realm(this);
    RezScriptObject* prototype_wrapper = AsRezScriptObject(prototype);
    JS::RootedObject proto(realm.context(), prototype_wrapper ? prototype_wrapper->GetObj() : nullptr);
    JS::RootedObject owner_object(realm.context(), owner_wrapper->GetObj());
    JS::RootedObject object(realm.context(), DefineObject(owner_object, name, proto, attributes));
    if (object == nullptr) return nullptr;
    return RezScriptObject::GetRezScriptObject(this, object, true, false);
}

// Looks the class up on the scope, then on the global, and constructs it with no arguments. An
// unusable name, an unknown class and a value that is no constructor give NULL silently; an
// exception from a lookup or from the constructor is reported first.
ScriptObject* RezScriptEngine::CreateObjectFromClass(ScriptObject* scope, const sstring& className) {
    RequireStarted();
    RezScriptObject* scope_wrapper = AsRezScriptObject(scope);
    ENGINE_REQUIRE(scope_wrapper != nullptr);
    std::u16string name = ToUtf16(className);
    // The class name is looked up as a property, never pasted into script text.
    if (!IsIdentifier(name)) return nullptr;
    EngineRealm realm(this);
    JSContext* context = realm.context();
    // The lookup uses the wrapper's private object, where the declarations of a component's script
    // land.
    JS::RootedObject scope_object(context, scope_wrapper->GetPrivateObj());
    ENGINE_REQUIRE(scope_object != nullptr);
    JS::RootedObject global(context, global_.get());
    JS::RootedValue constructor(context);
    bool found = LookupProperty(scope_object, className, &constructor);
    // LookupProperty succeeds with undefined when a name is missing, so undefined, not a false
    // result, is what sends the search on to the global.
    if (found && constructor.isUndefined()) found = LookupProperty(global, className, &constructor);
    // LookupProperty leaves its exception pending, so this one report covers both lookups.
    if (!found) {
        ReportPendingException(context);
        return nullptr;
    }
    // A class found in neither place is still undefined here and ends as NULL without a report.
    if (!constructor.isObject() || !JS::IsConstructor(&constructor.toObject())) return nullptr;
    JS::RootedObject made(context);
    if (!JS::Construct(context, constructor, JS::HandleValueArray::empty(), &made)) {
        ReportPendingException(context);
        return nullptr;
    }
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(this, made, true, false);
    ENGINE_REQUIRE(wrapper != nullptr);
    return wrapper;
}

// Unlike CreateObject this never returns NULL: failing to make the object or its wrapper stops at
// the checks.
ScriptObject* RezScriptEngine::NewScriptObject() {
    RequireStarted();
    EngineRealm realm(this);
    JS::RootedObject object(realm.context(), NewPrivateObj());
    ENGINE_REQUIRE(object != nullptr);
    RezScriptObject* wrapper = RezScriptObject::GetRezScriptObject(this, object, true, false);
    ENGINE_REQUIRE(wrapper != nullptr);
    return wrapper;
}

// The caller owns the new list, value or array and gives it back through the matching Delete
// method.
ScriptArgs* RezScriptEngine::NewScriptArgs() { return new RezScriptArgs(this); }
ScriptValue* RezScriptEngine::NewScriptValue() { return new RezScriptValue(this); }
ScriptArray* RezScriptEngine::NewScriptArray() { return new RezScriptArray(this); }

void RezScriptEngine::DeleteScriptObject(ScriptObject* object) {
    RezScriptObject* wrapper = AsRezScriptObject(object);
    ENGINE_REQUIRE(wrapper != nullptr);
    // Only the references are cleared; the wrapper is not deleted here, in contrast to lists,
    // values and arrays below.
    wrapper->ClearRefs();
}

void RezScriptEngine::DeleteScriptArgs(ScriptArgs* args) {
    ENGINE_REQUIRE(args != nullptr);
    delete args;
}
void RezScriptEngine::DeleteScriptValue(ScriptValue* value) {
    ENGINE_REQUIRE(value != nullptr);
    delete value;
}
void RezScriptEngine::DeleteScriptArray(ScriptArray* array) {
    ENGINE_REQUIRE(array != nullptr);
    delete array;
}

// ---- objects ----

JSObject* RezScriptEngine::NewPrivateObj() {
    RequireStarted();
    EngineRealm realm(this);
    // A variables environment: declarations of a component's script land on it.
    JS::RootedObject object(realm.context(), JS::NewJSMEnvironment(realm.context()));
    if (object == nullptr) return nullptr;
    // An environment is not of kCommonClass and so has no parent slot; its parent, the global, is
    // recorded in the object table. If no entry can be made the object is given up to the
    // collector.
    ObjectEntry* entry = ObjectTable::Instance().FindOrAdd(object);
    if (entry == nullptr) return nullptr;
    entry->parent.set(global_.get());
    return object;
}

// The result is a bare pointer that nothing roots, so the caller must put it in a rooted variable
// before anything that can collect.
JSObject* RezScriptEngine::NewCommonObject(JS::HandleObject prototype, JS::HandleObject parent) {
    RequireStarted();
    EngineRealm realm(this);
    JS::RootedObject object(realm.context(), JS_NewObjectWithGivenProto(realm.context(), &kCommonClass, prototype));
    if (object == nullptr) return nullptr;
    if (parent != nullptr && !SetParent(object, parent)) return nullptr;
    return object;
}

JSObject* RezScriptEngine::NewArrayObject() {
    RequireStarted();
    EngineRealm realm(this);
    return JS::NewArrayObject(realm.context(), 0);
}

// Makes the object and defines it on owner in one go. An exception from the definition is cleared
// and not reported, so NULL is all the caller learns.
JSObject* RezScriptEngine::DefineObject(JS::HandleObject owner, const sstring& name, JS::HandleObject prototype,
                                        unsigned attributes) {
    RequireStarted();
    ENGINE_REQUIRE(owner != nullptr);
    EngineRealm realm(this);
    JSContext* context = realm.context();
    JS::RootedObject object(context, JS_NewObjectWithGivenProto(context, &kCommonClass, prototype));
    if (object == nullptr) return nullptr;
    std::u16string key = ToUtf16(name);
    if (!JS_DefineUCProperty(context, owner, key.data(), key.size(), object, attributes)) {
        JS_ClearPendingException(context);
        return nullptr;
    }
    return object;
}

JSFunction* RezScriptEngine::DefineFunction(JS::HandleObject owner, const sstring& name, JSNative native,
                                            unsigned argumentCount, unsigned attributes) {
    RequireStarted();
    ENGINE_REQUIRE(owner != nullptr);
    EngineRealm realm(this);
    std::u16string key = ToUtf16(name);
    JSFunction* function = JS_DefineUCFunction(realm.context(), owner, key.data(), key.size(), native,
                                               argumentCount, attributes);
    // Native definitions fail quietly: the exception is dropped and the caller goes by the NULL.
    if (function == nullptr) JS_ClearPendingException(realm.context());
    return function;
}

// The table must end with the platform's end marker, since no length is passed. Entries defined
// before a failing one stay on the owner.
bool RezScriptEngine::DefineFunctions(JS::HandleObject owner, const JSFunctionSpec* functions) {
    RequireStarted();
    ENGINE_REQUIRE(owner != nullptr && functions != nullptr);
    EngineRealm realm(this);
    if (JS_DefineFunctions(realm.context(), owner, functions)) return true;
    JS_ClearPendingException(realm.context());
    return false;
}

// Works as DefineFunctions does, with an end-marked table and no undoing of the properties defined
// before a failure.
bool RezScriptEngine::DefineProperties(JS::HandleObject owner, const JSPropertySpec* properties) {
    RequireStarted();
    ENGINE_REQUIRE(owner != nullptr && properties != nullptr);
    EngineRealm realm(this);
    if (JS_DefineProperties(realm.context(), owner, properties)) return true;
    JS_ClearPendingException(realm.context());
    return false;
}

// Defines the constructor on owner and returns the class's prototype object, not the constructor.
// NULL means failure, with the exception cleared. The result is unrooted.
JSObject* RezScriptEngine::InitClass(JS::HandleObject owner, JS::HandleObject parentPrototype, const JSClass* clasp,
                                     JSNative constructor, unsigned argumentCount, const JSPropertySpec* properties,
                                     const JSFunctionSpec* functions, const JSPropertySpec* staticProperties,
                                     const JSFunctionSpec* staticFunctions) {
    RequireStarted();
    ENGINE_REQUIRE(owner != nullptr && clasp != nullptr);
    EngineRealm realm(this);
    JSObject* prototype = JS_InitClass(realm.context(), owner, parentPrototype, clasp, constructor, argumentCount,
                                       properties, functions, staticProperties, staticFunctions);
    if (prototype == nullptr) JS_ClearPendingException(realm.context());
    return prototype;
}

JSObject* RezScriptEngine::GetFunctionObject(JSFunction* function) {
    ENGINE_REQUIRE(function != nullptr);
    return JS_GetFunctionObject(function);
}

// An ordinary script assignment, so setters and the property hooks of a proxy run, and with them
// possibly script code. An exception they throw is reported here and does not reach the caller as
// pending.
bool RezScriptEngine::SetProperty(JS::HandleObject object, const sstring& name, JS::HandleValue value) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    EngineRealm realm(this);
    std::u16string key = ToUtf16(name);
    if (JS_SetUCProperty(realm.context(), object, key.data(), key.size(), value)) return true;
    return ReportPendingException(realm.context());
}

// A missing property is no failure: the value becomes undefined and the result is true. Getters
// can run, and an exception from one is reported here.
bool RezScriptEngine::GetProperty(JS::HandleObject object, const sstring& name, JS::MutableHandleValue value) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    EngineRealm realm(this);
    std::u16string key = ToUtf16(name);
    if (JS_GetUCProperty(realm.context(), object, key.data(), key.size(), value)) return true;
    return ReportPendingException(realm.context());
}

// Differs from GetProperty in that an exception stays pending for the caller to report or clear.
// True does not mean the property exists; a missing one gives undefined and true. Prototypes are
// searched too.
bool RezScriptEngine::LookupProperty(JS::HandleObject object, const sstring& name, JS::MutableHandleValue value) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    EngineRealm realm(this);
    std::u16string key = ToUtf16(name);
    bool found = false;
    if (!JS_HasUCProperty(realm.context(), object, key.data(), key.size(), &found)) return false;
    if (!found) {
        value.setUndefined();
        return true;
    }
    return JS_GetUCProperty(realm.context(), object, key.data(), key.size(), value);
}

bool RezScriptEngine::DeleteProperty(JS::HandleObject object, const sstring& name) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    EngineRealm realm(this);
    std::u16string key = ToUtf16(name);
    JS::ObjectOpResult result;
    // Both parts are needed: deleting a permanent property completes without an exception but sets
    // a failed result. Deleting a name that is not there counts as success.
    if (JS_DeleteUCProperty(realm.context(), object, key.data(), key.size(), result) && result.ok()) return true;
    JS_ClearPendingException(realm.context());
    return false;
}

// The engine builds its Rooted of a descriptor without type information, so the
// undefined-behaviour checker's type check of the Rooted's accessors misfires;
// the descriptor is read through get() and the check is off here.
__attribute__((no_sanitize("vptr"))) bool RezScriptEngine::SetPropertyAttributes(JS::HandleObject object,
                                                                                const sstring& name,
                                                                                unsigned attributes, bool& found) {
    // Changes the flags of an own property and keeps its value or accessors. The outcomes are true
    // with found set when changed, true with found false when the object has no such own property,
    // and false when the engine refuses or fails.
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    EngineRealm realm(this);
    JSContext* context = realm.context();
    std::u16string key = ToUtf16(name);
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> descriptor(context);
    found = false;
    if (!JS_GetOwnUCPropertyDescriptor(context, object, key.data(), key.size(), &descriptor)) {
        JS_ClearPendingException(context);
        return false;
    }
    if (descriptor.get().isNothing()) return true;
    found = true;
    JS::PropertyDescriptor changed = *descriptor.get();
    // Two of the flags are stated in the negative and are turned round here. With JSPROP_ENUMERATE
    // and JSPROP_READONLY the property becomes enumerable, configurable and not writable; with 0
    // it is hidden from enumeration but configurable and writable.
    changed.setEnumerable(attributes & JSPROP_ENUMERATE);
    changed.setConfigurable(!(attributes & JSPROP_PERMANENT));
    // An accessor property has no writable flag, and setting one would make the descriptor
    // invalid.
    if (changed.isDataDescriptor()) changed.setWritable(!(attributes & JSPROP_READONLY));
    JS::Rooted<JS::PropertyDescriptor> rooted(context, changed);
    JS::RootedId id(context);
    // Going through a value lets the engine pick the key form, so a name such as 12 becomes the
    // integer key that elements use.
    JS::RootedValue key_value(context, JS::StringValue(NewEngineString(context, key)));
    if (!JS_ValueToId(context, key_value, &id)) return false;
    JS::ObjectOpResult result;
    // The engine may decline without an exception, for instance when a permanent property is to
    // become configurable again, so the result is tested as well.
    if (JS_DefinePropertyById(context, object, id, rooted, result) && result.ok()) return true;
    JS_ClearPendingException(context);
    return false;
}

// Storing past the end of an array lengthens it: index 5 on an array of length 2 gives length 6
// with holes at 2 to 4.
bool RezScriptEngine::SetElement(JS::HandleObject array, uint32_t index, JS::HandleValue value) {
    RequireStarted();
    ENGINE_REQUIRE(array != nullptr);
    EngineRealm realm(this);
    if (JS_SetElement(realm.context(), array, index, value)) return true;
    return ReportPendingException(realm.context());
}

// A hole or an index past the end gives undefined and true. On false the exception is still
// pending, as with LookupProperty.
bool RezScriptEngine::LookupElement(JS::HandleObject array, uint32_t index, JS::MutableHandleValue value) {
    RequireStarted();
    ENGINE_REQUIRE(array != nullptr);
    EngineRealm realm(this);
    return JS_GetElement(realm.context(), array, index, value);
}

// A failure also gives 0, so the result alone does not tell an empty array from an object whose
// length could not be read.
uint32_t RezScriptEngine::GetArrayLength(JS::HandleObject array) {
    RequireStarted();
    ENGINE_REQUIRE(array != nullptr);
    EngineRealm realm(this);
    uint32_t length = 0;
    if (!JS::GetArrayLength(realm.context(), array, &length)) {
        JS_ClearPendingException(realm.context());
        return 0;
    }
    return length;
}

// A failed test counts as not being an array, and its exception is dropped.
bool RezScriptEngine::IsArrayObject(JS::HandleObject object) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    EngineRealm realm(this);
    bool is_array = false;
    if (!JS::IsArrayObject(realm.context(), object, &is_array)) JS_ClearPendingException(realm.context());
    return is_array;
}

// The prototype must not be NULL, so this cannot be used to remove one. A refused change, such as
// one that would make the chain circular, is reported.
bool RezScriptEngine::SetPrototype(JS::HandleObject object, JS::HandleObject prototype) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr && prototype != nullptr);
    EngineRealm realm(this);
    if (JS_SetPrototype(realm.context(), object, prototype)) return true;
    return ReportPendingException(realm.context());
}

// NULL stands both for an object without a prototype and for a failed lookup.
JSObject* RezScriptEngine::GetPrototype(JS::HandleObject object) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    EngineRealm realm(this);
    JS::RootedObject prototype(realm.context());
    if (!JS_GetPrototype(realm.context(), object, &prototype)) {
        JS_ClearPendingException(realm.context());
        return nullptr;
    }
    return prototype;
}

// Reads from whichever place SetParent wrote to: the reserved slot for kCommonClass objects, the
// object table for others. NULL when no parent was set or the table's entry is empty. Both
// branches must stay in step with SetParent.
JSObject* RezScriptEngine::GetParent(JS::HandleObject object) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr);
    if (JS::GetClass(object) == &kCommonClass) {
        const JS::Value& parent = JS::GetReservedSlot(object, COMMON_PARENT_SLOT);
        return parent.isObject() ? &parent.toObject() : nullptr;
    }
    ObjectEntry* entry = ObjectTable::Instance().Find(object);
    return entry != nullptr ? entry->parent.get() : nullptr;
}

bool RezScriptEngine::SetParent(JS::HandleObject object, JS::HandleObject parent) {
    RequireStarted();
    ENGINE_REQUIRE(object != nullptr && parent != nullptr);
    if (JS::GetClass(object) == &kCommonClass) {
        // The collector traces this slot, so the object keeps its parent alive, while the parent
        // does not keep the object.
        JS::SetReservedSlot(object, COMMON_PARENT_SLOT, JS::ObjectValue(*parent));
        return true;
    }
    // Other objects have nowhere to keep an edge: the host remembers the parent
    // weakly (a strong root here would keep a parent and its children forever).
    ObjectEntry* entry = ObjectTable::Instance().FindOrAdd(object);
    if (entry == nullptr) return false;
    entry->parent.set(parent);
    return true;
}

std::u16string RezScriptEngine::GetClassName(JS::HandleObject object) {
    ENGINE_REQUIRE(object != nullptr);
    // Looks behind a hooked object, since the proxy's own class name would say nothing about the
    // target. Functions are tested first and share one name whatever their engine class is called.
    if (JS_ObjectIsFunction(UnhookedTarget(object))) return u"Function";
    const char* name = JS::GetClass(UnhookedTarget(object))->name;
    return std::u16string(name, name + std::char_traits<char>::length(name));
}

// The scope of the innermost script Run is executing, NULL when none is. Nested runs stack up, and
// the outer scope shows again when the inner run ends.
JSObject* RezScriptEngine::GetScopeChain() const { return scopes_.empty() ? nullptr : scopes_.back()->get(); }

// Returns the owner number that Run attached to the calling script. Run attaches none for owner 0,
// so a script without a mark gives 0 as well.
int RezScriptEngine::CallerOwner(JSContext* context) {
    const JS::Value mark = JS::GetScriptedCallerPrivate(context);
    return mark.isInt32() ? mark.toInt32() : 0;
}

// After the collection the application reaches a safe point: what the collection
// found unreachable is finalised before the caller goes on.
void RezScriptEngine::GC() {
    RequireStarted();
    JS_GC(ScriptProcess::Context());
    host_->AtSafePoint();
}

void RezScriptEngine::ShrinkingGC() {
    RequireStarted();
    JSContext* context = ScriptProcess::Context();
    // Selects every zone for the collection that follows. That collection is non-incremental, so
    // it is complete before the application gets its safe point.
    JS::PrepareForFullGC(context);
    JS::NonIncrementalGC(context, JS::GCOptions::Shrink, JS::GCReason::API);
    host_->AtSafePoint();
}

// Tells whether the text is ready to compile or might still be completed by more lines. An open
// block such as if (x) { gives false, while a plain syntax error gives true, because further input
// cannot mend it.
bool RezScriptEngine::BufferIsCompilableUnit(JS::HandleObject scope, const sstring& text) {
    RequireStarted();
    ENGINE_REQUIRE(scope != nullptr);
    EngineRealm realm(this);
    std::string utf8 = ToUtf8(ToUtf16(text));
    return JS_Utf8BufferIsCompilableUnit(realm.context(), scope, utf8.data(), utf8.size());
}

// ---- conversions ----

JSString* RezScriptEngine::NewString(const sstring& text) {
    RequireStarted();
    EngineRealm realm(this);
    JSString* string = NewEngineString(realm.context(), ToUtf16(text));
    ENGINE_REQUIRE(string != nullptr);
    return string;
}

// On failure the text is empty and error, when given, is set to true; a caller that passes NULL
// cannot tell that from a true empty string. Converting an object can run its toString, and an
// exception from it is cleared.
sstring RezScriptEngine::ValueToString(JS::HandleValue value, LOCALE* locale, bool* error) {
    RequireStarted();
    EngineRealm realm(this);
    std::u16string text;
    JSString* string = JS::ToString(realm.context(), value);
    bool converted = string != nullptr && CopyEngineString(realm.context(), string, text);
    if (!converted) JS_ClearPendingException(realm.context());
    if (error != nullptr) *error = !converted;
    sstring result;
    if (locale != nullptr) result.setLocale(locale);
    if (converted) result = ToSstring(text);
    return result;
}

// Truth conversion runs no script and cannot fail, so no realm is opened and the result is true
// whatever the value.
bool RezScriptEngine::ValueToBool(JS::HandleValue value, bool* out) {
    *out = JS::ToBoolean(value);
    return true;
}

// Follows the script rules for 32-bit integers: fractions are cut off, NaN becomes 0 and large
// numbers wrap, so 4294967297 gives 1. When an object's conversion throws, out is left untouched.
bool RezScriptEngine::ValueToInt32(JS::HandleValue value, int* out) {
    RequireStarted();
    EngineRealm realm(this);
    int32_t number = 0;
    if (!JS::ToInt32(realm.context(), value, &number)) {
        JS_ClearPendingException(realm.context());
        return false;
    }
    *out = number;
    return true;
}

// Success does not promise a usable number: undefined converts to NaN and still returns true.
bool RezScriptEngine::ValueToDouble(JS::HandleValue value, double* out) {
    RequireStarted();
    EngineRealm realm(this);
    if (JS::ToNumber(realm.context(), value, out)) return true;
    JS_ClearPendingException(realm.context());
    return false;
}

bool RezScriptEngine::ValueToObject(JS::HandleValue value, JS::MutableHandleObject out) {
    RequireStarted();
    // Handled apart because the engine's own conversion throws for null and undefined. True with a
    // NULL object is therefore a valid outcome that callers must expect.
    if (value.isNullOrUndefined()) {
        out.set(nullptr);
        return true;
    }
    EngineRealm realm(this);
    // Primitives are boxed: the number 5 comes out as a new Number object.
    JSObject* object = JS::ToObject(realm.context(), value);
    if (object == nullptr) {
        JS_ClearPendingException(realm.context());
        return false;
    }
    out.set(object);
    return true;
}

// Accepts anything callable, including a callable proxy, and so returns a JSObject and not a
// JSFunction. It neither converts nor reports; NULL just means not callable.
JSObject* RezScriptEngine::ValueToFunction(JS::HandleValue value) {
    if (!value.isObject() || !JS::IsCallable(&value.toObject())) return nullptr;
    return &value.toObject();
}

// ---- calls and runs ----

bool RezScriptEngine::ArgsToValues(JSContext* context, ScriptArgs& args, JS::RootedValueVector& values) {
    int count = args.size();
    if (count <= 0) return true;
    // Sized before filling, so that each element is a rooted place GetAsJsval can write to. On
    // false the caller reports whatever exception is pending.
    if (!values.resize(count)) return false;
    for (int i = 0; i < count; ++i) {
        auto* value = dynamic_cast<RezScriptValue*>(args[i]);
        ENGINE_REQUIRE(value != nullptr);
        if (!value->GetAsJsval(context, values[i])) return false;
    }
    return true;
}

// The longest list that stays on the stack: 8 arguments still do, 9 go to a vector.
constexpr int SHORT_ARGUMENT_LIST = 8;

bool RezScriptEngine::CallFunction(JS::HandleObject self, JS::HandleValue function, ScriptArgs& args,
                                   ScriptValue& result) {
    RequireStarted();
    ENGINE_REQUIRE(self != nullptr);
    auto* host_result = dynamic_cast<RezScriptValue*>(&result);
    ENGINE_REQUIRE(host_result != nullptr);
    // A value that is not callable gives false with no report; CallFunctionName makes its own
    // error for that case.
    if (ValueToFunction(function) == nullptr) return false;
    EngineRealm realm(this);
    return CallFunctionInRealm(realm.context(), self, function, args, *host_result);
}

// Expects the caller to have entered the engine's realm already, and the function to be callable.
// An exception from converting the arguments or from the call is reported here, and result then
// keeps its former content.
bool RezScriptEngine::CallFunctionInRealm(JSContext* context, JS::HandleObject self, JS::HandleValue function,
                                          ScriptArgs& args, RezScriptValue& result) {
    // An older exception still pending could otherwise be taken for a failure of this call.
    JS_ClearPendingException(context);
    JS::RootedValue returned(context);
    const int count = args.size();
    if (count <= SHORT_ARGUMENT_LIST) {
        // A short list lives on the stack: a handler called for every line or
        // event costs no vector of its own.
        JS::RootedValueArray<SHORT_ARGUMENT_LIST> values(context);
        auto* host_args = dynamic_cast<RezScriptArgs*>(&args);
        for (int i = 0; i < count; ++i) {
            // The host's own list hands out its values directly, which saves a cast for each
            // argument; other lists go through the interface and are checked.
            const RezScriptValue* value = host_args != nullptr ? &host_args->at(static_cast<std::size_t>(i))
                                                               : dynamic_cast<RezScriptValue*>(args[i]);
            ENGINE_REQUIRE(value != nullptr);
            if (!value->GetAsJsval(context, values[i])) return ReportPendingException(context);
        }
        // Passes only the filled part of the array. With 3 arguments the function sees 3, not 8
        // padded with undefined. This view roots nothing itself and relies on the rooted array
        // behind it.
        const auto list = JS::HandleValueArray::fromMarkedLocation(static_cast<std::size_t>(count), values.begin());
        if (!JS_CallFunctionValue(context, self, function, list, &returned)) return ReportPendingException(context);
    } else {
        JS::RootedValueVector values(context);
        if (!ArgsToValues(context, args, values)) return ReportPendingException(context);
        if (!JS_CallFunctionValue(context, self, function, values, &returned)) return ReportPendingException(context);
    }
    result.SetAsJsval(returned);
    return true;
}

bool RezScriptEngine::CallFunctionName(JS::HandleObject self, const sstring& name, ScriptArgs& args,
                                       ScriptValue& result) {
    RequireStarted();
    ENGINE_REQUIRE(self != nullptr);
    EngineRealm realm(this);
    JSContext* context = realm.context();
    JS::RootedValue function(context);
    // GetProperty has already reported a throwing getter, so nothing is added here.
    if (!GetProperty(self, name, &function)) return false;
    if (ValueToFunction(function) == nullptr) {
        std::string text = ToUtf8(ToUtf16(name));
        // A missing or uncallable property is raised as a script error first, so it takes the same
        // reporting path as an exception from script.
        JS_ReportErrorUTF8(context, "%s is not a function", text.c_str());
        return ReportPendingException(context);
    }
    return CallFunction(self, function, args, result);
}

// The common path of ExecuteFile and both ExecuteScript forms. It compiles the text, marks it with
// its owner, makes the scope visible to GetScopeChain and executes in one of three ways, depending
// on the scope and on whether a result is wanted. Compile and run errors are reported here, so
// callers only pass the false on.
bool RezScriptEngine::Run(JS::HandleObject scope, const std::u16string& text, ScriptOrigin origin,
                          JS::MutableHandleValue result, bool wantResult) {
    RequireStarted();
    ENGINE_REQUIRE(scope != nullptr);
    EngineRealm realm(this);
    JSContext* context = realm.context();
    JS_ClearPendingException(context);
    bool global_scope = scope == global_.get();
    JS::CompileOptions options(context);
    options.setFileAndLine(origin.file != nullptr ? origin.file : "", origin.line);
    // Code that runs with any object other than the global as its scope must be compiled for it,
    // because names can then no longer be bound straight to the global.
    if (!global_scope) options.setNonSyntacticScope(true);
    JS::SourceText<char16_t> source;
    // The source is borrowed, not copied, so text must stay unchanged until the compilation is
    // over.
    if (!source.init(context, text.data(), text.size(), JS::SourceOwnership::Borrowed))
        return ReportPendingException(context);
    JS::RootedScript script(context, JS::Compile(context, options, source));
    if (script == nullptr) return ReportPendingException(context);
    // CallerOwner reads this mark back when the script calls into the host. Owner 0 means none,
    // and no mark is set.
    if (origin.owner != 0) JS::SetScriptPrivate(script, JS::Int32Value(origin.owner));

    JS::RootedObject scope_root(context, scope);
    // Stores the address of a local variable, so the pop below must be reached on every path. Keep
    // returns out of the part between, or GetScopeChain would read a dead frame.
    scopes_.push_back(&scope_root);
    bool ok;
    if (global_scope) {
        ok = JS_ExecuteScript(context, script, result);
    } else if (!wantResult && JS::IsJSMEnvironment(scope)) {
        // A private object: the script's declarations become its properties.
        ok = JS::ExecuteInJSMEnvironment(context, script, scope);
    } else {
        // Used when a result is wanted or the scope is an ordinary object: scope is put on the
        // chain in front of the global, and the value of the last expression comes back. The
        // environment branch above leaves result unwritten.
        JS::RootedObjectVector chain(context);
        ok = chain.append(scope);
        ok = ok && JS_ExecuteScript(context, chain, script, result);
    }
    scopes_.pop_back();
    if (!ok) return ReportPendingException(context);
    return true;
}

bool RezScriptEngine::ExecuteFile(JS::HandleObject scope, const sstring& path) {
    RequireStarted();
    ENGINE_REQUIRE(scope != nullptr);
    std::string file_name = ToUtf8(ToUtf16(path));
    std::ifstream file(file_name, std::ios::binary);
    if (!file) {
        // No script exception exists for a file that cannot be opened, so the report is written
        // directly.
        ErrorReportText report;
        report.message = "can't open " + file_name;
        WriteErrorReport(report);
        return false;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    EngineRealm realm(this);
    JS::RootedValue ignored(realm.context());
    // The file is read as UTF-8 and its lines count from 1. Asking for no result makes Run let the
    // declarations land on a private object. The name string outlives the run that borrows its
    // pointer.
    return Run(scope, FromUtf8(bytes.str()), ScriptOrigin{file_name.c_str(), 1}, &ignored, false);
}

bool RezScriptEngine::ExecuteScript(JS::HandleObject scope, const sstring& text, ScriptOrigin origin, bool print) {
    RequireStarted();
    ENGINE_REQUIRE(scope != nullptr);
    EngineRealm realm(this);
    JSContext* context = realm.context();
    JS::RootedValue value(context);
    // Passing print as the wish for a result means that printing also selects how Run executes on
    // a private object.
    if (!Run(scope, ToUtf16(text), origin, &value, print)) return false;
    if (print && !value.isUndefined()) {
        const char* type = GetJsTypeAsString(value);
        // Showing the value can run its toString. If that throws, the line is left out and the
        // method still returns true, because the script itself succeeded. The text 1 + 2 prints
        // type int and value 3.
        JSString* string = JS::ToString(context, value);
        std::u16string shown;
        if (string != nullptr && CopyEngineString(context, string, shown)) {
            std::printf("Return type: %s, value: %s\n", type, ToUtf8(shown).c_str());
            std::fflush(stdout);
        } else {
            JS_ClearPendingException(context);
        }
    }
    return true;
}

bool RezScriptEngine::ExecuteScript(JS::HandleObject scope, const sstring& text, JS::MutableHandleValue result) {
    return Run(scope, ToUtf16(text), ScriptOrigin{}, result, true);
}

// Empty text returns NULL without running anything. For other text the script does run, so its
// side effects remain even when the result is no object and NULL is returned.
JSObject* RezScriptEngine::GetObjResultFromScript(JS::HandleObject scope, const sstring& text) {
    ENGINE_REQUIRE(scope != nullptr);
    if (text.getLength() == 0) return nullptr;
    EngineRealm realm(this);
    JS::RootedValue value(realm.context());
    if (!ExecuteScript(scope, text, &value) || !value.isObject()) return nullptr;
    return &value.toObject();
}

// The text has to evaluate to the function: a parenthesised function expression does, while a bare
// declaration has no value and gives NULL, as does an object that is not callable.
JSObject* RezScriptEngine::ExtractFunction(JS::HandleObject scope, const sstring& text) {
    EngineRealm realm(this);
    JS::RootedValue value(realm.context());
    JSObject* object = GetObjResultFromScript(scope, text);
    if (object == nullptr) return nullptr;
    // The bare pointer is rooted at once and then tested as a value; what is returned is unrooted
    // again.
    value.setObject(*object);
    return ValueToFunction(value);
}

// Numbers are named by how the engine stores them, so 3 is normally int and 2.5 is double.
// Functions and arrays count as object, and undefined falls through to unknown.
const char* GetJsTypeAsString(const JS::Value& value) {
    if (value.isDouble()) return "double";
    if (value.isBoolean()) return "boolean";
    if (value.isInt32()) return "int";
    if (value.isString()) return "string";
    if (value.isNull()) return "null";
    if (value.isObject()) return "object";
    return "unknown";
}
