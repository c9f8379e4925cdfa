#pragma once
// The two faces of the virtual file system that component plug-ins call. The order
// of the virtual operations is the calling contract with the plug-ins: never
// reorder, insert or remove one.

#include "runtime/text/sstring.h"

class ScriptLocalVFS {
public:
    virtual bool entryExists(const sstring& path) = 0;
    virtual bool entryIsDir(const sstring& path) = 0;
    virtual bool entryIsFile(const sstring& path) = 0;
    virtual void getNumEntries(const sstring& dir, int& count) = 0;
    // names: room for the count that getNumEntries gives for the same dir.
    virtual void getDirEntries(const sstring& dir, sstring* names) = 0;
    virtual sstring convertToGlobalPath(const sstring& localPath) = 0;
    virtual ~ScriptLocalVFS() = default;
};

class ScriptGlobalVFS {
public:
    virtual bool entryExists(const sstring& path) = 0;
    virtual bool entryIsDir(const sstring& path) = 0;
    virtual bool entryIsFile(const sstring& path) = 0;
    virtual void getNumEntries(const sstring& dir, int& count) = 0;
    virtual void getDirEntries(const sstring& dir, sstring* names) = 0;
    virtual bool getCompInfo(const sstring& path, sstring& compName, sstring& fileName, sstring* root) = 0;
    // Data belongs to the component that made it: hand every non-null result back
    // to freeFileData exactly once.
    virtual const unsigned char* getFileData(const sstring& path, int& length) = 0;
    virtual void freeFileData(const unsigned char* data) = 0;
    virtual ~ScriptGlobalVFS() = default;
};
