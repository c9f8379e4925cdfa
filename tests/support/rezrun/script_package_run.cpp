#include "rezrun/script_package_run.h"

#include <sys/stat.h>

#include "process/whole_file.h"

namespace rez_test {

ScriptPackageRun::ScriptPackageRun(const std::vector<std::string>& plugin_files) {
    plugins_ = directory_.File("plugins");
    // a folder and files only their owner may change, as rez wants them
    if (mkdir(plugins_.c_str(), 0755) != 0 || chmod(plugins_.c_str(), 0755) != 0) return;
    for (const std::string& file : plugin_files) {
        const std::string installed = plugins_ + "/" + file.substr(file.rfind('/') + 1);
        WriteWholeFile(installed, ReadWholeFile(file));
        if (chmod(installed.c_str(), 0755) != 0) return;
    }
    ready_ = true;
}

ChildResult ScriptPackageRun::Run(const std::string& script, int timeout_ms,
                                  const std::vector<std::string>& launcher) {
    if (!ready_) return {};
    const std::string script_path = directory_.File("App.js");
    WriteWholeFile(script_path, script);
    const std::string package = directory_.File("App.radiz");
    const ChildResult packed =
        RunChild({PYTHON3_BINARY, REZRUN_RADIZ_WRITER, "--name", "App", "--out", package, "--script", script_path});
    if (packed.exit_status != 0) return packed;
    ChildOptions options;
    options.timeout_ms = timeout_ms;
    std::vector<std::string> argv = launcher;
    argv.insert(argv.end(), {REZRUN_REZ_BINARY, "-p", plugins_, package});
    return RunChild(argv, options);
}

}  // namespace rez_test
