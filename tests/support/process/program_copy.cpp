/*
 * Copies a program, with the shared objects it loads from the build tree, into one flat folder
 * that everyone can read. ldd, run through RunChild, lists the objects, and those whose resolved
 * path lies under the build tree are copied. The returned environment points LD_LIBRARY_PATH at
 * the folder, so the loader finds the copies by file name.
 */
#include "process/program_copy.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "process/child_run.h"

namespace rez_test {
namespace {

// Overwriting lets a folder be filled again. The mode is set outright, so it does not depend on
// the source file or the umask.
void CopyReadable(const std::string& from, const std::string& to) {
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error) throw std::runtime_error("copy " + from + " to " + to + ": " + error.message());
    if (::chmod(to.c_str(), 0755) != 0) throw std::runtime_error("chmod " + to + ": " + std::strerror(errno));
}

// The slash check keeps /build2/x from counting as under /build; the tree itself does not count
// either.
bool Under(const std::string& path, const std::string& tree) {
    return path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/';
}

}  // namespace

ProgramCopy CopyForAnyUser(const std::string& program, const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || ::chmod(folder.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + folder);
    ProgramCopy copy;
    copy.program = folder + "/" + std::filesystem::path(program).filename().string();
    CopyReadable(program, copy.program);
    // The loader names what it would load ("name => path (address)"); only the
    // build tree's objects need a copy, the system's are readable already.
    const ChildResult listed = RunChild({"ldd", program});
    if (!listed.started || listed.exit_status != 0) throw std::runtime_error("ldd " + program + ": " + listed.err);
    const std::string build = std::filesystem::weakly_canonical(REZ_TEST_BUILD_DIR).string();
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find("=> ");
        // Lines without an arrow name no path to look up and are passed over.
        if (arrow == std::string::npos) continue;
        const size_t end = line.rfind(" (");
        if (end == std::string::npos || end <= arrow + 3) continue;
        // From "libx.so => /b/libx.so (0x7f)" this takes "/b/libx.so". Resolving links on both
        // sides lets the prefix test compare like with like.
        const std::string path = std::filesystem::weakly_canonical(line.substr(arrow + 3, end - arrow - 3)).string();
        if (Under(path, build)) CopyReadable(path, folder + "/" + std::filesystem::path(path).filename().string());
    }
    copy.environment = {"LD_LIBRARY_PATH=" + folder};
    return copy;
}

}  // namespace rez_test
