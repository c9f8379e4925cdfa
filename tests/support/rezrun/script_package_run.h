#pragma once
// Runs a script under the real rez: the script becomes the application of a
// package written by the test package writer, in a private directory with the
// named plug-ins installed where rez finds them.
#include <string>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"

namespace rez_test {

class ScriptPackageRun {
public:
    // plugin_files: paths of built plug-ins (copied in as their file names).
    explicit ScriptPackageRun(const std::vector<std::string>& plugin_files);
    bool ready() const { return ready_; }
    const TempDir& directory() const { return directory_; }
    // Packs the script and runs rez on it until it ends or the time is up (generous:
    // sanitizer builds on a loaded machine are slow). A launcher (e.g. prlimit and
    // its options) runs rez when given.
    ChildResult Run(const std::string& script, int timeout_ms = 300000,
                    const std::vector<std::string>& launcher = {});

private:
    TempDir directory_;
    std::string plugins_;
    bool ready_ = false;
};

}  // namespace rez_test
