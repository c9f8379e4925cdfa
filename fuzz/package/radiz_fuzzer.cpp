// The package reader over arbitrary files: opening must refuse cleanly, and
// every entry of a package that opens must decode or refuse cleanly.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "admin/platform/package/radiz.h"
#include "runtime/core/deru_error.h"

namespace {

const std::string& InputPath() {
    static const std::string path = "/tmp/radiz-fuzz-" + std::to_string(::getpid()) + ".radiz";
    return path;
}

void ReadEverything(RADIZ& reader) {
    VFS_FileInfo info;
    try {
        reader.GetCode(info);
    } catch (const deruError&) {
    }
    const auto names = reader.AllFileNames();
    for (const sstring& name : *names) {
        try {
            reader.FileContent(name, info);
        } catch (const deruError&) {
        }
    }
    reader.ExportedMethods();
    reader.ComponentData();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(bytes, 1, size, file);
    std::fclose(file);
    try {
        RADIZ reader{sstring(InputPath().c_str())};
        ReadEverything(reader);
    } catch (const deruError&) {
    }
    return 0;
}
