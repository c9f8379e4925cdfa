/*
 * Runs components written in script, taken from a package or from plain text. Both constructors
 * gather the code, file names and manifest and enter the component in a process-wide list.
 * AddToApp then runs the code in the private object and afterwards looks up the property functions
 * named by the manifest. The Call methods pass property events to those functions and follow the
 * engine's convention that false means a pending exception. DestroyingEngine drops the script
 * objects, while the package stays loaded until the destructor.
 */
#include "admin/platform/app/rez_script_comp.h"

#include "admin/platform/app/default_functions.h"
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/app/rez_loader.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/text_bridge.h"

#include <js/CallAndConstruct.h>
#include <js/Conversions.h>
#include "admin/platform/package/radiz.h"
#include "admin/platform/hostlog/rez_log.h"
#include "runtime/core/deru_error.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {
// Allocated once and never deleted, so destructors that run at process exit can still use it.
// Components enter it at the end of construction, before AddToApp.
std::vector<RezScriptComp*>& LoadedScriptComps() {
    static auto* comps = new std::vector<RezScriptComp*>();
    return *comps;
}

// The files a component made from text lists in the virtual file system; it
// serves no data for them.
const std::vector<sstring>& FakeFiles() {
    static const auto* files = new std::vector<sstring>{
        sstring("\\fake/bmps/a.bmp"), sstring("/fake/bmps/b.bmp"), sstring("/fake/docs/readme.txt"),
        sstring("/fake/docs/manual.doc"), sstring("/fake/index.html")};
    return *files;
}
}  // namespace

// Reads everything needed from the package up front, but keeps the package open, because
// GetVfsFileData fetches file contents from it later.
RezScriptComp::RezScriptComp(RezApp* app, const sstring& componentName, const sstring& file,
                             const sstring& className)
    : RezComp(app, componentName, file, className) {
    LogStep(LogScriptComp, " Beginning of RezScriptComp::RezScriptComp");
    // Nothing has been acquired yet when this throws, so there is nothing to unload.
    if (!RezLoader_LoadRadiz(file, package_) || package_ == nullptr)
        throw deruError(0, sstring("Failed to load comp ") + componentName + " from file " + file);
    LogStep(LogScriptComp, " AFTER !RezLoader_LoadRadiz(strRadizFile, pRadiz)");
    try {
        VFS_FileInfo info;
        VFS_ContentType code = package_->GetCode(info);
        if (code != nullptr) {
            // The code is 8-bit text up to its first zero byte.
            std::size_t size = info.size > 0 ? static_cast<std::size_t>(info.size) : 0;
            // Ten bytes with the first zero at index 6 give a size of 6. Without a zero byte the
            // full size stands, and a size of zero or less was already turned into 0 above.
            if (const void* zero = std::memchr(code, 0, size))
                size = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - code);
            // The bytes are read as UTF-8 and copied into code_, which has to happen before
            // FreeCode gives the buffer back.
            code_ = ToSstring(FromUtf8(std::string(reinterpret_cast<const char*>(code), size)));
            package_->FreeCode(code);
        }
        LogStep(LogScriptComp, " AFTER     VFS_ContentType code = pRadiz->GetCode(info); ");
        std::unique_ptr<RadizNameList> names = package_->AllFileNames();
        if (names) vfs_files_ = *names;
        manifest_ = ParseComponentData(package_->ComponentData());
        LogStep(LogScriptComp, " AFTER     for (int ii = 0; ii < attrs.size(); ii++) ");
        first_line_ = ParseFirstLineNumber(package_->MetaData());
    } catch (const deruError&) {
        // The reader's own message (a checksum, size or unpacking failure) tells
        // the user what is wrong with the package: it goes on unchanged.
        (void)RezLoader_UnloadRadiz(package_);
        // The destructor does not run when a constructor throws, so the package is given back in
        // this handler.
        package_ = nullptr;
        throw;
    }
    // Reached only when the whole package was read, so a failed component never appears in the
    // list.
    LoadedScriptComps().push_back(this);
}

// The one name serves as both component and class name. No package is opened: package_ stays null,
// and GetVfsFileData answers null for every listed file.
RezScriptComp::RezScriptComp(RezApp* app, const sstring& name, const sstring& text, const std::vector<sstring>& names,
                             bool flag)
    : RezComp(app, name, sstring("no file"), name),
      code_(text),
      method_names_(names),
      code_in_files_(flag),
      vfs_files_(FakeFiles()) {
    manifest_.instanceMethods = names;
    LoadedScriptComps().push_back(this);
}

