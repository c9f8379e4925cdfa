/*
 * Exposes a RezWorkspace to scripts through a class description, a method table and a property
 * table. Each script method enters through Begin, which checks the argument count and finds the
 * workspace and its engine; the method then converts arguments, calls the workspace and writes the
 * answer into the call's result slot. Returning false tells the engine that the call failed, while
 * refusals that a script can handle come back as ordinary values such as false or null. Property
 * reads skip Begin and answer null where a method would raise an error.
 */
#include "admin/platform/workspace/workspace_script_object.h"

#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/workspace/rez_workspace.h"

#include <js/Array.h>
#include <js/PropertyAndElement.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {
// One reserved slot is enough for WORKSPACE_OWNER_SLOT, which is 0. The class has no operations
// and so no finalizer: collecting the script object does not touch the workspace.
const JSClass kWorkspaceClass = {"Workspace", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// No argument count exceeds this value, so as an upper limit it switches the check off.
constexpr unsigned ANY = std::numeric_limits<unsigned>::max();

// The checked start of every method: the result preset, the argument count
// within [least, most] (else the usage error, which abandons the running script
// without an exception), and the workspace of the this-object.
struct Call {
    // A view of the engine's own argument array: writing rval() here sets what the script
    // receives.
    JS::CallArgs args;
    // This pointer and the engine below are non-null once Begin has returned true, so the methods
    // use them unchecked.
    RezWorkspace* workspace = nullptr;
    RezScriptEngine* engine = nullptr;
};

// A caller must return false at once when this gives false. The count is checked before the
// this-object, so a call that is wrong in both ways gets the usage error. A missing engine is a
// broken host rather than a script mistake, and therefore panics instead of raising a script
// error.
bool Begin(JSContext* context, unsigned argc, JS::Value* vp, unsigned least, unsigned most, const char* method,
           const char* usage, Call& call) {
    if (context == nullptr || vp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    ScriptProcess::StressCollect();
    call.args = JS::CallArgsFromVp(argc, vp);
    if (call.args.length() < least || call.args.length() > most)
        return MethodUsageError(sstring(method), sstring(usage));
    JSObject* self = call.args.thisv().isObject() ? &call.args.thisv().toObject() : nullptr;
    call.workspace = RezWorkspace::FromScriptObject(self);
    if (call.workspace == nullptr) {
        JS_ReportErrorASCII(context, "%s: called on an object that is not the workspace object", method);
        return false;
    }
    call.engine = call.workspace->GetEngine();
    if (call.engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    return true;
}

// Succeeds or panics: a string that cannot be created never reaches the script as an error, so
// callers can return this result directly.
bool ReturnString(JSContext* context, const sstring& text, JS::MutableHandleValue result) {
    JSString* string = NewEngineString(context, ToUtf16(text));
    if (string == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    result.setString(string);
    return true;
}

// An integer argument: int32 values and doubles without a fraction that fit.
bool IntegerOf(const JS::Value& value, int& out) {
    // The engine may hold a whole number in either form, so both are accepted. On false, out keeps
    // its old value.
    if (value.isInt32()) {
        out = value.toInt32();
        return true;
    }
    if (!value.isDouble()) return false;
    double number = value.toDouble();
    // The range is tested before the cast because converting a double that does not fit into an
    // int is undefined in C++. 3.0 passes as 3; 3.5, NaN, the infinities and 2147483648.0 are
    // refused.
    if (!std::isfinite(number) || std::trunc(number) != number || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(number);
    return true;
}

// A missing or unsuitable code silently becomes 0: exit(3) gives 3, while exit("3") and exit(2.5)
// give 0.
int OptionalCode(const JS::CallArgs& args) {
    int code = 0;
    if (args.length() == 1 && IntegerOf(args[0], code)) return code;
    return 0;
}

std::vector<sstring> PathsOf(RezWorkspace& workspace, RezWorkspace::SEARCH_PATH_TYPE set) {
    return workspace.GetSearchPaths(set);
}

// Paths are added one by one and nothing is rolled back. If the second of three is refused, the
// first stays added, the third is not tried and the script gets the false set before the loop. A
// failed text conversion instead fails the whole call.
bool ws_addSearchPath(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 1, ANY, "addSearchPath", "comma seperated list of search paths to add", call))
        return false;
    call.args.rval().setBoolean(false);
    for (unsigned i = 0; i < call.args.length(); ++i) {
        bool error = false;
        sstring path = call.engine->ValueToString(call.args[i], nullptr, &error);
        if (error) return false;
        if (!call.workspace->addSearchPath(path)) return true;
    }
    call.args.rval().setBoolean(true);
    return true;
}

bool ws_prependSearchPath(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 1, 1, "prependSearchPath", "search path to prepend", call)) return false;
    bool error = false;
    sstring path = call.engine->ValueToString(call.args[0], nullptr, &error);
    if (error) return false;
    call.args.rval().setBoolean(call.workspace->prependSearchPath(path));
    return true;
}

// One body serves the three path lists. The enum value indexes the name table, so the names must
// stay in the order of SEARCH_PATH_TYPE; otherwise usage errors would name the wrong method.
template <RezWorkspace::SEARCH_PATH_TYPE Set>
bool ws_getSearchPaths(JSContext* cx, unsigned argc, JS::Value* vp) {
    static constexpr const char* names[] = {"getRuntimeSearchPaths", "getCmdLineSearchPaths",
                                            "getDefaultSearchPaths"};
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, names[Set], "", call)) return false;
    return SetEngineStringArray(cx, PathsOf(*call.workspace, Set), call.args.rval());
}

