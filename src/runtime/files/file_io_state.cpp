#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/files/file_io_internal.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/unicode_conversion.h"

namespace {

// One value for the whole process, as callers expect; atomic so that threads
// that share it see each other's errors without a data race.
std::atomic<int> last_error{0};
std::atomic<bool> initialised{false};

}  // namespace

namespace rez::files {

void StoreLastError() { last_error.store(errno, std::memory_order_relaxed); }
void SetLastError(int error) { last_error.store(error, std::memory_order_relaxed); }

bool IsUsablePath(const unsigned char* path) {
    if (path == nullptr || path[0] == 0) return false;
    if (std::strlen(AsChars(path)) >= FILEIO_MAX_PATH) {
        SetLastError(ENAMETOOLONG);
        return false;
    }
    return true;
}

bool PathToAnsi(const unsigned short* path, std::string& ansi) {
    ansi.clear();
    if (path == nullptr) return false;
    const unsigned int units = strlen16(path);
    if (units >= FILEIO_MAX_PATH) {
        SetLastError(ENAMETOOLONG);
        return false;
    }
    // room for the widest code set, so a long path is refused below instead
    // of being converted by the byte-by-byte fallback
    std::vector<unsigned char> buffer(4 * static_cast<std::size_t>(units) + 4, 0);
    UnicodeToAnsi(buffer.data(), path, static_cast<unsigned int>(buffer.size()), nullptr);
    buffer.back() = 0;
    ansi.assign(AsChars(buffer.data()));
    if (ansi.size() >= FILEIO_MAX_PATH) {
        SetLastError(ENAMETOOLONG);
        ansi.clear();
        return false;
    }
    return true;
}

void AnsiToUnits(const char* text, unsigned short* output, unsigned int size) {
    if (output == nullptr || size == 0) return;
    output[0] = 0;
    if (text == nullptr) return;
    const std::size_t bytes = std::strlen(text);
    std::vector<unsigned short> converted(bytes + 1, 0);
    AnsiToUnicode(converted.data(), AsBytes(text), static_cast<unsigned int>(converted.size()), nullptr);
    converted.back() = 0;
    unsigned int length = strlen16(converted.data());
    if (length > size - 1) length = size - 1;
    std::memcpy(output, converted.data(), length * sizeof(unsigned short));
    output[length] = 0;
}

}  // namespace rez::files

int FileIO_Init() {
    initialised = true;
    return 1;
}

void FileIO_ShutDown() { initialised = false; }

int FileIO_GetLastErr() { return last_error.load(std::memory_order_relaxed); }
