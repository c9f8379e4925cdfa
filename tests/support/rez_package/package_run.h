#pragma once
// Scripts run by the real rez as application packages: a private directory with
// the plug-ins installed the way rez trusts them (files and a directory only their
// owner may change), a package written by the independent package writer from the
// script and any embedded files, and rez started on it with the plug-in directory
// on its search path.
#include <string>
#include <utility>
#include <vector>

#include "process/child_run.h"
#include "process/temp_dir.h"

namespace rez_test {

// Installs copies of the built plug-ins in "<directory>/plugins" the way rez
// trusts them (a folder and files only their owner may change); the folder's
// path, or empty when that failed.
std::string InstallPlugins(const TempDir& directory, const std::vector<std::string>& plugins);

// Writes "<directory>/<name>.radiz" with the package writer from the script and
// the embedded files (name -> bytes); its path, or empty when the writer failed.
std::string WriteRadizPackage(const std::string& radiz_writer, const TempDir& directory, const std::string& name,
                              const std::string& script,
                              const std::vector<std::pair<std::string, std::string>>& files = {},
                              const std::vector<std::string>& writer_options = {});

struct PackageTools {
    std::string rez;           // the rez binary
    std::string radiz_writer;  // tests/support/radiz/radiz_writer.py
};

class PackageRun {
public:
    // Copies each plug-in file into the private plug-in directory.
    PackageRun(PackageTools tools, const std::vector<std::string>& plugins);
    PackageRun(const PackageRun&) = delete;
    PackageRun& operator=(const PackageRun&) = delete;

    bool ready() const { return ready_; }
    const std::string& directory() const { return directory_.path(); }
    const std::string& plugin_directory() const { return plugins_; }
    std::string File(const std::string& name) const { return directory_.File(name); }

    // Embeds the bytes in the next package under the name.
    void Embed(const std::string& name, const std::string& bytes);

    // Writes the package "<name>.radiz" of the script (with the embedded files) into
    // the directory; its path, or empty when the writer failed.
    std::string WritePackage(const std::string& script, const std::string& name = "App");

    // rez with its arguments (the plug-in search path comes first), standard input
    // from the given bytes.
    ChildResult RunRez(const std::vector<std::string>& arguments, const std::string& input,
                       ChildOptions options = {});

    // Writes the package and runs it: rez -p <plug-ins> [before...] <package>.
    ChildResult Run(const std::string& script, const std::string& input = "", ChildOptions options = {},
                    const std::vector<std::string>& before = {});

private:
    PackageTools tools_;
    TempDir directory_;
    std::string plugins_;
    std::vector<std::pair<std::string, std::string>> embedded_;
    int inputs_ = 0;
    bool ready_ = false;
};

}  // namespace rez_test
