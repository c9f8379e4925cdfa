/*
 * Gives plug-ins access to the local file system through the runtime library. Calls that take a
 * path convert it with Bytes, run the library function and report failure as false or null.
 * OpenFile and EnumerateDirectory wrap the library's record in a handle object, which the plug-in
 * uses directly and must give back through CloseFile or FreeDirectoryEnumeration. Those two delete
 * the handle, and its destructor releases the record.
 */
#include "admin/platform/services/host_file_handles.h"
#include "admin/platform/services/host_services.h"
#include "rez/services/service_guids.h"
#include "runtime/files/file_io.h"
#include "runtime/text/sstring.h"

// Every operation is the runtime library's 8-bit FileIO_ call on the string's
// 8-bit form. No exception leaves the service: a string that cannot be made
// reports the call as failed.

namespace {

// The pointer belongs to the string and is good only while that string lives unchanged. The
// callers pass their own by-value parameters, which last until the library call has returned.
const unsigned char* Bytes(const sstring& text) { return reinterpret_cast<const unsigned char*>(text.c_str()); }

// Runs the call and turns any exception into false. The conversion to 8 bits has to happen inside
// the callable, since an exception thrown while the arguments are prepared outside it would
// escape.
template <typename Call>
bool Guarded(Call&& call) {
    try {
        return call();
    } catch (...) {
        return false;
    }
}

}  // namespace

const char* HostPluginFileIO::GetGuid() { return PLUGIN_FILEIO_GUID; }

const sstring& HostPluginFileIO::GetDesc() {
    static const sstring description("PluginFileIO:  This plugin is used to access the local filesystem.");
    return description;
}

PluginFile* HostPluginFileIO::OpenFile(sstring path, PluginFile::FILE_ACCESS access) {
    try {
        FILEDATA* file = nullptr;
        // A handle is made only when the call succeeds and also delivers a record, so a
        // HostPluginFile from here never holds null. The access value is cast by number, so both
        // enums must agree.
        if (!FileIO_OpenA(Bytes(path), static_cast<ENU_FILE_OPEN>(access), &file) || file == nullptr) return nullptr;
        return new HostPluginFile(file, path);
    } catch (...) {
        return nullptr;
    }
}

// The cast to the concrete class makes its destructor run, which closes the file. Null is
// accepted, as deleting it does nothing; the pointer must not be used or closed again afterwards.
void HostPluginFileIO::CloseFile(PluginFile* file) {
    // Every file handed out by this service is a HostPluginFile.
    delete static_cast<HostPluginFile*>(file);
}

bool HostPluginFileIO::GetFileSize(sstring path, unsigned long* low, unsigned long* high) {
    // Null outputs and an empty path are refused before the library is called, and the outputs
    // stay untouched on every failure.
    if (low == nullptr || high == nullptr || path.getLength() == 0) return false;
    return Guarded([&] {
        unsigned long size = 0;
        unsigned long ignored = 0;
        if (!FileIO_GetSizeA(Bytes(path), &size, &ignored)) return false;
        *low = size;
        *high = 0;
        return true;
    });
}

bool HostPluginFileIO::IsFileReadable(sstring path) {
    return Guarded([&] { return FileIO_IsFileReadableA(Bytes(path)) != 0; });
}

bool HostPluginFileIO::FileExists(sstring path) {
    return Guarded([&] { return FileIO_FileExistsA(Bytes(path)) != 0; });
}

bool HostPluginFileIO::FileDelete(sstring path) {
    if (path.getLength() == 0) return false;
    return Guarded([&] { return FileIO_FileDeleteA(Bytes(path)) != 0; });
}

int HostPluginFileIO::GetLastErr() { return FileIO_GetLastErr(); }

bool HostPluginFileIO::CreateDirectory(sstring path) {
    return Guarded([&] { return FileIO_CreateDirectoryA(Bytes(path)) != 0; });
}

bool HostPluginFileIO::DirectoryExists(sstring path) {
    return Guarded([&] { return FileIO_DirectoryExistsA(Bytes(path)) != 0; });
}

bool HostPluginFileIO::RemoveDirectory(sstring path) {
    return Guarded([&] { return FileIO_RemoveDirectoryA(Bytes(path)) != 0; });
}

// Works like OpenFile: null stands for a failed call, a missing record or an exception, and the
// caller owns any listing it gets until it passes it to FreeDirectoryEnumeration.
PluginDirectory* HostPluginFileIO::EnumerateDirectory(sstring path) {
    try {
        DIRDATA* listing = nullptr;
        if (!FileIO_EnumerateDirectoryA(Bytes(path), &listing) || listing == nullptr) return nullptr;
        return new HostPluginDirectory(listing);
    } catch (...) {
        return nullptr;
    }
}

void HostPluginFileIO::FreeDirectoryEnumeration(PluginDirectory* directory) {
    delete static_cast<HostPluginDirectory*>(directory);
}

bool HostPluginFileIO::SetCurrentDirectory(sstring path) {
    return Guarded([&] { return FileIO_SetCurrentDirectoryA(Bytes(path)) != 0; });
}

bool HostPluginFileIO::GetCurrentDirectory(sstring& path) {
    return Guarded([&] {
        unsigned char buffer[FILEIO_MAX_PATH] = {};
        if (!FileIO_GetCurrentDirectoryA(buffer)) return false;
        // The assignment stays inside the guarded call because building the string can throw as
        // well; path changes only once the library has filled the buffer.
        path = buffer;
        return true;
    });
}

// Changes the caller's string in place. There is no return value, so a failure is dropped
// silently.
void HostPluginFileIO::ConvertSlashesToOSType(sstring& path) {
    (void)Guarded([&] { return FileIO_ConvertSlashesToOSTypeA(path) != 0; });
}

// An empty name counts as not found without a search. found_path is written only on success, so a
// caller must test the result before using it.
bool HostPluginFileIO::FindFileInPATH(sstring name, sstring& found_path) {
    if (name.getLength() == 0) return false;
    return Guarded([&] {
        unsigned char buffer[FILEIO_MAX_PATH] = {};
        if (!FileIO_FindFileInPathA(Bytes(name), buffer)) return false;
        found_path = buffer;
        return true;
    });
}