// Null answers both an argument that is not a whole number and an empty word, so a script cannot
// tell an empty command-line word from a missing one.
bool ws_getCmdLineArg(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 1, 1, "getCmdLineArg", "index of arg to return", call)) return false;
    call.args.rval().setNull();
    int index = 0;
    if (!IntegerOf(call.args[0], index)) return true;
    sstring arg = call.workspace->getCmdLineArg(index);
    if (arg.getLength() == 0) return true;
    return ReturnString(cx, arg, call.args.rval());
}

bool ws_getCmdLineArgs(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "getCmdLineArgs", "", call)) return false;
    // Takes the list from GetArgs, because the plug-in operation named getCmdLineArgs delivers
    // nothing.
    return SetEngineStringArray(cx, call.workspace->GetArgs(), call.args.rval());
}

bool ws_numCmdLineArgs(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "numCmdLineArgs", "", call)) return false;
    call.args.rval().setInt32(call.workspace->numCmdLineArgs());
    return true;
}

bool ws_showCompsInPath(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "showCompsInPath", "", call)) return false;
    call.workspace->showCompsInPath();
    call.args.rval().setNull();
    return true;
}

bool ws_getCompName(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 1, 1, "getCompName", "component object to get the name of", call)) return false;
    call.args.rval().setNull();
    // Only objects belong to components; anything else has no component name.
    if (!call.args[0].isObject()) return true;
    RezScriptObject* wrapper =
        RezScriptObject::GetRezScriptObject(call.engine, &call.args[0].toObject(), false, false);
    // Every script object is expected to yield a wrapper, whether or not it comes from a
    // component, so null here is a host failure and not an answer for the script.
    if (wrapper == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    return ReturnString(cx, wrapper->getCompName(), call.args.rval());
}

bool ws_dispatchEvents(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "dispatchEvents", "", call)) return false;
    // The false stands in the result slot only while the events are dispatched; the returned
    // integer then replaces it.
    call.args.rval().setBoolean(false);
    call.args.rval().setInt32(call.workspace->dispatchEvents());
    return true;
}

// Null means that there was no event. An event with empty text still comes back as an empty
// string, unlike the empty word in getCmdLineArg.
bool ws_getNextEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "getNextEvent", "", call)) return false;
    call.args.rval().setNull();
    sstring event;
    if (!call.workspace->getNextEvent(event)) return true;
    return ReturnString(cx, event, call.args.rval());
}

bool ws_cancelNextEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "cancelNextEvent", "", call)) return false;
    call.args.rval().setBoolean(call.workspace->cancelNextEvent());
    return true;
}

// The number is passed on unchanged, so a script must be ready for a negative answer: the
// application reports an empty queue as -1.
bool ws_dispatchNextEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "dispatchNextEvent", "", call)) return false;
    call.args.rval().setInt32(call.workspace->dispatchNextEvent());
    return true;
}

bool ws_dispatchOneEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "dispatchOneEvent", "", call)) return false;
    call.args.rval().setInt32(call.workspace->dispatchOneEvent());
    return true;
}

// The workspace operation reports nothing back, so true says only that the call was accepted, not
// that the event has been handled.
bool ws_postNullEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "postNullEvent", "", call)) return false;
    call.workspace->postNullEvent();
    call.args.rval().setBoolean(true);
    return true;
}

bool ws_postQuitEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 1, "postQuitEvent", "optional quit code", call)) return false;
    call.workspace->postQuitEvent(OptionalCode(call.args));
    call.args.rval().setBoolean(true);
    return true;
}

bool ws_exit(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 1, "exit", "optional exit code", call)) return false;
    call.workspace->exit(OptionalCode(call.args));
    return false;  // not reached: exit ends the process
}

// The kinds named in the usage text are not enforced: any single value is wrapped for the engine
// and passed on.
bool ws_setLastError(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 1, 1, "setLastError", "error code (can be a number, string, or object)", call))
        return false;
    RezScriptValue value(call.engine, call.args[0]);
    call.workspace->setLastError(value);
    call.args.rval().setBoolean(true);
    return true;
}

bool ws_getLastError(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "getLastError", "", call)) return false;
    RezScriptValue value(call.engine);
    call.workspace->getLastError(value);
    // An undefined value is turned into null, so a script can compare with null to learn that no
    // error is set.
    if (value.IsUndefined()) {
        call.args.rval().setNull();
        return true;
    }
    return value.GetAsJsval(cx, call.args.rval());
}

bool ws_getRezPath(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "getRezPath", "", call)) return false;
    return ReturnString(cx, call.workspace->getRezPath(), call.args.rval());
}

