/*
 * Installs the default functions on a component's script objects and carries out the calls made to
 * them. AddIDefaultFuncs walks kRows and defines each entry; on a private object the per-instance
 * rows get IDefault_Error instead. Other calls enter Native, which presets the result, lets Begin
 * find the engine and the object called on, asks ValidCaller where access is restricted, and runs
 * the row's body. The body checks its arguments and passes them to the RezScriptObject or a
 * Private_ function. If it returns true without setting a result, the preset false or null is the
 * answer.
 */
#include "admin/platform/app/default_functions.h"

#include "admin/platform/app/private_side.h"
#include "admin/platform/app/rez_comp.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"

#include <js/Array.h>
#include <js/PropertyAndElement.h>
#include <jsfriendapi.h>

#include <cstdio>
#include <string>

namespace {

// Any skips the caller check, Friends accepts a caller for which GetSharedPrivateMethods gives a
// result, and SameComponent demands that caller and target have the same RezComp.
enum class Access { Any, Friends, SameComponent };

// One call of a default function, with what every function needs at hand.
struct Call {
    JSContext* context;
    JS::CallArgs args;
    RezScriptEngine* engine = nullptr;
    RezScriptObject* self = nullptr;
};

bool IsString(const JS::Value& value) { return value.isString(); }
bool IsObjectOrNull(const JS::Value& value) { return value.isObject() || value.isNull(); }

// An index past the last argument is converted as undefined, so a body may ask for an argument
// without checking the count first.
sstring Text(Call& call, unsigned index) {
    if (index >= call.args.length()) {
        JS::RootedValue undefined(call.context);
        return call.engine->ValueToString(undefined, nullptr, nullptr);
    }
    return call.engine->ValueToString(call.args[index], nullptr, nullptr);
}

RezScriptObject* WrapperOf(Call& call, const JS::Value& value) {
    if (!value.isObject()) return nullptr;
    return RezScriptObject::GetRezScriptObject(call.engine, &value.toObject(), false, false);
}

// Null and other non-objects give null, as does an object that ValueToFunction cannot turn into a
// function. The bodies then register nothing and answer false.
JSFunction* FunctionOf(Call& call, const JS::Value& value) {
    if (!value.isObject()) return nullptr;
    JS::RootedValue held(call.context, value);
    JSObject* function = call.engine->ValueToFunction(held);
    return function != nullptr ? JS_GetObjectFunction(function) : nullptr;
}

// Copies the arguments from position first onwards: for trigger(target, "saved", 1, 2) with first
// 2, the list is 1, 2. If first is at or past the count, the list is empty, not null.
std::unique_ptr<RezScriptArgs> ArgsFrom(Call& call, unsigned first) {
    auto list = std::make_unique<RezScriptArgs>(call.engine);
    for (unsigned index = first; index < call.args.length(); ++index) {
        RezScriptValue value(call.engine, call.args[index]);
        list->push_back(value);
    }
    return list;
}

// Empty text reaches the script as null, so it cannot tell an empty name from a missing one.
bool SetString(Call& call, const sstring& text) {
    if (text.getLength() == 0) {
        call.args.rval().setNull();
        return true;
    }
    JSString* string = call.engine->NewString(text);
    if (string == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    call.args.rval().setString(string);
    return true;
}

// Only a RezScriptValue tied to an engine can be converted. Other values become null, and the call
// still succeeds.
bool SetResult(Call& call, ScriptValue& value) {
    auto* host = dynamic_cast<RezScriptValue*>(&value);
    if (host == nullptr || host->GetEngine() == nullptr) {
        call.args.rval().setNull();
        return true;
    }
    return host->GetAsJsval(call.context, call.args.rval());
}

// "This object": the object the function was called on; a bare call in a
// component's own script lands on its private object.
bool Begin(JSContext* context, unsigned argc, JS::Value* vp, Call& call) {
    ScriptProcess::StressCollect();
    call.args = JS::CallArgsFromVp(argc, vp);
    call.engine = RezScriptEngine::FindEngine(context);
    if (call.engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    JS::RootedObject self(context);
    // For a bare call, computeThis yields the global object, which the scope chain then replaces.
    // The object chosen must have a wrapper, since the bodies use call.self unchecked.
    if (!call.args.computeThis(context, &self)) return false;
    if (self == call.engine->GetGlobal() && call.engine->GetScopeChain() != nullptr)
        self = call.engine->GetScopeChain();
    call.self = RezScriptObject::GetRezScriptObject(call.engine, self, false, false);
    if (call.self == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    return true;
}

using Body = bool (*)(Call&);

struct Row {
    const char* name;
    unsigned arity;
    bool perInstance;  // rows bound to the error function on private objects
    Access access;
    bool nullResult;   // preset null instead of false
    JSNative native;
};

// The order matters: the preset comes first so that a body can return true early, and the access
// check needs the call.self that Begin finds.
template <Access access, bool nullResult, Body body>
bool Native(JSContext* context, unsigned argc, JS::Value* vp) {
    Call call{context, JS::CallArgsFromVp(argc, vp)};
    // The return value shares its slot with the callee, so after this preset a body can no longer
    // read args.callee().
    if (nullResult) call.args.rval().setNull();
    else call.args.rval().setBoolean(false);
    if (!Begin(context, argc, vp, call)) return false;
    // A refusal raises no script error here. SpiderMonkey treats false without a pending exception
    // as termination, which a script's catch cannot stop.
    if (access != Access::Any && !ValidCaller(call.engine, call.self, access == Access::Friends)) return false;
    // C++ exceptions must not unwind into the engine's frames, so one thrown by the body becomes
    // an ordinary script error.
    try {
        return body(call);
    } catch (...) {
        JS_ReportErrorASCII(context, "a default component function failed");
        return false;
    }
}

bool Usage(const char* name, const char* usage) { return MethodUsageError(sstring(name), sstring(usage)); }

bool Trigger(Call& call, bool async) {
    const char* name = async ? "triggerAsync" : "trigger";
    // Wrong counts or types are usage errors, but a null target or an empty event passes this test
    // and ends below with the preset. So trigger(null, "saved") returns false, while trigger("x",
    // "saved") goes to Usage.
    if (call.args.length() < 2 || !IsObjectOrNull(call.args[0]) || !IsString(call.args[1]))
        return Usage(name, "object to trigger, event, arg1, ..., argn");
    RezScriptObject* target = WrapperOf(call, call.args[0]);
    const sstring event = Text(call, 1);
    if (target == nullptr || event.getLength() == 0) return true;
    std::unique_ptr<RezScriptArgs> rest = ArgsFrom(call, 2);
    if (async) {
        call.args.rval().setBoolean(call.self->triggerAsync(target, event, *rest));
        return true;
    }
    RezScriptValue result(call.engine);
    // If trigger reports failure, the script sees the preset false, not an error. Otherwise
    // SetResult converts the value that was filled in.
    if (!call.self->trigger(target, event, *rest, result)) return true;
    return SetResult(call, result);
}
bool TriggerBody(Call& call) { return Trigger(call, false); }
bool TriggerAsyncBody(Call& call) { return Trigger(call, true); }

bool ListenBody(Call& call) {
    if (call.args.length() != 2 || !IsString(call.args[0]) || !IsObjectOrNull(call.args[1]))
        return Usage("listen", "event, event handling function");
    const sstring event = Text(call, 0);
    JSFunction* function = FunctionOf(call, call.args[1]);
    // listen(event, null) passes the type test but ends here: nothing is registered and the answer
    // is the preset false.
    if (event.getLength() == 0 || function == nullptr) return true;
    call.self->listen(event, function);
    call.args.rval().setBoolean(true);
    return true;
}

bool ListenRedirectBody(Call& call) {
    if (call.args.length() != 3 || !IsString(call.args[0]) || !IsObjectOrNull(call.args[1]) ||
        !IsObjectOrNull(call.args[2]))
        return Usage("listenRedirect", "event, object, event handling function");
    const sstring event = Text(call, 0);
    RezScriptObject* other = WrapperOf(call, call.args[1]);
    JSFunction* function = FunctionOf(call, call.args[2]);
    if (event.getLength() == 0 || other == nullptr || function == nullptr) return true;
    call.self->listenRedirect(event, other, function);
    call.args.rval().setBoolean(true);
    return true;
}

template <int which>
bool EventQuery(Call& call) {
    static const char* const names[3] = {"unlisten", "isListeningForEvent", "isAnyoneSubscribedToEvent"};
    if (call.args.length() != 1 || !IsString(call.args[0])) return Usage(names[which], "event");
    const sstring event = Text(call, 0);
    // For which 0 this value stands, so unlisten answers true whether or not the event was being
    // listened for. The two queries overwrite it.
    bool answer = true;
    if (which == 0) call.self->unlisten(event);
    if (which == 1) answer = call.self->isListeningForEvent(event);
    if (which == 2) answer = call.self->isAnyoneSubscribedToEvent(event);
    call.args.rval().setBoolean(answer);
    return true;
}

bool SubscribeBody(Call& call) {
    if (call.args.length() != 3 || !IsObjectOrNull(call.args[0]) || !IsString(call.args[1]) ||
        !IsObjectOrNull(call.args[2]))
        return Usage("subscribe", "object to subscribe to, event, event handling function");
    RezScriptObject* publisher = WrapperOf(call, call.args[0]);
    const sstring event = Text(call, 1);
    JSFunction* function = FunctionOf(call, call.args[2]);
    if (publisher == nullptr || event.getLength() == 0 || function == nullptr) return true;
    // The roles turn round here: the object named in the first argument does the registering, and
    // the one the function was called on is the subscriber.
    call.args.rval().setBoolean(publisher->subscribe(call.self, event, function));
    return true;
}

bool BroadcastBody(Call& call) {
    if (call.args.length() < 1 || !IsString(call.args[0])) return Usage("broadcast", "event, arg1, ... argn");
    // Argument 0 is the event, so the list starts at 1. Unlike trigger and listen, an empty event
    // name is handed on, not filtered.
    std::unique_ptr<RezScriptArgs> rest = ArgsFrom(call, 1);
    call.args.rval().setBoolean(call.self->broadcast(Text(call, 0), *rest));
    return true;
}

bool SetPrivateDataBody(Call& call) {
    if (call.args.length() != 1) return Usage("setPrivateData", "data item");
    RezScriptValue value(call.engine, call.args[0]);
    // One value of whatever type is accepted, null and undefined included. Native has already
    // checked that the caller is a friend.
    call.self->SetPrivateDataAsScriptValue(value);
    call.args.rval().setBoolean(true);
    return true;
}

bool GetPrivateDataBody(Call& call) {
    if (call.args.length() != 0) return Usage("getPrivateData", "");
    return SetResult(call, call.self->GetPrivateDataAsScriptValue());
}

bool GetCompNameBody(Call& call) {
    if (call.args.length() != 0) return Usage("getCompName", "");
    return SetString(call, call.self->getCompName());
}

bool GetGlobalCompNameBody(Call& call) {
    if (call.args.length() != 0) return Usage("getGlobalCompName", "");
    return SetString(call, call.self->getGlobalCompName());
}

template <bool prepend>
bool SearchPathBody(Call& call) {
    if (call.args.length() != 1 || !IsString(call.args[0]))
        return prepend ? Usage("movePathToFront", "the path to move") : Usage("addSearchPath", "the path to add");
    const sstring path = Text(call, 0);
    call.args.rval().setBoolean(prepend ? Private_PrependSearchPath(call.self, path)
                                        : Private_AddSearchPath(call.self, path));
    return true;
}

bool GetSearchPathBody(Call& call) {
    if (call.args.length() != 0) return Usage("getSearchPaths", "");
    RezScriptArgs list(call.engine);
    Private_GetSearchPath(call.self, list);
    // The calls in the loop can allocate and so collect, so the array stays rooted throughout and
    // each string goes into a root before SetElement runs.
    JS::RootedObject array(call.context, call.engine->NewArrayObject());
    if (array == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    call.args.rval().setObject(*array);
    for (int index = 0; index < list.size(); ++index) {
        JSString* string = call.engine->NewString(list[index]->GetAsString());
        if (string == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
        JS::RootedValue element(call.context, JS::StringValue(string));
        if (!call.engine->SetElement(array, static_cast<uint32_t>(index), element)) return false;
    }
    return true;
}

bool ClearSearchPathBody(Call& call) {
    if (call.args.length() != 0) return Usage("clearSearchPaths", "");
    Private_ClearSearchPath(call.self);
    call.args.rval().setBoolean(true);
    return true;
}

bool RebuildPathCacheBody(Call& call) {
    if (call.args.length() != 0) return Usage("rebuildPathCache", "");
    Private_RebuildPathCache(call.self);
    call.args.rval().setBoolean(true);
    return true;
}

bool IncludeBody(Call& call) {
    if (call.args.length() > 2) return Usage("include", "component name, { class name to use }");
    const sstring name = Text(call, 0);
    const sstring class_name = call.args.length() > 1 ? Text(call, 1) : sstring();
    RezScriptObject* constructor = Private_Include(call.self, name, class_name);
    // With no constructor, or one without a script object, the preset null stays and the call
    // still succeeds, so a script must test what include returns.
    if (constructor != nullptr && constructor->GetObj() != nullptr) call.args.rval().setObject(*constructor->GetObj());
    return true;
}

bool HasIncludedBody(Call& call) {
    if (call.args.length() != 1) return Usage("hasIncluded", "global component name");
    call.args.rval().setBoolean(call.self->hasIncluded(Text(call, 0)));
    return true;
}

bool CreateBody(Call& call) {
    if (call.args.length() != 1 || !IsString(call.args[0])) return Usage("create", "component name");
    ScriptObject* made = call.self->create(Text(call, 0));
    RezScriptObject* wrapper = AsRezScriptObject(made);
    // As with include, a component that could not be made shows up as the preset null, not as a
    // script error.
    if (wrapper != nullptr && wrapper->GetObj() != nullptr) call.args.rval().setObject(*wrapper->GetObj());
    return true;
}

// Both rows demand SameComponent, so a friend cannot add or remove friends on the component's
// behalf.
template <bool add>
bool FriendBody(Call& call) {
    if (call.args.length() != 1 || !IsString(call.args[0]))
        return Usage(add ? "addFriend" : "removeFriend", "component name");
    const sstring name = Text(call, 0);
    call.args.rval().setBoolean(add ? Private_AddFriend(call.self, name) : Private_RemoveFriend(call.self, name));
    return true;
}

// Takes the place of the per-instance functions on a private object. It reports the function and
// the component, then returns false without raising an exception, which ends the script. It does
// not pass through Native, so no preset or access check applies.
bool IDefault_Error(JSContext* context, unsigned argc, JS::Value* vp) {
    Call call{context, JS::CallArgsFromVp(argc, vp)};
    if (!Begin(context, argc, vp, call)) return false;
    RezComp* comp = dynamic_cast<RezComp*>(call.self->GetComp());
    if (comp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    std::u16string name;
    // The callee must be read before a return value is set, as both use one slot. A function
    // without an id leaves name empty, and the message is still written.
    JSFunction* function = JS_GetObjectFunction(&call.args.callee());
    JS::RootedString id(context, function != nullptr ? JS_GetFunctionId(function) : nullptr);
    if (id != nullptr) (void)CopyEngineString(context, id, name);
    const sstring text = sstring("FATAL ERROR: Attempt to call the component instance function ") + ToSstring(name) +
                         " on a component's private object." + "  This error was performed by component " +
                         comp->GetDesc() + ".";
    Log(LogErr, text);
    Log(LogDev, text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return false;
}

// Native acts on its template arguments, so change a row's access and nullResult together with
// those of its native. Eleven rows are per-instance and fail on a private object; the other twelve
// work there. Arity is only the length that script sees: trigger says 0, yet its body demands two
// arguments.
const Row kRows[] = {
    {"trigger", 0, true, Access::Any, false, &Native<Access::Any, false, TriggerBody>},
    {"triggerAsync", 0, true, Access::Any, false, &Native<Access::Any, false, TriggerAsyncBody>},
    {"listen", 2, true, Access::Any, false, &Native<Access::Any, false, ListenBody>},
    {"listenRedirect", 3, true, Access::Any, false, &Native<Access::Any, false, ListenRedirectBody>},
    {"unlisten", 1, true, Access::Any, false, &Native<Access::Any, false, EventQuery<0>>},
    {"isListeningForEvent", 1, true, Access::Any, false, &Native<Access::Any, false, EventQuery<1>>},
    {"isAnyoneSubscribedToEvent", 1, true, Access::Any, false, &Native<Access::Any, false, EventQuery<2>>},
    {"subscribe", 3, true, Access::Any, false, &Native<Access::Any, false, SubscribeBody>},
    {"broadcast", 1, true, Access::Any, false, &Native<Access::Any, false, BroadcastBody>},
    {"setPrivateData", 1, true, Access::Friends, false, &Native<Access::Friends, false, SetPrivateDataBody>},
    {"getPrivateData", 0, true, Access::Friends, false, &Native<Access::Friends, false, GetPrivateDataBody>},
    {"getCompName", 0, false, Access::Any, true, &Native<Access::Any, true, GetCompNameBody>},
    {"getGlobalCompName", 0, false, Access::Any, true, &Native<Access::Any, true, GetGlobalCompNameBody>},
    {"addSearchPath", 1, false, Access::Friends, false, &Native<Access::Friends, false, SearchPathBody<false>>},
    {"prependSearchPath", 1, false, Access::Friends, false, &Native<Access::Friends, false, SearchPathBody<true>>},
    {"getSearchPath", 0, false, Access::SameComponent, true,
     &Native<Access::SameComponent, true, GetSearchPathBody>},
    {"clearSearchPath", 0, false, Access::SameComponent, false,
     &Native<Access::SameComponent, false, ClearSearchPathBody>},
    {"rebuildPathCache", 0, false, Access::SameComponent, false,
     &Native<Access::SameComponent, false, RebuildPathCacheBody>},
    {"include", 1, false, Access::Friends, true, &Native<Access::Friends, true, IncludeBody>},
    {"hasIncluded", 1, false, Access::Any, false, &Native<Access::Any, false, HasIncludedBody>},
    {"create", 1, false, Access::Any, true, &Native<Access::Any, true, CreateBody>},
    {"addFriend", 1, false, Access::SameComponent, false, &Native<Access::SameComponent, false, FriendBody<true>>},
    {"removeFriend", 1, false, Access::SameComponent, false,
     &Native<Access::SameComponent, false, FriendBody<false>>},
};
static_assert(sizeof kRows / sizeof kRows[0] == 23, "every component object carries 23 default functions");

bool DefineIDefaultFunc(RezComp* component, RezScriptEngine* engine, JSObject* object, const char* name,
                        JSNative native, unsigned arity) {
    if (component == nullptr || engine == nullptr || object == nullptr || native == nullptr)
        REZ_PANIC(PANIC_NULL_POINTER);
    EngineRealm realm(engine);
    JS::RootedObject owner(realm.context(), object);
    JSFunction* function = engine->DefineFunction(owner, sstring(name), native, arity);
    if (function == nullptr) return false;
    JS::RootedValue value(realm.context(), JS::ObjectValue(*engine->GetFunctionObject(function)));
    // The record is looked up under the same name once the function is defined. Without one the
    // result is false, although the function is already on the object.
    RezProperty* record = FindProperty(object, FromUtf8(name));
    if (record == nullptr) return false;
    record->Set(engine, component, false, false, true, value, nullptr);
    return true;
}

}  // namespace

// Stops at the first row that fails and does not remove the earlier ones, so after false the
// object may hold part of the set.
bool AddIDefaultFuncs(RezComp* component, RezScriptEngine* engine, JSObject* object, bool privateObject) {
    if (component == nullptr || engine == nullptr || object == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    for (const Row& row : kRows) {
        JSNative native = privateObject && row.perInstance ? &IDefault_Error : row.native;
        if (!DefineIDefaultFunc(component, engine, object, row.name, native, row.arity)) return false;
    }
    return true;
}

// The caller is the object on the engine's scope chain, not the one the function was called on. A
// scope chain with a wrapper is a precondition: lacking either is a panic, not a refusal.
bool ValidCaller(RezScriptEngine* engine, RezScriptObject* target, bool allowFriends) {
    if (engine == nullptr || target == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    JSObject* scope = engine->GetScopeChain();
    if (scope == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    RezScriptObject* caller = RezScriptObject::GetRezScriptObject(engine, scope, false, false);
    if (caller == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    auto* caller_comp = dynamic_cast<RezComp*>(caller->GetComp());
    auto* target_comp = dynamic_cast<RezComp*>(target->GetComp());
    // The strict form compares RezComp pointers, not names, so two RezComp objects with equal
    // names do not match.
    const bool allowed =
        allowFriends ? caller->GetSharedPrivateMethods(target) != nullptr : caller_comp == target_comp;
    // The descriptions are built only when this log is on. The decision is already made, so
    // logging cannot change it.
    if (LogAdded(LogFriends)) {
        const sstring target_desc = target_comp != nullptr ? target_comp->GetDesc() : sstring("a non-component object");
        sstring text = caller_comp != nullptr
                           ? sstring("Attempt by ") + caller_comp->GetDesc() + " to call a private method of " +
                                 target_desc + ": "
                           : sstring("Attempt by a non-component object to call a private method of ") + target_desc +
                                 ": ";
        Log(LogFriends, text + (allowed ? "allowed" : "rejected"));
    }
    return allowed;
}
