/*
 * Joins path pieces, caches the working directory and completes file names and error texts.
 * MakeDirPath builds on MakeFilePath, while CheckFilename turns its name into a plain byte string
 * before asking the file layer about it.
 */
#include "admin/platform/base/rez_paths.h"

#include <mutex>
#include <string>

#include "runtime/files/file_io.h"

sstring strRezPath;

namespace {

std::string EightBit(const sstring& text) {
    const char* bytes = text.c_str();
    return bytes ? std::string(bytes) : std::string();
}

constexpr unsigned short kSlash = '/';

}  // namespace

const sstring& GetRezPath() { return strRezPath; }

sstring MakeFilePath(const sstring& directory, const sstring& name, bool /*flag*/) {
    const bool ends = directory.getLength() > 0 && directory[directory.getLength() - 1] == kSlash;
    const bool starts = name.getLength() > 0 && name[0u] == kSlash;
    // One slash is dropped from the name: "a/" and "/b" give "a/b".
    if (ends && starts) return directory + name.subString(1);
    if (ends || starts) return directory + name;
    // An empty directory lands here as well, so "" and "b" give "/b".
    return directory + "/" + name;
}

sstring MakeDirPath(const sstring& directory, const sstring& name, bool flag) {
    sstring path = MakeFilePath(directory, name, flag);
    if (path.getLength() == 0 || path[path.getLength() - 1] != kSlash) path += "/";
    return path;
}

sstring GetCurrentDir() {
    static std::once_flag once;
    static std::string cached;
    // A failed lookup returns normally and so completes the once flag: later calls get the empty
    // string without a retry.
    std::call_once(once, [] {
        unsigned char buffer[FILEIO_MAX_PATH] = {};
        // no usable directory: the cache stays empty
        if (!FileIO_GetCurrentDirectoryA(buffer)) return;
        cached = reinterpret_cast<const char*>(buffer);
        if (cached.empty() || cached.back() != '/') cached += '/';
    });
    return sstring(cached.c_str());
}

bool CheckFilename(sstring& name) {
    static const char kExtension[] = ".radiz";
    const unsigned int length = name.getLength();
    // The length test comes first because length - 6 is unsigned and would wrap for shorter names.
    // A bare ".radiz" has 6 characters and becomes ".radiz.radiz".
    if (length < 7 || name.subString(length - 6) != kExtension) name += kExtension;
    const std::string path = EightBit(name);
    return FileIO_FileExistsA(reinterpret_cast<const unsigned char*>(path.c_str())) != 0;
}

sstring GetExceptionString(const deruError& error) {
    if (error.text.getLength() > 0) return error.text;
    return sstring("Exception ") + error.code + " has occurred";
}
