/*
 * Works on path names as text: unifies slashes, looks a program up in PATH, builds the full path
 * of a program and canonicalizes paths. The 8-bit functions carry the search logic; their UTF-16
 * twins convert the input with PathToAnsi, call the 8-bit twin and widen the answer with
 * AnsiToUnits. Slash conversion of UTF-16 text and canonicalization stay in UTF-16 units
 * throughout, so they do not depend on the LOCALE. The file system is consulted just for the
 * current directory and for whether a PATH candidate exists.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files/file_io_internal.h"
#include "runtime/text/char_strings.h"
#include "runtime/text/sstring.h"

using rez::files::AsBytes;
using rez::files::AsChars;
using rez::files::PathToAnsi;
using rez::files::SetLastError;

namespace {

constexpr unsigned short kSlash = '/';
constexpr unsigned short kBackslash = '\\';

// The slash is added only when the directory lacks one: "/" and "ls" give "/ls". An empty
// directory would also give "/ls", so a caller that means the current directory must pass ".".
std::string JoinPath(std::string_view directory, std::string_view name) {
    std::string joined(directory);
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += name;
    return joined;
}

// Copies a result into a caller's FILEIO_MAX_PATH buffer; false (ENAMETOOLONG)
// when it does not fit.
bool CopyOut(const std::string& text, unsigned char* output) {
    // The limit leaves room for the terminator: 4094 bytes plus the zero exactly fill a buffer of
    // 4095.
    if (text.size() >= FILEIO_MAX_PATH) {
        SetLastError(ENAMETOOLONG);
        output[0] = 0;
        return false;
    }
    std::memcpy(output, text.c_str(), text.size() + 1);
    return true;
}

bool CurrentDirectory(std::string& directory) {
    unsigned char buffer[FILEIO_MAX_PATH];
    if (!FileIO_GetCurrentDirectoryA(buffer)) return false;
    directory.assign(AsChars(buffer));
    return true;
}

template <typename Unit>
void ReplaceBackslashes(Unit* text) {
    for (; *text != 0; ++text) {
        if (*text == kBackslash) *text = kSlash;
    }
}

template <typename Unit>
int CopyConverted(const Unit* path, Unit* output, unsigned long output_size) {
    if (path == nullptr || path[0] == 0 || output == nullptr || output_size == 0) return 0;
    // output_size counts units, hence the factor. Clearing the whole buffer supplies the
    // terminator the loop never writes, and it also means that path and output must not overlap.
    std::memset(output, 0, output_size * sizeof(Unit));
    // The last unit stays zero, so a longer path is cut and the result is still 1: with
    // output_size 4, "a\bcd" becomes "a/b".
    for (unsigned long i = 0; i + 1 < output_size && path[i] != 0; ++i) {
        output[i] = path[i] == kBackslash ? static_cast<Unit>(kSlash) : path[i];
    }
    return 1;
}

// Resolves "." and ".." and drops empty components; ".." at the root stays
// at the root.
std::vector<unsigned short> ResolveComponents(const std::vector<unsigned short>& absolute) {
    // Works as a stack of names: "/a/./b/../c" pushes a, skips ".", pushes b, pops it at ".." and
    // pushes c, which gives "/a/c".
    std::vector<std::vector<unsigned short>> components;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t end = start;
        while (end < absolute.size() && absolute[end] != kSlash) ++end;
        std::vector<unsigned short> component(absolute.begin() + static_cast<std::ptrdiff_t>(start),
                                              absolute.begin() + static_cast<std::ptrdiff_t>(end));
        const bool is_dot = component.size() == 1 && component[0] == '.';
        const bool is_dot_dot = component.size() == 2 && component[0] == '.' && component[1] == '.';
        if (is_dot_dot) {
            // With nothing left to pop, ".." is ignored, so "/../x" gives "/x".
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && !is_dot) {
            components.push_back(std::move(component));
        }
        start = end + 1;
    }
    std::vector<unsigned short> result;
    for (const auto& component : components) {
        result.push_back(kSlash);
        result.insert(result.end(), component.begin(), component.end());
    }
    // A path whose names all cancel out, such as "/a/..", still has to name the root.
    if (result.empty()) result.push_back(kSlash);
    // The caller hands the bare pointer to sstring, so the units need their own terminator.
    result.push_back(0);
    return result;
}

}  // namespace

int FileIO_IsFileNameAbsoluteA(const unsigned char* path) { return path != nullptr && path[0] == '/' ? 1 : 0; }

int FileIO_IsFileNameAbsoluteW(const unsigned short* path) {
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    return FileIO_IsFileNameAbsoluteA(AsBytes(ansi.c_str()));
}

int FileIO_ConvertSlashesToOSTypeA(unsigned char* path) {
    if (path == nullptr) return 0;
    ReplaceBackslashes(path);
    return 1;
}

int FileIO_ConvertSlashesToOSTypeW(unsigned short* path) {
    if (path == nullptr) return 0;
    ReplaceBackslashes(path);
    return 1;
}

int FileIO_ConvertSlashesToOSTypeA(sstring& path) {
    std::string ansi(path.getAnsi());
    ReplaceBackslashes(ansi.data());
    path = ansi.c_str();
    return 1;
}

int FileIO_ConvertSlashesToOSTypeW(sstring& path) {
    // The extra unit copies the terminator too; ReplaceBackslashes runs until it meets a zero.
    std::vector<unsigned short> units(path.getUnicode(), path.getUnicode() + path.getLength() + 1);
    ReplaceBackslashes(units.data());
    path = units.data();
    return 1;
}

int FileIO_ConvertSlashesToOSTypeA(const unsigned char* path, unsigned char* output, unsigned long output_size) {
    return CopyConverted(path, output, output_size);
}

int FileIO_ConvertSlashesToOSTypeW(const unsigned short* path, unsigned short* output, unsigned long output_size) {
    return CopyConverted(path, output, output_size);
}

int FileIO_FindFileInPathA(const unsigned char* name, unsigned char* output) {
    if (name == nullptr || output == nullptr || name[0] == 0) return 0;
    // Only bare names are searched for; a name with a slash already says where the file is.
    if (std::strchr(AsChars(name), '/') != nullptr) return 0;
    const char* search_path = std::getenv("PATH");
    if (search_path == nullptr) return 0;
    std::string_view remaining(search_path);
    for (;;) {
        const std::size_t colon = remaining.find(':');
        // For the last element colon is npos and substr takes all that remains. A trailing colon,
        // as in "/bin:", leaves an empty last element, which is then tried as the current
        // directory.
        std::string_view element = remaining.substr(0, colon);
        // an empty element stands for the current directory, as in the shell
        if (element.empty()) element = ".";
        const std::string candidate = JoinPath(element, AsChars(name));
        // The first existing candidate in PATH order wins. One that is too long is passed over and
        // the search goes on; the same limit applies in CopyOut, so the copy below cannot fail.
        if (candidate.size() < FILEIO_MAX_PATH && FileIO_FileExistsA(AsBytes(candidate.c_str()))) {
            return CopyOut(candidate, output) ? 1 : 0;
        }
        if (colon == std::string_view::npos) return 0;
        remaining.remove_prefix(colon + 1);
    }
}

int FileIO_FindFileInPathW(const unsigned short* name, unsigned short* output) {
    if (output == nullptr) return 0;
    output[0] = 0;
    std::string ansi;
    if (!PathToAnsi(name, ansi)) return 0;
    // The 8-bit search can return 0 without touching its output, so the zeroes here are what makes
    // the caller's output empty after a failed search.
    unsigned char found[FILEIO_MAX_PATH] = {};
    const int result = FileIO_FindFileInPathA(AsBytes(ansi.c_str()), found);
    rez::files::AnsiToUnits(AsChars(found), output, FILEIO_MAX_PATH);
    return result;
}

int FileIO_GetCurrentProcessFullPathA(const unsigned char* path, unsigned char* output) {
    // Three forms are told apart: "/opt/app" is copied as it is, "bin/app" is joined to the
    // current directory, and a bare "app" is looked up in PATH. An empty path falls through to the
    // search, which refuses it.
    if (path == nullptr || output == nullptr) return 0;
    output[0] = 0;
    const std::string_view program(AsChars(path));
    if (!program.empty() && program.front() == '/') return CopyOut(std::string(program), output) ? 1 : 0;
    std::string directory;
    if (program.find('/') != std::string_view::npos) {
        if (!CurrentDirectory(directory)) return 0;
        return CopyOut(JoinPath(directory, program), output) ? 1 : 0;
    }
    unsigned char found[FILEIO_MAX_PATH] = {};
    if (!FileIO_FindFileInPathA(path, found)) return 0;
    // An empty PATH element yields "./app", which still needs the current directory: in "/srv" the
    // result is "/srv/./app". The dot is kept, since nothing is resolved here.
    if (found[0] != '.') return CopyOut(AsChars(found), output) ? 1 : 0;
    if (!CurrentDirectory(directory)) return 0;
    return CopyOut(JoinPath(directory, AsChars(found)), output) ? 1 : 0;
}

int FileIO_GetCurrentProcessFullPathW(const unsigned short* path, unsigned short* output) {
    if (path == nullptr || output == nullptr) return 0;
    output[0] = 0;
    std::string ansi;
    if (!PathToAnsi(path, ansi)) return 0;
    unsigned char full[FILEIO_MAX_PATH] = {};
    const int result = FileIO_GetCurrentProcessFullPathA(AsBytes(ansi.c_str()), full);
    rez::files::AnsiToUnits(AsChars(full), output, FILEIO_MAX_PATH);
    return result;
}

sstring FileIO_CanonicalizePath(const sstring& path) {
    // The ".." steps are resolved on the text alone, without looking at symbolic links. In
    // "/usr/bin", the path "..\lib/x" gives "/usr/lib/x", and an empty path gives the current
    // directory itself.
    std::vector<unsigned short> absolute(path.getUnicode(), path.getUnicode() + path.getLength());
    for (auto& unit : absolute) {
        if (unit == kBackslash) unit = kSlash;
    }
    if (absolute.empty() || absolute.front() != kSlash) {
        unsigned short directory[FILEIO_MAX_PATH] = {};
        FileIO_GetCurrentDirectoryW(directory);
        std::vector<unsigned short> joined(directory, directory + strlen16(directory));
        // At the root this makes a double slash, which is harmless because ResolveComponents drops
        // empty components.
        joined.push_back(kSlash);
        joined.insert(joined.end(), absolute.begin(), absolute.end());
        absolute = std::move(joined);
    }
    const std::vector<unsigned short> canonical = ResolveComponents(absolute);
    return sstring(canonical.data());
}
