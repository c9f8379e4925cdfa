// The application hooks of rez filled with the real application runtime, so that
// tests run packages through rez's own start-up exactly as the finished program
// will (the shell is not part of it).
#include <memory>

#include "admin/platform/app/rez_app.h"
#include "admin/platform/rez/rez_app_hooks.h"

namespace {

std::unique_ptr<Runnable> CreateApp(const sstring& file, const std::vector<sstring>& arguments,
                                    const std::vector<sstring>& search_paths) {
    return std::make_unique<RezApp>(file, arguments, search_paths);
}

int ExitCodeOf(Runnable& app) { return static_cast<RezApp&>(app).GetExitCode(); }

}  // namespace

const RezApplicationHooks& GetRezApplicationHooks() {
    static const RezApplicationHooks hooks{&CreateApp, &ExitCodeOf, nullptr};
    return hooks;
}