RezScriptComp::~RezScriptComp() {
    auto& comps = LoadedScriptComps();
    comps.erase(std::remove(comps.begin(), comps.end(), this), comps.end());
    if (package_ != nullptr) (void)RezLoader_UnloadRadiz(package_);
}

// Returns false when the default functions cannot be added or the code fails, and registers the
// component only after the code has run.
bool RezScriptComp::AddToApp() {
    RezScriptEngine* engine = GetEngine();
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    (void)CreatePrivateObject(sstring("PrivateObj for ScriptComp ") + GetDesc() + " from file " + file_name_);
    // Comes before the component's code, which may call these functions as it starts.
    if (!AddIDefaultFuncs(this, engine, private_object_.get(), true)) return false;
    // The component's files are listed, and its code sees its own package as "vfs",
    // before that code runs: applications read their pages and messages at start.
    app_->ListComp(this);
    // Error reports name the component and count lines from the package's first line number.
    const std::string origin = ToUtf8(ToUtf16(sstring("component ") + class_name_));
    bool ran;
    {
        EngineRealm realm(engine);
        JS::RootedObject scope(realm.context(), private_object_.get());
        // The clamp protects the unsigned conversion: a first line of -1 would otherwise become
        // 4294967295. The struct is given a pointer into origin, so origin has to outlive the run.
        const ScriptOrigin where{origin.c_str(), static_cast<unsigned>(std::max(first_line_, 0)), GetScriptOwnerId()};
        ran = engine->ExecuteScript(scope, code_, where, false);
    }
    // Code cut short because the application is exiting does not count as a failure. Any other
    // failed run takes the component off the list again.
    if (!ran && !app_->Exiting()) {
        app_->UnlistComp(this);
        return false;
    }
    // Has to follow the run, since the functions exist only once the code has defined them.
    ResolvePropertyFunctions();
    app_->RegisterComp(this);
    return true;
}

void RezScriptComp::ResolvePropertyFunctions() {
    RezScriptEngine* engine = GetEngine();
    EngineRealm realm(engine);
    JSContext* context = realm.context();
    JS::RootedObject scope(context, private_object_.get());
    const std::pair<const sstring*, HeapRoot<JSObject*>*> slots[] = {
        {&manifest_.addPropName, &add_function_},
        {&manifest_.getPropName, &get_function_},
        {&manifest_.setPropName, &set_function_},
        {&manifest_.delPropName, &delete_function_},
    };
    for (const auto& [name, slot] : slots) {
        // An empty name means that the manifest names no such function; the slot stays null, and
        // the matching Call method takes its fallback path.
        if (name->getLength() == 0 || scope == nullptr) continue;
        JS::RootedValue value(context);
        // Looked up as a property: the name from the package is never run as text.
        if (!engine->LookupProperty(scope, *name, &value)) {
            // One failed lookup must not leave an exception behind for the next lookup or for the
            // caller.
            JS_ClearPendingException(context);
            continue;
        }
        if (engine->ValueToFunction(value) == nullptr) continue;
        // toObject is valid here because the check above lets only functions through. The slot is
        // then rooted so that the collector keeps the function even if the script drops its own
        // reference.
        slot->set(&value.toObject());
        slot->Root("property function of a script component", engine);
    }
}

// Also clears the pointers, so that a later property event finds an empty slot instead of a
// function that is no longer kept alive.
void RezScriptComp::ReleasePropertyFunctions() {
    for (HeapRoot<JSObject*>* slot : {&add_function_, &get_function_, &set_function_, &delete_function_}) {
        slot->Unroot();
        slot->set(nullptr);
    }
}

namespace {
// Calls a property function of the component's code with the object as this.
bool CallPropertyFunction(JSContext* context, JSObject* function, JS::HandleObject object,
                          JS::HandleValueArray args, JS::MutableHandleValue result) {
    JS::RootedValue callee(context, JS::ObjectValue(*function));
    JS::RootedValue self(context, JS::ObjectValue(*object));
    return JS::Call(context, self, callee, args, result);
}

JSString* NameString(JSContext* context, const std::u16string& name) { return NewEngineString(context, name); }
}  // namespace

