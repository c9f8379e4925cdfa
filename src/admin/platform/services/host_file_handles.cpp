/*
 * Implements the plug-in file and directory handles on top of the FileIO_ calls of the runtime
 * library. Each method passes the record held by its object to one library call and turns the
 * integer result into a bool. Where a result goes through a local variable first, the caller's
 * output is written only after the call has succeeded. Both directory steps share TakeEntry, which
 * differs only in the library function it is given.
 */
#include "admin/platform/services/host_file_handles.h"

namespace {

// The runtime library's directory attribute bit.
constexpr int kDirectoryAttribute = 0x4000;

using EntryFunc = int (*)(DIRDATA*, int*, unsigned char*, unsigned int);

// On failure name and is_directory keep their old values. The attribute is tested by its bit and
// not by equality, since other bits may be set too: 0x41ED & 0x4000 is not zero and means a
// directory, 0x81A4 & 0x4000 is zero and does not.
bool TakeEntry(EntryFunc take, DIRDATA* listing, sstring& name, bool* is_directory) {
    // Names that do not fit (4,095 bytes with the terminator) are refused by the
    // runtime library, which then leaves its cursor where it was.
    unsigned char buffer[FILEIO_MAX_PATH] = {};
    int attribute = 0;
    if (!take(listing, &attribute, buffer, sizeof buffer)) return false;
    name = buffer;
    if (is_directory) *is_directory = (attribute & kDirectoryAttribute) != 0;
    return true;
}

}  // namespace

HostPluginFile::~HostPluginFile() { FileIO_Close(file_); }

bool HostPluginFile::Read(unsigned char* buffer, unsigned long size, unsigned long* read, bool* end_of_file) {
    unsigned long count = 0;
    if (!FileIO_Read(file_, buffer, size, &count)) return false;
    if (read) *read = count;
    // The end is reported by a successful read of no bytes, not by a short one: if a 10-byte file
    // is read in blocks of 4 and the counts are 4, 4, 2 and 0, only the fourth call sets
    // end_of_file. Both output pointers may be null.
    if (end_of_file) *end_of_file = count == 0;
    return true;
}

bool HostPluginFile::Write(unsigned char* buffer, unsigned long size, unsigned long* written) {
    unsigned long count = 0;
    if (!FileIO_Write(file_, buffer, size, &count)) return false;
    if (written) *written = count;
    return true;
}

bool HostPluginFile::Lock(bool no_wait) { return FileIO_Lock(file_, no_wait ? 1 : 0) != 0; }

bool HostPluginFile::UnLock() { return FileIO_UnLock(file_) != 0; }

bool HostPluginFile::GetCurPos(unsigned long* low, unsigned long* high) {
    if (low == nullptr || high == nullptr) return false;
    unsigned long position = 0;
    unsigned long ignored = 0;
    if (!FileIO_GetCurPos(file_, &position, &ignored)) return false;
    *low = position;
    *high = 0;
    return true;
}

// The cast carries the number over unchanged, so FILE_SEEK and ENU_FILE_SEEK must number their
// origins alike. Only the low part of the offset reaches the library.
bool HostPluginFile::Seek(FILE_SEEK origin, unsigned long low, unsigned long) {
    return FileIO_Seek(file_, static_cast<ENU_FILE_SEEK>(origin), low) != 0;
}

bool HostPluginFile::Seek(FILE_SEEK origin, unsigned long low) { return Seek(origin, low, 0); }

bool HostPluginFile::GetSize(unsigned long* low, unsigned long* high) {
    // Unlike GetCurPos, which needs both pointers, this accepts a null high.
    if (low == nullptr) return false;
    unsigned long size = 0;
    if (!FileIO_GetSizeA(file_, &size)) return false;
    *low = size;
    if (high) *high = 0;
    return true;
}

bool HostPluginFile::Truncate() { return FileIO_Truncate(file_) != 0; }

HostPluginDirectory::~HostPluginDirectory() { (void)FileIO_FreeDirectoryEnumeration(listing_); }

bool HostPluginDirectory::GetFirstEntry(sstring& name, bool* is_directory) {
    return TakeEntry(&FileIO_GetFirstDirEntryA, listing_, name, is_directory);
}

bool HostPluginDirectory::GetNextEntry(sstring& name, bool* is_directory) {
    return TakeEntry(&FileIO_GetNextDirEntryA, listing_, name, is_directory);
}

bool HostPluginDirectory::GetNumEntries(unsigned long* count) {
    if (count == nullptr) return false;
    return FileIO_GetNumEntries(listing_, count) != 0;
}
