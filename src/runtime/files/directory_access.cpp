/*
 * Tests, creates and removes directories, lists their entries and moves the process between them.
 * The functions that take a wide path convert it to bytes and hand it to their byte counterpart,
 * which makes the system call. Enumerating reads the whole directory into a listing in memory; the
 * first and next calls then walk that listing through one shared cursor, and the free call ends
 * its life. Functions return 1 for success or yes, and 0 otherwise.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "runtime/files/file_io_internal.h"
#include "runtime/text/unicode_conversion.h"

using rez::files::AsBytes;
using rez::files::AsChars;
using rez::files::IsUsablePath;
using rez::files::PathToAnsi;
using rez::files::SetLastError;
using rez::files::StoreLastError;

namespace {

constexpr int kDirectoryAttribute = 0x4000;
// One unit of the longest path is kept back for the terminating zero.
constexpr unsigned int kLongestWideName = FILEIO_MAX_PATH - 1;

struct DirectoryEntry {
    std::string name;
    int attribute = 0;
};

}  // namespace

// A snapshot: names and attributes are copied while enumerating, so later changes in the directory
// do not show here.
struct DIRDATA {
    std::vector<DirectoryEntry> entries;  // in the order readdir gave them
    std::size_t cursor = 0;               // the entry GetNext returns next
};

namespace {

// Closes the directory stream on every way out.
class DirectoryStream {
public:
    explicit DirectoryStream(const char* path) : stream_(opendir(path)) { StoreLastError(); }
    ~DirectoryStream() {
        if (stream_ != nullptr) closedir(stream_);
    }
    // A copy would close the same stream a second time.
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return stream_; }

private:
    DIR* stream_;
};

// Examined relative to the open directory, so no full path is built and none
// can grow past the path buffers.
int AttributeOf(DIR* stream, const char* name) {
    struct stat status {};
    // Flag 0 follows symbolic links, so a link to a directory counts as a directory. An entry that
    // cannot be examined, such as a dangling link, gets attribute 0 and stays in the listing.
    if (fstatat(dirfd(stream), name, &status, 0) != 0) return 0;
    return static_cast<int>(status.st_mode) & kDirectoryAttribute;
}

// Each refusal returns before the cursor moves, so after a 0 for a short buffer the caller can ask
// for the same entry again with a larger one.
int TakeEntryA(DIRDATA* listing, std::size_t index, int* attribute, unsigned char* name, unsigned int size) {
    if (listing == nullptr || attribute == nullptr || name == nullptr || size == 0) return 0;
    if (index >= listing->entries.size()) return 0;
    const DirectoryEntry& entry = listing->entries[index];
    // The terminator needs a byte too: size 4 takes "abc" but refuses "abcd".
    if (entry.name.size() >= size) return 0;
    std::memcpy(name, entry.name.c_str(), entry.name.size() + 1);
    *attribute = entry.attribute;
    // Set from index rather than incremented, so fetching the first entry also rewinds: the next
    // call then returns entry 1, however far the walk had come.
    listing->cursor = index + 1;
    return 1;
}

int TakeEntryW(DIRDATA* listing, std::size_t index, int* attribute, unsigned short* name, unsigned int size) {
    if (listing == nullptr || attribute == nullptr || name == nullptr || size == 0) return 0;
    if (index >= listing->entries.size()) return 0;
    const DirectoryEntry& entry = listing->entries[index];
    // Unlike the byte form, this refuses by a fixed limit on the stored name's bytes.
    if (entry.name.size() > kLongestWideName) return 0;
    rez::files::AnsiToUnits(entry.name.c_str(), name, size);
    *attribute = entry.attribute;
    listing->cursor = index + 1;
    return 1;
}

}  // namespace

int FileIO_DirectoryExistsA(const unsigned char* path) {
    if (!IsUsablePath(path)) return 0;
    struct stat status {};
    const int result = stat(AsChars(path), &status);
    StoreLastError();
    // The mode is looked at only when stat succeeded. stat follows symbolic links, so a link to a
    // directory passes.
    return result == 0 && S_ISDIR(status.st_mode) ? 1 : 0;
}

int FileIO_DirectoryExistsW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_DirectoryExistsA(AsBytes(ansi.c_str()));
}

int FileIO_CreateDirectoryA(const unsigned char* path) {
    if (!IsUsablePath(path)) return 0;
    // Owner-only access, which the umask can narrow further. An existing path or a missing parent
    // makes this fail.
    const int result = mkdir(AsChars(path), 0700);
    StoreLastError();
    return result == 0 ? 1 : 0;
}

int FileIO_CreateDirectoryW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_CreateDirectoryA(AsBytes(ansi.c_str()));
}

int FileIO_RemoveDirectoryA(const unsigned char* path) {
    if (!IsUsablePath(path)) return 0;
    // rmdir removes only an empty directory.
    const int result = rmdir(AsChars(path));
    StoreLastError();
    return result == 0 ? 1 : 0;
}

int FileIO_RemoveDirectoryW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_RemoveDirectoryA(AsBytes(ansi.c_str()));
}

// On 1 the caller owns the listing and must free it with FileIO_FreeDirectoryEnumeration; on 0
// there is nothing to free.
int FileIO_EnumerateDirectoryA(const unsigned char* path, DIRDATA** listing) {
    if (listing == nullptr) return 0;
    *listing = nullptr;
    if (!IsUsablePath(path) || !FileIO_DirectoryExistsA(path)) return 0;
    DirectoryStream stream(AsChars(path));
    if (stream.get() == nullptr) return 0;
    auto* result = new (std::nothrow) DIRDATA;
    if (result == nullptr) {
        SetLastError(ENOMEM);
        return 0;
    }
    // Copying a name or growing the vector can throw; the exception is turned into a 0 result
    // here, and the stream closes itself.
    try {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // must be 0 before each call.
        errno = 0;
        while (const dirent* entry = readdir(stream.get())) {
            result->entries.push_back(DirectoryEntry{entry->d_name, AttributeOf(stream.get(), entry->d_name)});
            // AttributeOf may have set errno, for example on a dangling link, and that would pass
            // for a read error once the loop ends.
            errno = 0;
        }
        // A read error is recorded, but the entries gathered before it are still returned.
        if (errno != 0) StoreLastError();
    } catch (const std::bad_alloc&) {
        SetLastError(ENOMEM);
        delete result;
        return 0;
    }
    // The names "." and ".." are kept when readdir reports them, so a directory without files
    // usually still gives a listing.
    if (result->entries.empty()) {
        delete result;
        return 0;
    }
    *listing = result;
    return 1;
}

int FileIO_EnumerateDirectoryW(const unsigned short* path, DIRDATA** listing) {
    // Cleared here as well, because a failed conversion returns before the byte form can do it.
    if (listing != nullptr) *listing = nullptr;
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_EnumerateDirectoryA(AsBytes(ansi.c_str()), listing);
}

int FileIO_GetFirstDirEntryA(DIRDATA* listing, int* attribute, unsigned char* name, unsigned int size) {
    return TakeEntryA(listing, 0, attribute, name, size);
}

int FileIO_GetNextDirEntryA(DIRDATA* listing, int* attribute, unsigned char* name, unsigned int size) {
    // The cursor is read before TakeEntryA can reject a null listing, hence the test here. A new
    // listing has cursor 0, so this also works without a first call.
    return TakeEntryA(listing, listing == nullptr ? 0 : listing->cursor, attribute, name, size);
}

int FileIO_GetFirstDirEntryW(DIRDATA* listing, int* attribute, unsigned short* name, unsigned int size) {
    return TakeEntryW(listing, 0, attribute, name, size);
}

int FileIO_GetNextDirEntryW(DIRDATA* listing, int* attribute, unsigned short* name, unsigned int size) {
    return TakeEntryW(listing, listing == nullptr ? 0 : listing->cursor, attribute, name, size);
}

int FileIO_GetNumEntries(DIRDATA* listing, unsigned long* count) {
    if (listing == nullptr || count == nullptr) return 0;
    *count = static_cast<unsigned long>(listing->entries.size());
    return 1;
}

int FileIO_FreeDirectoryEnumeration(DIRDATA* listing) {
    if (listing == nullptr) return 0;
    delete listing;
    return 1;
}

int FileIO_SetCurrentDirectoryA(const unsigned char* path) {
    if (!IsUsablePath(path)) return 0;
    // The working directory belongs to the whole process, so relative paths in every thread change
    // with it.
    return chdir(AsChars(path)) == 0 ? 1 : 0;
}

int FileIO_SetCurrentDirectoryW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_SetCurrentDirectoryA(AsBytes(ansi.c_str()));
}

int FileIO_GetCurrentDirectoryA(unsigned char* buffer) {
    if (buffer == nullptr) return 0;
    // No size is passed in, so the caller's buffer must hold FILEIO_MAX_PATH bytes; a longer path
    // makes getcwd fail.
    const char* result = getcwd(reinterpret_cast<char*>(buffer), FILEIO_MAX_PATH);
    StoreLastError();
    if (result == nullptr) {
        // After a failed getcwd the contents are undefined, so the caller gets an empty string.
        buffer[0] = 0;
        return 0;
    }
    return 1;
}

int FileIO_GetCurrentDirectoryW(unsigned short* buffer) {
    if (buffer == nullptr) return 0;
    unsigned char ansi[FILEIO_MAX_PATH];
    if (!FileIO_GetCurrentDirectoryA(ansi)) {
        buffer[0] = 0;
        return 0;
    }
    // The caller's buffer must have room for FILEIO_MAX_PATH units, not bytes.
    rez::files::AnsiToUnits(AsChars(ansi), buffer, FILEIO_MAX_PATH);
    return 1;
}
