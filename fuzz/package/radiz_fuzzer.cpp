// The package reader over arbitrary files: opening must refuse cleanly, and
// every entry of a package that opens must decode or refuse cleanly.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "admin/platform/package/radiz.h"
#include "runtime/core/deru_error.h"
#include "fuzz_scratch.h"

namespace {

// The file each input is written to.
std::string InputPath() { return std::string(fuzz::ScratchFolder("radiz-fuzz")) + "/input.radiz"; }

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
