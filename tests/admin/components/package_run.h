#pragma once
// Scripts run by the real rez in a child process: each script becomes the script of
// an application package in a private directory, the plug-ins are installed there
// as rez finds them (a directory and files only their owner may change) and loaded
// on demand when the script includes a class.
#include <string>
#include <utility>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"

namespace component_test {

// One expression of a case table and what show() must print for it.
struct ScriptCase {
    const char* expression;
    const char* expected;
};

// Defines show(value), which prints values with their kind visible: strings in
// double quotes, null, undefined, numbers and booleans as the engine writes them,
// Blobs as "Blob[b0,b1,...]" and other objects as "object".
extern const char* const kShowFunction;

class PackageRun {
public:
    // plugin_files: built plug-ins copied into the plug-in directory under their names.
    explicit PackageRun(const std::vector<std::string>& plugin_files);

    const std::string& path() const { return directory_.path(); }
    std::string File(const std::string& name) const { return directory_.File(name); }
    const std::string& plugins() const { return plugins_; }

    // Writes the package (the script and its embedded files, name -> bytes) and runs
    // it; rez_arguments go before the package, script_arguments after it.
    rez_test::ChildResult Run(const std::string& script,
                              const std::vector<std::pair<std::string, std::string>>& files = {},
                              rez_test::ChildOptions options = {},
                              const std::vector<std::string>& rez_arguments = {},
                              const std::vector<std::string>& script_arguments = {},
                              const std::vector<std::string>& writer_options = {});
    // Writes a package App.radiz beside the script and returns its path.
    std::string Write(const std::string& name, const std::string& script,
                      const std::vector<std::pair<std::string, std::string>>& files = {},
                      const std::vector<std::string>& writer_options = {});
    std::vector<std::string> RezCommand(const std::string& package, const std::vector<std::string>& rez_arguments = {},
                                        const std::vector<std::string>& script_arguments = {}) const;

private:
    rez_test::TempDir directory_;
    std::string plugins_;
    bool ready_ = false;
};

// The script prints each case's show() on a line of its own after running setup;
// each line is compared with its case, the run must end with 0 and write nothing
// on standard error.
void ExpectCases(PackageRun& run, const std::string& setup, const std::vector<ScriptCase>& cases,
                 const std::vector<std::pair<std::string, std::string>>& files = {},
                 const rez_test::ChildOptions& options = {},
                 const std::vector<std::string>& writer_options = {});

// The script's standard output, after checking that it ran cleanly (exit 0, nothing
// on standard error, no time-out).
std::string CleanOutput(const rez_test::ChildResult& result);

}  // namespace component_test
