// The entry points of webserver.so and the script class WebServer.
#include <strings.h>

#include "admin/components/frame/method_guard.h"
#include "admin/web/thread_pool.h"
#include "admin/web/web_server.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_loadfile.h"
#include "admin/components/frame/plugin_entry.h"

namespace {

// Null until onCreate has stored a core and again once onDestroy has cleared it. Every method
// below checks for that and then leaves its neutral result.
WebCore* CoreOf(ScriptPrivate* side) { return side != nullptr ? static_cast<WebCore*>(side->GetPrivateData()) : nullptr; }

// Every caller in this file checks IsString first, so no other type is converted here.
std::string Text(ScriptValue* value) { return ToRequestText(value->GetAsString(nullptr, nullptr)); }

// The script object's private data owns the core from here until webServer_onDestroy deletes it.
// On the early return the result is left as it came in, and CoreOf finds no core stored by this
// call.
void webServer_onCreate(LibManager&, ScriptPrivate* side, ScriptObject* self, ScriptArgs&, ScriptValue& result) {
    if (side == nullptr || self == nullptr || pWEB == nullptr) return;
    side->SetPrivateData(new WebCore(side, self));
    result.SetAsBool(true);
}

void webServer_onDestroy(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue&) {
    WebCore* core = CoreOf(side);
    if (core == nullptr) return;
    // Cleared before the delete, so a method that reaches this object while the core is being torn
    // down gets null from CoreOf and not a half-destroyed core.
    side->SetPrivateData(nullptr);
    delete core;
}

void webServer_enableSSL(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    // False is set first, so a missing core, a wrong argument count such as two, or a non-string
    // argument all report failure without a branch of their own.
    result.SetAsBool(false);
    WebCore* core = CoreOf(side);
    if (core == nullptr) return;
    if (args.size() == 0) {
        result.SetAsBool(core->EnableSSL("", "", ""));
    } else if (args.size() == 3 && args[0]->IsString() && args[1]->IsString() && args[2]->IsString()) {
        result.SetAsBool(core->EnableSSL(Text(args[0]), Text(args[1]), Text(args[2])));
    }
}

// The port of a listening method: the default without arguments, else one
// integer; std::nullopt for any other shape.
bool PortArgument(ScriptArgs& args, int default_port, int& port) {
    // A false return leaves the port untouched. The number's range is not checked here; it goes on
    // to the core as the script gave it.
    if (args.size() == 0) {
        port = default_port;
        return true;
    }
    if (args.size() == 1 && args[0]->IsInt()) {
        port = args[0]->GetAsInt(nullptr);
        return true;
    }
    return false;
}

// The kind and its default port are template arguments, so each instance keeps the plain method
// signature that the table in webServer_onConfigure needs. For example, startListening() reaches
// the core as (0, 80) and startListeningSSL(8443) as (1, 8443).
template <int Ssl, int DefaultPort>
void StartListeningMethod(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(false);
    int port = 0;
    WebCore* core = CoreOf(side);
    if (core != nullptr && PortArgument(args, DefaultPort, port)) result.SetAsBool(core->StartListening(Ssl, port));
}

template <int Ssl>
void StopListeningMethod(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    int port = 0;
    WebCore* core = CoreOf(side);
    // Without arguments the port passed on is 0, the same value Shutdown uses for both kinds. An
    // argument of the wrong shape stops nothing.
    if (core != nullptr && PortArgument(args, 0, port)) core->StopListening(Ssl, port);
}

// One argument, or a null second one, removes; an object as second argument adds. Adding does not
// replace: two calls with the same pattern leave two entries, and both run on a matching name.
// Removal compares the pattern's text, not what it matches, and drops every entry with that text.
void webServer_onLoad(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    WebCore* core = CoreOf(side);
    if (core == nullptr) return;
    if (args.size() == 1) return core->Filters().Remove(args[0]->GetAsString(nullptr, nullptr));
    if (args.size() != 2 || !args[0]->IsString()) return;
    const sstring pattern = args[0]->GetAsString(nullptr, nullptr);
    if (args[1]->IsNull()) return core->Filters().Remove(pattern);
    if (!args[1]->IsObject()) return;
    ScriptObject* object = args[1]->GetAsObject(nullptr);
    if (object == nullptr) return;
    // The class name decides how the entry works, ignoring case. A message catalogue is kept as an
    // object and asked for its strings; any other object is kept as a script value and called as a
    // filter function.
    if (strcasecmp(ToRequestText(object->getCompName()).c_str(), "Messages") == 0)
        core->Filters().Add(pattern, object);
    else
        core->Filters().Add(pattern, args[1]);
}

std::string MapTarget(ScriptObject* self, const std::string& target) {
    if (target.find("event://") != std::string::npos || pWEB->loadFileService == nullptr) return target;
    // Settled here, on the script thread, against the object's current
    // directory: pool threads then read plain paths and never the object.
    sstring path = FromUtf16(web::Utf8ToUtf16(target));
    // A target that cannot be canonicalized is used as the script wrote it; the caller is not
    // told.
    if (!pWEB->loadFileService->Canonicalize(self, path)) return target;
    return ToRequestText(path);
}

// The three mapping methods differ only in Type, and removal does not look at it: map("/a"),
// mapRecursive("/a") and mapBin("/a", null) all make the same Unmap call. A second argument that
// is neither null nor a string changes nothing.
template <web::URLMAPTYPE Type>
void MapMethod(LibManager&, ScriptPrivate* side, ScriptObject* self, ScriptArgs& args, ScriptValue&) {
    WebCore* core = CoreOf(side);
    if (core == nullptr || args.size() < 1 || args.size() > 2 || !args[0]->IsString()) return;
    if (args.size() == 1 || args[1]->IsNull()) return core->Unmap(Text(args[0]));
    if (args[1]->IsString()) core->Map(Text(args[0]), MapTarget(self, Text(args[1])), Type);
}

void webServer_mapRoot(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    WebCore* core = CoreOf(side);
    if (core != nullptr && args.size() == 1 && args[0]->IsString()) core->SetRootUrl(Text(args[0]));
}

void webServer_enableSessions(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    WebCore* core = CoreOf(side);
    if (core == nullptr) return;
    // Without arguments the pattern is one that matches any text.
    if (args.size() == 0) core->EnableSessions(".*");
    if (args.size() == 1 && args[0]->IsString()) core->EnableSessions(Text(args[0]));
}

// Raw text: no filter and no session rewriting, for loadFile and loadURL alike.
void webServer_loadFile(LibManager&, ScriptPrivate* side, ScriptObject* self, ScriptArgs& args, ScriptValue& result) {
    // Null means that nothing was loaded. A file that loads as empty text gives an empty string
    // instead, so scripts can tell the two apart.
    result.SetAsNull();
    WebCore* core = CoreOf(side);
    std::u16string text;
    if (core != nullptr && args.size() == 1 && args[0]->IsString() &&
        core->Cache().LoadFile(MapTarget(self, Text(args[0])), text))
        result.SetAsString(FromUtf16(text));
}

void webServer_loadURL(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue& result) {
    result.SetAsNull();
    WebCore* core = CoreOf(side);
    std::u16string text;
    // Unlike loadFile, the argument is not passed through MapTarget, since it is a URL and not a
    // path to settle against the object's directory.
    if (core != nullptr && args.size() == 1 && args[0]->IsString() && webServer_LoadUrl(core, Text(args[0]), text))
        result.SetAsString(FromUtf16(text));
}

// Methods that answer with a boolean are paired with this one, and those without a result with
// NeutralNone. loadFile and loadURL name neither and take the template's default.
void NeutralFalse(ScriptValue& result) { result.SetAsBool(false); }
void NeutralNone(ScriptValue&) {}

bool webServer_onConfigure(ScriptClass& scriptClass) {
    scriptClass.SetConstructor(&GuardedMethod<webServer_onCreate, NeutralFalse>);
    scriptClass.SetDestructor(&GuardedMethod<webServer_onDestroy, NeutralNone>);
    const struct {
        const char* name;
        ScriptMethodFunc function;
    } kMethods[] = {
        {"enableSSL", &GuardedMethod<webServer_enableSSL, NeutralFalse>},
        {"startListeningSSL", &GuardedMethod<StartListeningMethod<1, 443>, NeutralFalse>},
        {"stopListeningSSL", &GuardedMethod<StopListeningMethod<1>, NeutralNone>},
        {"startListening", &GuardedMethod<StartListeningMethod<0, 80>, NeutralFalse>},
        {"stopListening", &GuardedMethod<StopListeningMethod<0>, NeutralNone>},
        {"onLoad", &GuardedMethod<webServer_onLoad, NeutralNone>},
        {"map", &GuardedMethod<MapMethod<web::kMapPlain>, NeutralNone>},
        {"mapRecursive", &GuardedMethod<MapMethod<web::kMapRecursive>, NeutralNone>},
        {"mapRoot", &GuardedMethod<webServer_mapRoot, NeutralNone>},
        {"mapBin", &GuardedMethod<MapMethod<web::kMapProgram>, NeutralNone>},
        {"enableSessions", &GuardedMethod<webServer_enableSessions, NeutralNone>},
        {"loadFile", &GuardedMethod<webServer_loadFile>},
        {"loadURL", &GuardedMethod<webServer_loadURL>},
    };
    for (const auto& method : kMethods) scriptClass.AddMethod(sstring(method.name), method.function);
    return true;
}

// The closing null marks the end of the list, as the array is handed out without a count.
char* kNames[] = {const_cast<char*>("WebServer"), nullptr};

}  // namespace

