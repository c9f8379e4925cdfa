#pragma once
// The virtual file system of an application: one global VFS (RezGlobalVFS) that
// lists every file of every component that has joined the application under
// "vfs://" + the component's global name, and one local VFS (RezLocalVFS) per
// component-owned script object, which takes paths inside the component's package
// and asks the global VFS. Each VFS gives its owner object the script property
// "vfs", an object of class "VFS" (vfs_script_object.h).

#include "admin/platform/engine/root_registry.h"
#include "admin/platform/vfs/script_vfs.h"
#include "admin/platform/vfs/vfs_component.h"
#include "admin/platform/vfs/vfs_path_list.h"
#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

class RezScriptEngine;

class RezVFS {
public:
    static const sstring VFS_PREFIX;  // "vfs://"

    RezVFS(const RezVFS&) = delete;
    RezVFS& operator=(const RezVFS&) = delete;
    virtual ~RezVFS();

    // Global paths over this VFS's path list (empty for a local VFS).
    virtual bool entryExists(const sstring& path);
    virtual bool entryIsDir(const sstring& path);
    virtual bool entryIsFile(const sstring& path);
    virtual void getNumEntries(const sstring& dir, int& count);
    virtual void getDirEntries(const sstring& dir, sstring* names);

    void GetDirEntries(const sstring& dir, std::vector<sstring>& names);
    // Each name of the listing on standard output, one a line.
    void DumpDirEntries(const sstring& dir);
    VfsComponent* GetComp() const { return component_; }
    // The "vfs" script object once Init has run.
    JSObject* GetScriptObj() const { return script_object_.get(); }
    RezScriptEngine* GetEngine() const { return engine_; }
    const sstring& GetRootName() const { return root_name_; }

    // The VFS whose script object object is; NULL for any other object. Never
    // records anything.
    static RezVFS* FromScriptObject(JSObject* object);

protected:
    RezVFS(VfsComponent* component, JSObject* owner);
    RezVFS(VfsApplication* application, JSObject* owner);
    [[nodiscard]] bool Init(bool global);

    VfsComponent* component_ = nullptr;
    VfsApplication* application_ = nullptr;
    RezScriptEngine* engine_ = nullptr;
    VfsPathList path_list_;

private:
    JSObject* owner_ = nullptr;
    HeapRoot<JSObject*> script_object_;
    sstring root_name_;
    std::string root_name_text_;  // the registry keeps the pointer while rooted
};

class RezGlobalVFS : public RezVFS, public ScriptGlobalVFS {
public:
    RezGlobalVFS(VfsApplication* application, JSObject* owner);
    ~RezGlobalVFS() override;

    // Lists the component's files; always true.
    bool AddComp(VfsComponent* component);
    // The global VFS of the application that owns the engine, NULL when none.
    static RezGlobalVFS* ForEngine(RezScriptEngine* engine);
    // How many handed-out file data blocks have not come back yet.
    static std::size_t CountDataOwners();

    bool entryExists(const sstring& path) override { return RezVFS::entryExists(path); }
    bool entryIsDir(const sstring& path) override { return RezVFS::entryIsDir(path); }
    bool entryIsFile(const sstring& path) override { return RezVFS::entryIsFile(path); }
    void getNumEntries(const sstring& dir, int& count) override { RezVFS::getNumEntries(dir, count); }
    void getDirEntries(const sstring& dir, sstring* names) override { RezVFS::getDirEntries(dir, names); }
    bool getCompInfo(const sstring& path, sstring& compName, sstring& fileName, sstring* root) override;
    const unsigned char* getFileData(const sstring& path, int& length) override;
    void freeFileData(const unsigned char* data) override;
};

class RezLocalVFS : public RezVFS, public ScriptLocalVFS {
public:
    RezLocalVFS(VfsComponent* component, JSObject* owner);
    ~RezLocalVFS() override = default;

    RezGlobalVFS* GetGlobalVFS() const { return global_; }

    // Local paths: inside the owner component's package, with or without a leading '/'.
    bool entryExists(const sstring& path) override;
    bool entryIsDir(const sstring& path) override;
    bool entryIsFile(const sstring& path) override;
    void getNumEntries(const sstring& dir, int& count) override;
    void getDirEntries(const sstring& dir, sstring* names) override;
    sstring convertToGlobalPath(const sstring& localPath) override;

private:
    // The global path of a local directory to list; "/" lists the package root.
    sstring ListingPath(const sstring& dir);

    RezGlobalVFS* global_ = nullptr;
};
