#pragma once
// A folder of the fuzzing process's own under /tmp, for targets whose input has
// to be a file: made at the first call, removed with whatever is left in it when
// the process ends. The name lives in a plain array, which no static destructor
// takes away before the removal runs.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fuzz {

inline const char *ScratchFolder(const char *name) {
    static char folder[96];
    static const bool made = [name] {
        std::snprintf(folder, sizeof folder, "/tmp/%s-XXXXXX", name);
        if (mkdtemp(folder) == nullptr) {
            std::snprintf(folder, sizeof folder, "/tmp");
            return false;
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return true;
    }();
    (void)made;
    return folder;
}

}  // namespace fuzz
