// rez runs application packages through the application runtime.
#include "admin/platform/app/rez_app.h"
#include "admin/platform/rez/rez_app_hooks.h"

#include <memory>

namespace {
std::unique_ptr<Runnable> CreateApp(const sstring& file, const std::vector<sstring>& arguments,
                                    const std::vector<sstring>& search_paths) {
    return std::make_unique<RezApp>(file, arguments, search_paths);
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
    static const RezApplicationHooks hooks{&CreateApp, &ExitCodeOf, nullptr};
    return hooks;
}