// Asks the script whether it claims a newly added property. Without a function, claimed stays
// false and the call succeeds.
bool RezScriptComp::CallAddPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                        bool onClassObject, bool& claimed) {
    claimed = false;
    if (add_function_.get() == nullptr) return true;
    JS::RootedValueArray<2> args(context);
    JSString* text = NameString(context, name);
    if (text == nullptr) return false;
    args[0].setString(text);
    args[1].setBoolean(onClassObject);
    JS::RootedValue answer(context);
    if (!CallPropertyFunction(context, add_function_.get(), object, args, &answer)) return false;
    // Any truthy answer claims the property: 1 or "yes" gives true, while 0, an empty string or a
    // function that returns nothing gives false.
    claimed = JS::ToBoolean(answer);
    return true;
}

bool RezScriptComp::CallGetPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                        bool onClassObject, JS::MutableHandleValue value, bool& called) {
    // Lets the caller tell "no function" from a function that returned undefined; when it is
    // false, value has not been touched.
    called = get_function_.get() != nullptr;
    if (!called) return true;
    JS::RootedValueArray<2> args(context);
    JSString* text = NameString(context, name);
    if (text == nullptr) return false;
    args[0].setString(text);
    args[1].setBoolean(onClassObject);
    return CallPropertyFunction(context, get_function_.get(), object, args, value);
}

bool RezScriptComp::CallSetPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                        JS::HandleValue value, bool onClassObject) {
    // Without a script function the base class handles the assignment.
    if (set_function_.get() == nullptr) return RezComp::CallSetPropFunction(context, object, name, value, onClassObject);
    JS::RootedValueArray<3> args(context);
    JSString* text = NameString(context, name);
    if (text == nullptr) return false;
    args[0].setString(text);
    args[1].set(value);
    args[2].setBoolean(onClassObject);
    // What the function returns has no effect; only an exception thrown by it makes the call fail.
    JS::RootedValue ignored(context);
    return CallPropertyFunction(context, set_function_.get(), object, args, &ignored);
}

bool RezScriptComp::CallDeletePropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                           bool onClassObject) {
    // Deletion works like assignment: the base class steps in when there is no function, and the
    // answer of the script is dropped.
    if (delete_function_.get() == nullptr) return RezComp::CallDeletePropFunction(context, object, name, onClassObject);
    JS::RootedValueArray<2> args(context);
    JSString* text = NameString(context, name);
    if (text == nullptr) return false;
    args[0].setString(text);
    args[1].setBoolean(onClassObject);
    JS::RootedValue ignored(context);
    return CallPropertyFunction(context, delete_function_.get(), object, args, &ignored);
}

// Script classes come from the workspace library; without it the include of a
// package component reports that it cannot be installed.
RezScriptObject* RezScriptComp::AddToObject(JSObject* parent) {
    const RezAppExtensions& extensions = RezApp_GetExtensions();
    return extensions.install_script_class != nullptr ? extensions.install_script_class(this, parent) : nullptr;
}

// Gives up the script objects the component holds: first the property functions, then the tracked
// objects, then the private object its code ran in.
void RezScriptComp::DestroyingEngine() {
    RezComp::DestroyingEngine();
    ReleasePropertyFunctions();
    ForgetObjects();
    private_object_.Unroot();
}

// Null means that there is no package or that the reader threw a deruError. In both cases size is
// left unchanged, so callers must test the pointer first.
const unsigned char* RezScriptComp::GetVfsFileData(const sstring& name, int& size) {
    if (package_ == nullptr) return nullptr;
    VFS_FileInfo info;
    try {
        const unsigned char* data = package_->FileContent(name, info);
        size = info.size;
        return data;
    } catch (const deruError&) {
        return nullptr;
    }
}

// Searches in construction order and also finds components that have not been added to their
// application yet.
RezScriptComp* RezScriptComp::FindComp(RezApp* app, const sstring& className) {
    for (RezScriptComp* comp : LoadedScriptComps())
        if (comp->GetApp() == app && comp->GetClassName() == className) return comp;
    return nullptr;
}

void RezScriptComp::GetLoadedComps(std::vector<RezScriptComp*>& list) { list = LoadedScriptComps(); }

bool RezScriptComp::IsValidScriptCompFilename(const sstring& name) {
    const char* text = name.c_str();
    // The extension may stand anywhere in the name and its case matters: "clock.radiz" and
    // "clock.radiz.old" both match, "clock.RADIZ" does not.
    return text != nullptr && std::strstr(text, ".radiz") != nullptr;
}