bool ws_gc(JSContext* cx, unsigned argc, JS::Value* vp) {
    Call call;
    if (!Begin(cx, argc, vp, 0, 0, "gc", "", call)) return false;
    call.workspace->gc();
    call.args.rval().setBoolean(true);
    return true;
}

// The nine properties: reads are answered here, writes are accepted and change
// nothing.
template <int Id>
bool ws_getProperty(JSContext* /*cx*/, unsigned argc, JS::Value* vp) {
    // Id is fixed for each table entry at compile time. There is no count check, and the null set
    // first remains the answer for a foreign this-object, so reading a property through another
    // object does not raise an error here.
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    JSObject* self = args.thisv().isObject() ? &args.thisv().toObject() : nullptr;
    RezWorkspace* workspace = RezWorkspace::FromScriptObject(self);
    if (workspace == nullptr) return true;
    // With nOSType 2, Id 2 gives true and 1, 3, 4 and 5 give false; Id 6 is true for every system
    // except 1.
    if (Id >= 1 && Id <= 5) args.rval().setBoolean(nOSType == Id);
    else if (Id == 6) args.rval().setBoolean(nOSType != 1);
    else if (Id == 7 || Id == 8) args.rval().setBoolean(false);
    else if (Id == 9) {
        // Without an application component the null from above stays.
        JSObject* app = workspace->GetApp()->GetAppCompObject();
        if (app != nullptr) args.rval().setObject(*app);
    }
    return true;
}

// An accessor without a setter would make an assignment throw in strict mode; this empty setter
// lets such scripts go on.
bool ws_ignoreWrite(JSContext*, unsigned argc, JS::Value* vp) {
    JS::CallArgsFromVp(argc, vp).rval().setUndefined();
    return true;
}

// The zeros give each function a script-visible length of 0 and no flags, so the methods do not
// show up in for-in loops. The real argument limits are those passed to Begin. The end marker is
// required, since the engine reads the table until it meets it.
const JSFunctionSpec kWorkspaceMethods[] = {
    JS_FN("addSearchPath", ws_addSearchPath, 0, 0),
    JS_FN("prependSearchPath", ws_prependSearchPath, 0, 0),
    JS_FN("getRuntimeSearchPaths", ws_getSearchPaths<RezWorkspace::SEARCH_PATH_RUNTIME>, 0, 0),
    JS_FN("getCmdLineSearchPaths", ws_getSearchPaths<RezWorkspace::SEARCH_PATH_CMDLINE>, 0, 0),
    JS_FN("getDefaultSearchPaths", ws_getSearchPaths<RezWorkspace::SEARCH_PATH_DEFAULT>, 0, 0),
    JS_FN("getCmdLineArg", ws_getCmdLineArg, 0, 0),
    JS_FN("getCmdLineArgs", ws_getCmdLineArgs, 0, 0),
    JS_FN("numCmdLineArgs", ws_numCmdLineArgs, 0, 0),
    JS_FN("showCompsInPath", ws_showCompsInPath, 0, 0),
    JS_FN("getCompName", ws_getCompName, 0, 0),
    JS_FN("dispatchEvents", ws_dispatchEvents, 0, 0),
    JS_FN("getNextEvent", ws_getNextEvent, 0, 0),
    JS_FN("cancelNextEvent", ws_cancelNextEvent, 0, 0),
    JS_FN("dispatchNextEvent", ws_dispatchNextEvent, 0, 0),
    JS_FN("dispatchOneEvent", ws_dispatchOneEvent, 0, 0),
    JS_FN("postNullEvent", ws_postNullEvent, 0, 0),
    JS_FN("postQuitEvent", ws_postQuitEvent, 0, 0),
    JS_FN("exit", ws_exit, 0, 0),
    JS_FN("setLastError", ws_setLastError, 0, 0),
    JS_FN("getLastError", ws_getLastError, 0, 0),
    JS_FN("getRezPath", ws_getRezPath, 0, 0),
    JS_FN("gc", ws_gc, 0, 0),
    JS_FS_END,
};

// The template numbers are the nOSType values and not positions in this table: isHPUX uses 5 and
// isHemlar 4, although isHPUX is listed first. Unlike the methods, these entries are enumerable.
const JSPropertySpec kWorkspaceProps[] = {
    JS_PSGS("isWindows", ws_getProperty<1>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("isLinux", ws_getProperty<2>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("isSolaris", ws_getProperty<3>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("isHPUX", ws_getProperty<5>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("isHemlar", ws_getProperty<4>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("isUnix", ws_getProperty<6>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("isPPC", ws_getProperty<7>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("isZerbin", ws_getProperty<8>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PSGS("app", ws_getProperty<9>, ws_ignoreWrite, JSPROP_ENUMERATE),
    JS_PS_END,
};
}  // namespace

// The three tables are static constants, so the returned pointers stay valid for the life of the
// process and must not be freed.
const JSClass* GetWorkspaceClass() { return &kWorkspaceClass; }
const JSFunctionSpec* GetWorkspaceMethods() { return kWorkspaceMethods; }
const JSPropertySpec* GetWorkspaceProps() { return kWorkspaceProps; }
