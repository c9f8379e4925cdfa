#pragma once
// Where rez reaches the application run and the interactive shell. Those live in
// other libraries of the host; a build that does not link them gets the hooks of
// rez_app_hooks_absent.cpp, which report that they are not available.
#include <memory>
#include <vector>

#include "admin/platform/base/runnable.h"
#include "runtime/text/sstring.h"

struct RezApplicationHooks {
    // Makes the application for a package; throws deruError when it cannot start.
    // Null when this build cannot run packages.
    std::unique_ptr<Runnable> (*create_app)(const sstring& file, const std::vector<sstring>& arguments,
                                            const std::vector<sstring>& search_paths) = nullptr;
    // The application's exit code once Run has returned.
    int (*exit_code_of)(Runnable& app) = nullptr;
    // Makes the interactive shell; null when this build has none.
    std::unique_ptr<Runnable> (*create_shell)() = nullptr;
};

const RezApplicationHooks& GetRezApplicationHooks();
