/*
 * Makes private directories with mkdtemp and removes them with their content, either when the
 * TempDir goes or, for LastingTempDir, at process exit.
 */
#include "temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace rez_test {

TempDir::TempDir() {
    const char* root = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern holds the
    // real path afterwards.
    std::string pattern = std::string(root != nullptr && *root != '\0' ? root : "/tmp") + "/rez-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp \"" + pattern + "\": " + std::strerror(errno));
    path_ = pattern;
}

// Errors are dropped, because a destructor must not throw.
TempDir::~TempDir() {
    std::error_code ignored;
    // a test may have taken its own rights away to provoke an error; remove_all needs them back
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

TempDir& LastingTempDir() {
    static std::mutex mutex;
    // Holding pointers keeps earlier references valid when the vector grows.
    static std::vector<std::unique_ptr<TempDir>>* lasting = nullptr;
    static pid_t owner = 0;
    const std::lock_guard<std::mutex> hold(mutex);
    if (lasting == nullptr) {
        lasting = new std::vector<std::unique_ptr<TempDir>>;
        // A forked child inherits both the list and the exit handler, so the handler compares pids
        // before it deletes.
        owner = ::getpid();
        std::atexit([] {
            if (::getpid() == owner) lasting->clear();
        });
    }
    lasting->push_back(std::make_unique<TempDir>());
    return *lasting->back();
}

}  // namespace rez_test
