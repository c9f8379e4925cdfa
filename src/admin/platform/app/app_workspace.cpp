/*
 * Gives scripts a CurrentWorkspace object that drives the application's event loop, and keeps the
 * three path sets used to find component files. Create builds the script object, hangs it on the
 * engine's global and fills the sets from the application's paths. Each native goes through
 * WithApp, which finds the RezApp again from the calling context, so the script object holds no
 * pointer to it. C++ code reaches the workspace through Of and looks names up with
 * GetCompFilename.
 */
#include "admin/platform/app/app_workspace.h"

#include "admin/platform/app/rez_app.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/base/rez_paths.h"

#include <js/Conversions.h>
#include <js/PropertyAndElement.h>

namespace {

// Null means either that the context has no engine or that the engine's application is not a
// RezApp; WithApp turns both into the same script error.
RezApp* AppOf(JSContext* context) {
    RezScriptEngine* engine = RezScriptEngine::FindEngine(context);
    return engine != nullptr ? dynamic_cast<RezApp*>(engine->GetApp()) : nullptr;
}

// An absent argument counts as 0, so exit() and exit(0) pass the same code. Otherwise ECMAScript's
// ToInt32 applies: 3.7 gives 3 and 4294967297 wraps to 1. The conversion may run script, such as a
// valueOf, and fail; the native must then return false as well.
bool IntArgument(JSContext* context, const JS::CallArgs& args, int& value) {
    value = 0;
    if (args.length() == 0) return true;
    return JS::ToInt32(context, args[0], &value);
}

// The body runs only with a non-null app, and its result becomes the native's own.
template <typename Body>
bool WithApp(JSContext* context, unsigned argc, JS::Value* vp, Body&& body) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    RezApp* app = AppOf(context);
    if (app == nullptr) {
        JS_ReportErrorASCII(context, "no application for this workspace");
        return false;
    }
    return body(app, args);
}

bool DispatchEvents(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [](RezApp* app, JS::CallArgs& args) {
        args.rval().setInt32(app->DispatchEvents(RezApp::DISPATCH_UNTIL_QUIT));
        return true;
    });
}
bool DispatchNextEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [](RezApp* app, JS::CallArgs& args) {
        args.rval().setInt32(app->DispatchNextEvent());
        return true;
    });
}
bool DispatchOneEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [](RezApp* app, JS::CallArgs& args) {
        args.rval().setInt32(app->DispatchOneEvent());
        return true;
    });
}
bool GetNextEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [cx](RezApp* app, JS::CallArgs& args) {
        sstring text;
        if (!app->GetNextEvent(text)) {
            // Null tells the script that nothing was fetched; an empty string could also be an
            // event's text.
            args.rval().setNull();
            return true;
        }
        RezScriptEngine* engine = app->GetEngine();
        args.rval().setString(engine->NewString(text));
        (void)cx;
        return true;
    });
}
bool CancelNextEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [](RezApp* app, JS::CallArgs& args) {
        args.rval().setBoolean(app->CancelNextEvent());
        return true;
    });
}
bool PostNullEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [](RezApp* app, JS::CallArgs& args) {
        args.rval().setBoolean(app->PostNullEvent());
        return true;
    });
}
bool PostQuitEvent(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [cx](RezApp* app, JS::CallArgs& args) {
        int code = 0;
        if (!IntArgument(cx, args, code)) return false;
        args.rval().setBoolean(app->PostQuitEvent(code));
        return true;
    });
}
bool Exit(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [cx](RezApp* app, JS::CallArgs& args) {
        int code = 0;
        if (!IntArgument(cx, args, code)) return false;
        app->Exit(code);
        return true;
    });
}

// As the full workspace's gc: a full collection, then what it freed is finalised.
bool Gc(JSContext* cx, unsigned argc, JS::Value* vp) {
    return WithApp(cx, argc, vp, [](RezApp* app, JS::CallArgs& args) {
        app->GetEngine()->GC();
        args.rval().setUndefined();
        return true;
    });
}

// The numbers set each function's script-visible length, not a limit. JS_FS_END must stay last,
// because JS_DefineFunctions reads up to it.
const JSFunctionSpec kWorkspaceFunctions[] = {
    JS_FN("dispatchEvents", DispatchEvents, 0, 0),   JS_FN("dispatchNextEvent", DispatchNextEvent, 0, 0),
    JS_FN("dispatchOneEvent", DispatchOneEvent, 0, 0), JS_FN("getNextEvent", GetNextEvent, 0, 0),
    JS_FN("cancelNextEvent", CancelNextEvent, 0, 0), JS_FN("postNullEvent", PostNullEvent, 0, 0),
    JS_FN("postQuitEvent", PostQuitEvent, 1, 0),     JS_FN("exit", Exit, 1, 0),
    JS_FN("gc", Gc, 0, 0),                           JS_FS_END,
};

}  // namespace

std::unique_ptr<AppWorkspace> AppWorkspace::Create(RezApp* app, RezScriptEngine& engine) {
    std::unique_ptr<AppWorkspace> workspace(new AppWorkspace(app));
    // The realm must be entered before the first object is made. Both objects are rooted, since
    // defining functions and properties can trigger a collection.
    EngineRealm realm(&engine);
    JSContext* context = realm.context();
    JS::RootedObject global(context, engine.GetGlobal());
    JS::RootedObject object(context, JS_NewPlainObject(context));
    if (object == nullptr || !JS_DefineFunctions(context, object, kWorkspaceFunctions) ||
        !JS_DefineProperty(context, global, "CurrentWorkspace", object, 0)) {
        // Failure is told by the null result alone, so no exception may stay pending on the
        // context.
        JS_ClearPendingException(context);
        return nullptr;
    }
    workspace->object_ = object;
    static const char* const names[3] = {"Workspace runtime paths", "Workspace command line paths",
                                         "Workspace default paths"};
    // The order follows SEARCH_PATH_TYPE, as in names. An empty directory is skipped below, and
    // that set keeps the current directory it already had.
    const sstring dirs[3] = {app->GetPath(), app->GetPath(), GetRezPath()};
    for (int set = 0; set < 3; ++set) {
        workspace->sets_[set].SetApp(app);
        workspace->sets_[set].SetName(sstring(names[set]));
        if (dirs[set].getLength() != 0) workspace->sets_[set].SetCurDir(dirs[set]);
    }
    for (const sstring& path : app->GetPaths()) (void)workspace->sets_[COMMAND_LINE_PATHS].AddSearchPath(path);
    (void)workspace->sets_[DEFAULT_PATHS].AddSearchPath(GetCurrentDir());
    // Relative to the host program's directory, so only once that is known.
    if (GetRezPath().getLength() != 0) (void)workspace->sets_[DEFAULT_PATHS].AddSearchPath(sstring("..\\runtime"));
    return workspace;
}

bool AppWorkspace::GetCompFilename(const sstring& name, sstring& file) {
    // The first match wins, so a name present in both the runtime and the default set resolves
    // through the runtime set.
    for (RezCompLocCache& set : sets_)
        if (set.GetCompFilename(name, file)) return true;
    return false;
}

AppWorkspace* AppWorkspace::Of(RezScriptEngine* engine) {
    return engine != nullptr ? dynamic_cast<AppWorkspace*>(engine->GetWorkspace()) : nullptr;
}
