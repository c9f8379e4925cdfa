/*
 * Lets scripts question a VFS through the native methods of the class "VFS". A method sets a
 * default result, has BeginCall check the single string argument and find the RezVFS behind the
 * this-object, then asks that RezVFS and turns the answer into a script value. The tables at the
 * end share the common methods between global and local objects. A false return makes the script
 * call fail, while an answer of nothing found is an ordinary result with a true return.
 */
#include "admin/platform/vfs/vfs_script_object.h"

#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/vfs/rez_vfs.h"

#include <js/Array.h>
#include <js/PropertyAndElement.h>

#include <vector>

namespace {
// The one reserved slot is for the RezVFS pointer. The class has no finalize hook, so collecting
// an object does not delete its RezVFS.
const JSClass kVfsClass = {"VFS", JSCLASS_HAS_RESERVED_SLOTS(1), nullptr, nullptr, nullptr, nullptr};

// One call of a VFS method: its checked argument and its VFS.
struct VfsCall {
    RezVFS* vfs = nullptr;
    RezScriptEngine* engine = nullptr;
    sstring path;
};

// False when the call must fail: a usage error (logged, no exception, so the
// running script is abandoned) or a this-object that is no VFS object (a script
// exception; the function may have been copied to another object).
bool BeginCall(JSContext* context, const JS::CallArgs& args, const char* method, const char* usage, VfsCall& call) {
    if (context == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    ScriptProcess::StressCollect();
    // Exactly one string is accepted: a number is refused rather than converted, and so is a
    // second argument.
    if (args.length() != 1 || !args[0].isString()) return MethodUsageError(sstring(method), sstring(usage));
    call.engine = RezScriptEngine::FindEngine(context);
    if (call.engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    // This bare pointer is used only to find the VFS. The conversion of the argument comes later,
    // so nothing depends on the object staying where it is.
    JSObject* self = args.thisv().isObject() ? &args.thisv().toObject() : nullptr;
    call.vfs = RezVFS::FromScriptObject(self);
    if (call.vfs == nullptr) {
        JS_ReportErrorASCII(context, "%s: called on an object that is not a VFS object", method);
        return false;
    }
    bool error = false;
    call.path = call.engine->ValueToString(args[0], nullptr, &error);
    // The conversion failed, so call.path must not be used; the caller ends the script call as
    // well.
    if (error) return false;
    return true;
}

// Shared body of the three yes-or-no methods: they differ only in the name used in messages and in
// the operation, which runs only after BeginCall has filled the call.
template <typename Operation>
bool BooleanMethod(JSContext* context, unsigned argc, JS::Value* vp, const char* method, Operation operation) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // The result shares its stack slot with the callee, so args.callee() cannot be asked for after
    // this line; the this-object and the arguments are unaffected.
    args.rval().setBoolean(false);
    VfsCall call;
    if (!BeginCall(context, args, method, "file or dir name", call)) return false;
    args.rval().setBoolean(operation(call.vfs, call.path));
    return true;
}

bool method_entryExists(JSContext* context, unsigned argc, JS::Value* vp) {
    return BooleanMethod(context, argc, vp, "entryExists",
                         [](RezVFS* vfs, const sstring& path) { return vfs->entryExists(path); });
}

bool method_entryIsDir(JSContext* context, unsigned argc, JS::Value* vp) {
    return BooleanMethod(context, argc, vp, "entryIsDir",
                         [](RezVFS* vfs, const sstring& path) { return vfs->entryIsDir(path); });
}

bool method_entryIsFile(JSContext* context, unsigned argc, JS::Value* vp) {
    return BooleanMethod(context, argc, vp, "entryIsFile",
                         [](RezVFS* vfs, const sstring& path) { return vfs->entryIsFile(path); });
}

bool method_getDirEntries(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    // Null is what the script gets for an empty path and for a directory with no entries; an empty
    // array is never returned for these.
    args.rval().setNull();
    VfsCall call;
    if (!BeginCall(context, args, "getDirEntries", "dir name", call)) return false;
    if (call.path.getLength() == 0) return true;
    int count = 0;
    call.vfs->getNumEntries(call.path, count);
    if (count <= 0) return true;
    // getDirEntries writes into a bare array without being told its size, so the vector must have
    // the count just given for the same path.
    std::vector<sstring> names(static_cast<std::size_t>(count));
    call.vfs->getDirEntries(call.path, names.data());
    return SetEngineStringArray(context, names, args.rval());
}

bool method_getNumEntries(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    VfsCall call;
    if (!BeginCall(context, args, "getNumEntries", "dir name", call)) return false;
    int count = 0;
    call.vfs->getNumEntries(call.path, count);
    // Unlike getDirEntries, a directory with no entries gives a number, 0, and not null.
    args.rval().setInt32(count);
    return true;
}

bool method_convertToGlobalPath(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    VfsCall call;
    if (!BeginCall(context, args, "convertToGlobalPath", "local path", call)) return false;
    // A script can copy this function from a local VFS object to the global one. BeginCall accepts
    // both kinds, so the kind is tested here.
    auto* local = dynamic_cast<RezLocalVFS*>(call.vfs);
    if (local == nullptr) {
        JS_ReportErrorASCII(context, "convertToGlobalPath: called on an object that is not a local VFS object");
        return false;
    }
    JSString* text = NewEngineString(context, ToUtf16(local->convertToGlobalPath(call.path)));
    // A string that cannot be made ends the process rather than the script call.
    if (text == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    args.rval().setString(text);
    return true;
}

bool method_getCompInfo(JSContext* context, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    VfsCall call;
    if (!BeginCall(context, args, "getCompInfo", "component path in vfs", call)) return false;
    // The same test in the other direction: a local VFS object passes BeginCall but has no
    // getCompInfo.
    auto* global = dynamic_cast<RezGlobalVFS*>(call.vfs);
    if (global == nullptr) {
        JS_ReportErrorASCII(context, "getCompInfo: called on an object that is not the global VFS object");
        return false;
    }
    sstring class_name;
    sstring file_name;
    // The root is not asked for, hence the null pointer. An unknown path is no error: the script
    // gets the null set above.
    if (!global->getCompInfo(call.path, class_name, file_name, nullptr)) return true;
    // The order is fixed for scripts: index 0 is the class name, index 1 the file name.
    return SetEngineStringArray(context, {class_name, file_name}, args.rval());
}

// The 0 after each function is only the length that scripts see; BeginCall still demands one
// argument. JS_FS_END must stay last, as the engine reads up to it.
const JSFunctionSpec kGlobalVfsMethods[] = {
    JS_FN("entryExists", method_entryExists, 0, 0),
    JS_FN("entryIsDir", method_entryIsDir, 0, 0),
    JS_FN("entryIsFile", method_entryIsFile, 0, 0),
    JS_FN("getDirEntries", method_getDirEntries, 0, 0),
    JS_FN("getNumEntries", method_getNumEntries, 0, 0),
    JS_FN("getCompInfo", method_getCompInfo, 0, 0),
    JS_FS_END,
};

const JSFunctionSpec kLocalVfsMethods[] = {
    JS_FN("entryExists", method_entryExists, 0, 0),
    JS_FN("entryIsDir", method_entryIsDir, 0, 0),
    JS_FN("entryIsFile", method_entryIsFile, 0, 0),
    JS_FN("getDirEntries", method_getDirEntries, 0, 0),
    JS_FN("getNumEntries", method_getNumEntries, 0, 0),
    JS_FN("convertToGlobalPath", method_convertToGlobalPath, 0, 0),
    JS_FS_END,
};
}  // namespace

// The class and both tables have static storage, so these pointers stay valid as long as the
// process runs.
const JSClass* GetVfsClass() { return &kVfsClass; }
const JSFunctionSpec* GetGlobalVfsMethods() { return kGlobalVfsMethods; }
const JSFunctionSpec* GetLocalVfsMethods() { return kLocalVfsMethods; }
