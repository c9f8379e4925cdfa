#pragma once
// Local file access for plug-ins. The handle classes are made by the service and
// handed back to it (CloseFile, FreeDirectoryEnumeration), never deleted by a plug-in;
// they have no virtual destructor on purpose. Virtual order is a binary contract.
#include "rez/services/rez_plugin.h"

class sstring;

class PluginFile {
public:
    enum FILE_ACCESS {
        FILE_READ_ONLY = 0,      // read an existing file
        FILE_READ_WRITE = 1,     // read and write an existing file
        FILE_CREATE_READ_WRITE = 2,  // replace or create, read and write
        FILE_APPEND = 3,         // write at the end, created when missing
        FILE_CREATE_WRITE = 4,   // replace or create, write only
    };
    enum FILE_SEEK { SEEK_FROM_START = 0, SEEK_FROM_END = 1, SEEK_FROM_CURRENT = 2 };

    virtual bool Read(unsigned char* buffer, unsigned long size, unsigned long* read, bool* end_of_file) = 0;
    virtual bool Write(unsigned char* buffer, unsigned long size, unsigned long* written) = 0;
    virtual bool Lock(bool no_wait) = 0;
    virtual bool UnLock() = 0;
    // 64-bit positions and sizes travel as two 32-bit halves, low first.
    virtual bool GetCurPos(unsigned long* low, unsigned long* high) = 0;
    virtual bool Seek(FILE_SEEK origin, unsigned long low, unsigned long high) = 0;
    virtual bool Seek(FILE_SEEK origin, unsigned long low) = 0;
    virtual bool GetSize(unsigned long* low, unsigned long* high) = 0;
    virtual bool Truncate() = 0;

protected:
    ~PluginFile() = default;
};

class PluginDirectory {
public:
    virtual bool GetFirstEntry(sstring& name, bool* is_directory) = 0;
    virtual bool GetNextEntry(sstring& name, bool* is_directory) = 0;
    virtual bool GetNumEntries(unsigned long* count) = 0;

protected:
    ~PluginDirectory() = default;
};

class PluginFileIO : public RezPlugin {
public:
    virtual PluginFile* OpenFile(sstring path, PluginFile::FILE_ACCESS access) = 0;
    virtual void CloseFile(PluginFile* file) = 0;
    virtual bool GetFileSize(sstring path, unsigned long* low, unsigned long* high) = 0;
    virtual bool IsFileReadable(sstring path) = 0;
    virtual bool FileExists(sstring path) = 0;
    virtual bool FileDelete(sstring path) = 0;
    virtual int GetLastErr() = 0;
    virtual bool CreateDirectory(sstring path) = 0;
    virtual bool DirectoryExists(sstring path) = 0;
    virtual bool RemoveDirectory(sstring path) = 0;
    virtual PluginDirectory* EnumerateDirectory(sstring path) = 0;
    virtual void FreeDirectoryEnumeration(PluginDirectory* directory) = 0;
    virtual bool SetCurrentDirectory(sstring path) = 0;
    virtual bool GetCurrentDirectory(sstring& path) = 0;
    virtual void ConvertSlashesToOSType(sstring& path) = 0;
    virtual bool FindFileInPATH(sstring name, sstring& found_path) = 0;
};