// A repeated call succeeds without doing anything. pWEB is assigned only after the constructor has
// returned, so after an exception it is still null and a later call tries again.
extern "C" __attribute__((visibility("default"))) bool Init(LibManager& libs) {
    if (pWEB != nullptr) return true;
    try {
        (void)ComponentFrame_InitFull();
        ThreadPool_Init();
        pWEB = new webComponent(libs);
        return true;
    } catch (...) {
        return false;
    }
}

extern "C" __attribute__((visibility("default"))) bool Shutdown(LibManager&) {
    if (pWEB == nullptr) return true;
    try {
        // Ports close before anything they serve goes away.
        std::vector<WebCore*> cores;
        {
            // The list is copied so that the lock is not held while ports close; StopListening
            // then runs without coresLock.
            std::lock_guard<std::mutex> guard(pWEB->coresLock);
            cores = pWEB->cores;
        }
        for (WebCore* core : cores) {
            core->StopListening(1, 0);
            core->StopListening(0, 0);
        }
        delete pWEB;
    } catch (...) {
        // the component goes regardless
    }
    // Reached after an exception too. Without it a later Init would take the old pointer for a
    // live component and return at once.
    pWEB = nullptr;
    // The reverse of Init: the pool is ended and quiesced before the frame it was started on is
    // shut down.
    ThreadPool_Exit();
    ThreadPool_Quiesce();
    ComponentFrame_ShutdownFull();
    return true;
}

extern "C" __attribute__((visibility("default"))) char** GetCompNames(LibManager&) { return kNames; }

// The name is compared without regard to case, and any other class name gives false. Exceptions
// are turned into false here, so none crosses the C entry point.
extern "C" __attribute__((visibility("default"))) bool ConfigCompClass(LibManager&, const char* name,
                                                                       ScriptClass* scriptClass) {
    try {
        return name != nullptr && scriptClass != nullptr && strcasecmp(name, "WebServer") == 0 &&
               webServer_onConfigure(*scriptClass);
    } catch (...) {
        return false;
    }
}
