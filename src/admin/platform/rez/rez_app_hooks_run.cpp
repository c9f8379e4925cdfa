// rez runs application packages through the application runtime, with the
// workspace library's workspace, virtual files and script classes in each
// application.
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/rez/rez_app_hooks.h"
#include "admin/platform/rez/rez_shell.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/workspace/rez_app_workspace.h"
#include "runtime/core/deru_error.h"

#include <memory>

namespace {
std::unique_ptr<EngineWorkspace> CreateWorkspace(RezApp* app, RezScriptEngine& engine) {
    try {
        return std::make_unique<RezAppWorkspace>(app, engine);
    } catch (const deruError& error) {
        // The engine's start then fails, and rez reports that; the cause goes to the log.
        (void)LogError(LogErr, error.text, 0);
        return nullptr;
    }
}

void UseTheWorkspaceLibrary() {
    RezAppExtensions extensions;
    extensions.create_workspace = &CreateWorkspace;
    extensions.workspace_comp_filename = &RezAppWorkspace::GetCompFilename;
    extensions.component_joined = &RezAppWorkspace::ComponentJoined;
    extensions.component_leaving = &RezAppWorkspace::ComponentLeaving;
    extensions.local_vfs = &RezAppWorkspace::LocalVfsOf;
    extensions.instance_finalized = &RezAppWorkspace::InstanceFinalized;
    extensions.install_script_class = &RezAppWorkspace::InstallScriptClass;
    extensions.construct_object = &RezAppWorkspace::ConstructObject;
    RezApp_SetExtensions(extensions);
}

std::unique_ptr<Runnable> CreateApp(const sstring& file, const std::vector<sstring>& arguments,
                                    const std::vector<sstring>& search_paths) {
    UseTheWorkspaceLibrary();
    return std::make_unique<RezApp>(file, arguments, search_paths);
}

// The shell makes test applications of its own, which need the workspace too.
std::unique_ptr<Runnable> CreateShell() {
    UseTheWorkspaceLibrary();
    return std::make_unique<RezShell>();
}

// An application whose script could not run (the engine has reported why on
// standard error) has no component left after Run; that is a failure of rez.
int ExitCodeOf(Runnable& runnable) {
    auto& app = static_cast<RezApp&>(runnable);
    if (app.GetComp() == nullptr) return -1;
    return app.GetExitCode();
}
}  // namespace

const RezApplicationHooks& GetRezApplicationHooks() {
    static const RezApplicationHooks hooks{&CreateApp, &ExitCodeOf, &CreateShell};
    return hooks;
}
