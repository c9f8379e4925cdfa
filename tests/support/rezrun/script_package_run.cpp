/*
 * Installs the plug-ins once at construction; each Run then packs its script as "App" and starts
 * rez on it, returning a default ChildResult if either preparation failed.
 */
#include "rezrun/script_package_run.h"

#include "rez_package/package_run.h"

namespace rez_test {

ScriptPackageRun::ScriptPackageRun(const std::vector<std::string>& plugin_files) {
    plugins_ = InstallPlugins(directory_, plugin_files);
    ready_ = !plugins_.empty();
}

ChildResult ScriptPackageRun::Run(const std::string& script, int timeout_ms,
                                  const std::vector<std::string>& launcher) {
    if (!ready_) return {};
    const std::string package = WriteRadizPackage(REZRUN_RADIZ_WRITER, directory_, "App", script);
    if (package.empty()) return {};
    ChildOptions options;
    options.timeout_ms = timeout_ms;
    std::vector<std::string> argv = launcher;
    // The launcher's words come first, so it receives the rez command line as its trailing
    // arguments.
    argv.insert(argv.end(), {REZRUN_REZ_BINARY, "-p", plugins_, package});
    return RunChild(argv, options);
}

}  // namespace rez_test
