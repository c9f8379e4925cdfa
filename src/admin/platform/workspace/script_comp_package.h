#pragma once
// The package side of a script component: its code and the embedded files it
// serves to the virtual file system. One reader must not be used by two threads
// at once, and plug-in threads may ask for files while the application thread
// reads the code, so every use of the reader goes through one lock.

#include "admin/platform/package/radiz.h"
#include "runtime/text/sstring.h"

#include <mutex>
#include <vector>

class ScriptCompPackage {
public:
    // The reader stays owned by whoever loaded it (the loader shares one per path).
    explicit ScriptCompPackage(RADIZ& package) : package_(package) {}

    // The script as text (UTF-8 up to its first zero byte); empty without a script.
    // Raises the reader's deruError when the stored script is damaged.
    sstring Code();
    // The names the manifest declares, in the reader's order.
    std::vector<sstring> FileNames();
    // The decoded bytes of one declared file, or NULL with size 0 (also for an
    // entry that is damaged: the caller only reads files).
    const unsigned char* FileData(const sstring& name, int& size);
    void FreeFileData(const unsigned char* data);
    RADIZ& Reader() { return package_; }

private:
    std::mutex mutex_;
    RADIZ& package_;
};
