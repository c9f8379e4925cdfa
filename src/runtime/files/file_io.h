#pragma once
// The FileIO_ family: the system's one layer over files and directories.
//
// Every function that takes a path comes as an 8-bit twin (suffix A, the path in
// the default LOCALE's code set) and a UTF-16 twin (suffix W). Results are 1 for
// success and 0 for failure; the errno of the last system call made by one of
// these functions is kept process-wide and returned by FileIO_GetLastErr.
// Paths are limited to FILEIO_MAX_PATH - 1 bytes; longer ones are refused with
// ENAMETOOLONG.

class sstring;
struct tm;

// Size of the path buffers (bytes for 8-bit text, units for UTF-16 results).
constexpr unsigned int FILEIO_MAX_PATH = 4095;

// A fixed type, so any value a caller passes is valid and opens read only.
enum ENU_FILE_OPEN : int {
    FILE_OPEN_READ = 0,          // read only; the file must exist
    FILE_OPEN_READWRITE = 1,     // read and write; the file must exist
    FILE_OPEN_CREATE_RW = 2,     // a new, empty file, read and write
    FILE_OPEN_APPEND = 3,        // write at the end; created when missing
    FILE_OPEN_CREATE_WRITE = 4,  // a new, empty file, write only
};

enum ENU_FILE_SEEK : int {
    FILE_SEEK_START = 0,
    FILE_SEEK_END = 1,
    FILE_SEEK_CURRENT = 2,
};

struct FILEDATA;  // one open file
struct DIRDATA;   // one directory listing

// Library state.
int FileIO_Init();
void FileIO_ShutDown();
int FileIO_GetLastErr();

// Files. Modes 2 and 4 delete an existing file and create a new one with
// permission 0600, refusing a symbolic link or a file planted in between.
int FileIO_OpenA(const unsigned char* path, ENU_FILE_OPEN mode, FILEDATA** file);
int FileIO_OpenW(const unsigned short* path, ENU_FILE_OPEN mode, FILEDATA** file);
int FileIO_Read(FILEDATA* file, void* buffer, unsigned long size, unsigned long* bytes_read = nullptr,
                int* at_end = nullptr);
int FileIO_Write(FILEDATA* file, const void* data, unsigned long length, unsigned long* bytes_written = nullptr);
void FileIO_Close(FILEDATA* file);
int FileIO_Seek(FILEDATA* file, ENU_FILE_SEEK origin, unsigned long offset);
int FileIO_Seek(FILEDATA* file, ENU_FILE_SEEK origin, unsigned long offset_low, unsigned long offset_high);
int FileIO_GetCurPos(FILEDATA* file, unsigned long* low, unsigned long* high);
int FileIO_GetSizeA(FILEDATA* file, unsigned long* low, unsigned long* high = nullptr);
int FileIO_GetSizeW(FILEDATA* file, unsigned long* low, unsigned long* high = nullptr);
int FileIO_GetSizeA(const unsigned char* path, unsigned long* low, unsigned long* high);
int FileIO_GetSizeW(const unsigned short* path, unsigned long* low, unsigned long* high);
int FileIO_GetLastMod(FILEDATA* file, struct tm* modified);
int FileIO_Truncate(FILEDATA* file);
// Locks the whole file against other processes; with no_wait non-zero it fails
// at once when another process holds a lock. Records of this process never
// block each other: they share the process's lock, which lasts until the last
// of them lets go (FileIO_UnLock or FileIO_Close), whatever else the process
// opens and closes.
int FileIO_Lock(FILEDATA* file, int no_wait);
int FileIO_UnLock(FILEDATA* file);
int FileIO_FileExistsA(const unsigned char* path);
int FileIO_FileExistsW(const unsigned short* path);
int FileIO_IsFileReadableA(const unsigned char* path);
int FileIO_IsFileReadableW(const unsigned short* path);
int FileIO_FileDeleteA(const unsigned char* path);
int FileIO_FileDeleteW(const unsigned short* path);

// Directories.
int FileIO_DirectoryExistsA(const unsigned char* path);
int FileIO_DirectoryExistsW(const unsigned short* path);
int FileIO_CreateDirectoryA(const unsigned char* path);
int FileIO_CreateDirectoryW(const unsigned short* path);
int FileIO_RemoveDirectoryA(const unsigned char* path);
int FileIO_RemoveDirectoryW(const unsigned short* path);
int FileIO_EnumerateDirectoryA(const unsigned char* path, DIRDATA** listing);
int FileIO_EnumerateDirectoryW(const unsigned short* path, DIRDATA** listing);
// Entries come in directory order, "." and ".." included; the attribute is
// 0x4000 for a directory, else 0.
int FileIO_GetFirstDirEntryA(DIRDATA* listing, int* attribute, unsigned char* name, unsigned int size);
int FileIO_GetNextDirEntryA(DIRDATA* listing, int* attribute, unsigned char* name, unsigned int size);
int FileIO_GetFirstDirEntryW(DIRDATA* listing, int* attribute, unsigned short* name, unsigned int size);
int FileIO_GetNextDirEntryW(DIRDATA* listing, int* attribute, unsigned short* name, unsigned int size);
int FileIO_GetNumEntries(DIRDATA* listing, unsigned long* count);
int FileIO_FreeDirectoryEnumeration(DIRDATA* listing);
int FileIO_SetCurrentDirectoryA(const unsigned char* path);
int FileIO_SetCurrentDirectoryW(const unsigned short* path);
// The buffers hold FILEIO_MAX_PATH bytes or units.
int FileIO_GetCurrentDirectoryA(unsigned char* buffer);
int FileIO_GetCurrentDirectoryW(unsigned short* buffer);

// Paths.
int FileIO_IsFileNameAbsoluteA(const unsigned char* path);
int FileIO_IsFileNameAbsoluteW(const unsigned short* path);
int FileIO_ConvertSlashesToOSTypeA(unsigned char* path);
int FileIO_ConvertSlashesToOSTypeW(unsigned short* path);
int FileIO_ConvertSlashesToOSTypeA(sstring& path);
int FileIO_ConvertSlashesToOSTypeW(sstring& path);
int FileIO_ConvertSlashesToOSTypeA(const unsigned char* path, unsigned char* output, unsigned long output_size);
int FileIO_ConvertSlashesToOSTypeW(const unsigned short* path, unsigned short* output, unsigned long output_size);
// The output buffers hold FILEIO_MAX_PATH bytes or units.
int FileIO_FindFileInPathA(const unsigned char* name, unsigned char* output);
int FileIO_FindFileInPathW(const unsigned short* name, unsigned short* output);
int FileIO_GetCurrentProcessFullPathA(const unsigned char* path, unsigned char* output);
int FileIO_GetCurrentProcessFullPathW(const unsigned short* path, unsigned short* output);
// The absolute form of a path with "." and ".." resolved, repeated and
// trailing slashes removed and backslashes taken as slashes.
sstring FileIO_CanonicalizePath(const sstring& path);
