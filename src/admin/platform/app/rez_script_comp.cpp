#include "admin/platform/app/rez_script_comp.h"

#include "admin/platform/app/default_functions.h"
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/app/rez_loader.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/package/radiz.h"
#include "admin/platform/hostlog/rez_log.h"
#include "runtime/core/deru_error.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {
std::vector<RezScriptComp*>& LoadedScriptComps() {
    static auto* comps = new std::vector<RezScriptComp*>();
    return *comps;
}
}  // namespace

RezScriptComp::RezScriptComp(RezApp* app, const sstring& componentName, const sstring& file,
                             const sstring& className)
    : RezComp(app, componentName, file, className) {
    if (!RezLoader_LoadRadiz(file, package_) || package_ == nullptr)
        throw deruError(0, sstring("Failed to load comp ") + componentName + " from file " + file);
    try {
        VFS_FileInfo info;
        VFS_ContentType code = package_->GetCode(info);
        if (code != nullptr) {
            std::u16string wide = FromUtf8(std::string(reinterpret_cast<const char*>(code), info.size));
            code_ = ToSstring(wide);
        }
        std::unique_ptr<RadizNameList> names = package_->AllFileNames();
        if (names) vfs_files_ = *names;
        manifest_ = ParseComponentData(package_->ComponentData());
        first_line_ = ParseFirstLineNumber(package_->MetaData());
    } catch (const deruError&) {
        (void)RezLoader_UnloadRadiz(package_);
        package_ = nullptr;
        throw deruError(0, sstring("Failed to load comp ") + componentName + " from file " + file);
    }
    LoadedScriptComps().push_back(this);
}

RezScriptComp::RezScriptComp(RezApp* app, const sstring& name, const sstring& text, const std::vector<sstring>& names,
                             bool flag)
    : RezComp(app, name, sstring("no file"), name), code_(text), method_names_(names), code_in_files_(flag) {
    manifest_.instanceMethods = names;
    LoadedScriptComps().push_back(this);
}

RezScriptComp::~RezScriptComp() {
    auto& comps = LoadedScriptComps();
    comps.erase(std::remove(comps.begin(), comps.end(), this), comps.end());
    if (package_ != nullptr) (void)RezLoader_UnloadRadiz(package_);
}

bool RezScriptComp::AddToApp() {
    RezScriptEngine* engine = GetEngine();
    if (engine == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    (void)CreatePrivateObject(sstring("PrivateObj for ScriptComp ") + GetDesc() + " from file " + file_name_);
    if (!AddIDefaultFuncs(this, engine, private_object_.get(), true)) return false;
    // Error reports name the component and count lines from the package's first line number.
    const std::string origin = ToUtf8(ToUtf16(sstring("component ") + class_name_));
    bool ran;
    {
        EngineRealm realm(engine);
        JS::RootedObject scope(realm.context(), private_object_.get());
        ran = engine->ExecuteScript(scope, code_, ScriptOrigin{origin.c_str(), static_cast<unsigned>(std::max(first_line_, 0))},
                                    false);
    }
    if (!ran && !app_->Exiting()) return false;
    app_->RegisterComp(this);
    return true;
}

// Script classes come from the workspace library; without it the include of a
// package component reports that it cannot be installed.
RezScriptObject* RezScriptComp::AddToObject(JSObject* parent) {
    const RezAppExtensions& extensions = RezApp_GetExtensions();
    return extensions.install_script_class != nullptr ? extensions.install_script_class(this, parent) : nullptr;
}

void RezScriptComp::DestroyingEngine() {
    RezComp::DestroyingEngine();
    ForgetObjects();
    private_object_.Unroot();
}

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

RezScriptComp* RezScriptComp::FindComp(RezApp* app, const sstring& className) {
    for (RezScriptComp* comp : LoadedScriptComps())
        if (comp->GetApp() == app && comp->GetClassName() == className) return comp;
    return nullptr;
}

void RezScriptComp::GetLoadedComps(std::vector<RezScriptComp*>& list) { list = LoadedScriptComps(); }

bool RezScriptComp::IsValidScriptCompFilename(const sstring& name) {
    const char* text = name.c_str();
    return text != nullptr && std::strstr(text, ".radiz") != nullptr;
}
