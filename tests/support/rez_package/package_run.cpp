/*
 * Builds application packages in a temporary directory and runs rez on them. PackageRun installs
 * the plug-ins at construction, collects embedded files through Embed, and hands them to the
 * package writer with the script. RunRez then starts rez with the plug-in folder ahead of the
 * caller's arguments. Failed preparation shows up as an empty path or a default ChildResult.
 */
#include "rez_package/package_run.h"

#include <sys/stat.h>

#include <cstdlib>

#include "process/whole_file.h"

namespace rez_test {

std::string InstallPlugins(const TempDir& directory, const std::vector<std::string>& plugins) {
    const std::string folder = directory.File("plugins");
    // mkdir fails if the folder already exists, so a directory takes one install only. The chmod
    // is needed because the umask can remove bits from the mode given to mkdir.
    if (::mkdir(folder.c_str(), 0755) != 0 || ::chmod(folder.c_str(), 0755) != 0) return {};
    for (const std::string& plugin : plugins) {
        // Keeps what follows the last slash: "/build/a.so" becomes "a.so". Without a slash, rfind
        // returns npos, and npos + 1 wraps to 0, which keeps the whole name.
        const std::string installed = folder + "/" + plugin.substr(plugin.rfind('/') + 1);
        WriteWholeFile(installed, ReadWholeFile(plugin));
        if (::chmod(installed.c_str(), 0755) != 0) return {};
    }
    return folder;
}

std::string WriteRadizPackage(const std::string& radiz_writer, const TempDir& directory, const std::string& name,
                              const std::string& script, const std::vector<std::pair<std::string, std::string>>& files,
                              const std::vector<std::string>& writer_options) {
    const std::string script_path = directory.File(name + ".js");
    WriteWholeFile(script_path, script);
    const std::string package = directory.File(name + ".radiz");
    std::vector<std::string> argv{PYTHON3_BINARY, radiz_writer, "--name", name, "--out", package, "--script", script_path};
    int index = 0;
    for (const auto& [embedded_name, bytes] : files) {
        // The index keeps the source files apart whatever the embedded names contain: for "App"
        // they are App.embedded.0, App.embedded.1 and so on.
        const std::string source = directory.File(name + ".embedded." + std::to_string(index++));
        WriteWholeFile(source, bytes);
        argv.push_back("--file");
        argv.push_back(embedded_name + "=" + source);
    }
    argv.insert(argv.end(), writer_options.begin(), writer_options.end());
    ChildOptions options;
    options.timeout_ms = 120000;  // python's start alone can take seconds on a loaded machine
    const ChildResult packed = RunChild(argv, options);
    return packed.exit_status == 0 ? package : std::string();
}

PackageRun::PackageRun(PackageTools tools, const std::vector<std::string>& plugins) : tools_(std::move(tools)) {
    plugins_ = InstallPlugins(directory_, plugins);
    if (plugins_.empty()) return;
    // The directory itself is the test's, and rez runs in it: nobody else may write it.
    ready_ = ::chmod(directory_.path().c_str(), 0755) == 0;
}

// Entries stay in the list after a package is written, so later packages contain them too.
void PackageRun::Embed(const std::string& name, const std::string& bytes) { embedded_.emplace_back(name, bytes); }

std::string PackageRun::WritePackage(const std::string& script, const std::string& name) {
    return WriteRadizPackage(tools_.radiz_writer, directory_, name, script, embedded_);
}

ChildResult PackageRun::RunRez(const std::vector<std::string>& arguments, const std::string& input,
                               ChildOptions options) {
    if (!ready_) return {};
    // Replaces any input_path the caller set. The counter gives each run its own file: input.0,
    // then input.1.
    options.input_path = directory_.File("input." + std::to_string(inputs_++));
    WriteWholeFile(options.input_path, input);
    // Only an untouched default is raised; passing the default value explicitly looks the same and
    // is raised as well.
    if (options.timeout_ms == ChildOptions{}.timeout_ms) options.timeout_ms = 120000;  // patient on a loaded machine
    std::vector<std::string> argv{tools_.rez, "-p", plugins_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunChild(argv, options);
}

ChildResult PackageRun::Run(const std::string& script, const std::string& input, ChildOptions options,
                            const std::vector<std::string>& before) {
    // The default name applies, so repeated runs use the same App.js and App.radiz paths.
    const std::string package = WritePackage(script);
    if (package.empty()) return {};
    std::vector<std::string> arguments = before;
    arguments.push_back(package);
    return RunRez(arguments, input, std::move(options));
}

}  // namespace rez_test
