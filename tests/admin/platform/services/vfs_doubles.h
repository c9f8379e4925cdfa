/*
 * Plays the objects a plug-in passes to the file loading service, with answers set by the test and
 * no engine behind them. A FakeObject leads to its parent, its local files and its workspace, and
 * the workspace leads on to the global files. A local path becomes a global one in FakeLocalVfs,
 * and that text is the key FakeGlobalVfs looks up. Along the way the doubles record the paths
 * asked for, the buffers still out, the objects created, the reference balance and the messages
 * logged, for a test to check afterwards. The doubles borrow each other through raw pointers, so
 * the test must keep them alive together.
 */
#pragma once
// Stand-ins for what the file loading service asks of the objects a plug-in passes:
// their parents, component names, local virtual files, workspace and the global
// virtual files. The engine's objects do not carry local virtual files yet, so the
// object side is played here; everything else a double does not need stays inert.
#include <map>
#include <string>
#include <vector>

#include "admin/platform/vfs/script_vfs.h"
#include "admin/platform/workspace/script_workspace.h"
#include "rez/script_object.h"
#include "runtime/text/sstring.h"

// Files by global path; counts what was handed out and not given back.
class FakeGlobalVfs final : public ScriptGlobalVFS {
public:
    std::map<std::string, std::string> files;
    // Rises for a successful getFileData and falls for each freeFileData. Zero after the service
    // has finished means both sides balance; a negative value means more came back than went out.
    int outstanding = 0;
    // Holds each path passed to getFileData in call order, misses and repeats included, so a test
    // can check which places were tried and in what order.
    std::vector<std::string> asked;

    bool entryExists(const sstring& path) override { return files.count(path.c_str()) > 0; }
    bool entryIsDir(const sstring&) override { return false; }
    bool entryIsFile(const sstring& path) override { return entryExists(path); }
    void getNumEntries(const sstring&, int& count) override { count = 0; }
    void getDirEntries(const sstring&, sstring*) override {}
    bool getCompInfo(const sstring&, sstring&, sstring&, sstring*) override { return false; }
    // The path is noted before the lookup, so a miss is recorded too. A miss returns null and
    // leaves both length and outstanding as they were.
    const unsigned char* getFileData(const sstring& path, int& length) override {
        asked.push_back(path.c_str());
        auto found = files.find(path.c_str());
        if (found == files.end()) return nullptr;
        length = static_cast<int>(found->second.size());
        // Each call allocates a fresh buffer, so readers of one path never share memory. The extra
        // byte is neither set nor counted: a 3-byte file gets a 4-byte buffer and length 3, so a
        // reader must go by length and not look for a terminator. An empty file gives a non-null
        // pointer with length 0, which keeps it apart from a miss.
        auto* copy = new unsigned char[found->second.size() + 1];
        found->second.copy(reinterpret_cast<char*>(copy), found->second.size());
        ++outstanding;
        return copy;
    }
    // Takes a pointer from getFileData, whose new[] pairs with the delete[] here. A null pointer
    // would free nothing yet still lower the count.
    void freeFileData(const unsigned char* data) override {
        --outstanding;
        delete[] data;
    }
};

// A component's local files: local paths map under "vfs://" + its global name.
class FakeLocalVfs final : public ScriptLocalVFS {
public:
    explicit FakeLocalVfs(std::string global_name) : global_name_(std::move(global_name)) {}
    // The queries deny that anything exists, whatever the global double holds. Of this class, only
    // convertToGlobalPath gives a useful answer.
    bool entryExists(const sstring&) override { return false; }
    bool entryIsDir(const sstring&) override { return false; }
    bool entryIsFile(const sstring&) override { return false; }
    void getNumEntries(const sstring&, int& count) override { count = 0; }
    void getDirEntries(const sstring&, sstring*) override {}
    sstring convertToGlobalPath(const sstring& local) override {
        if (local.getLength() == 0) return sstring();
        return sstring(("vfs://" + global_name_ + "/" + local.c_str()).c_str());
    }

private:
    std::string global_name_;
};

// Exists to lead from an object to the global files through GetVFS. Searches, arguments and events
// answer with empty or zero values.
class FakeWorkspace final : public ScriptWorkspace {
public:
    // The pointer is borrowed and handed back as it is by GetVFS, so the global double must
    // outlive this one.
    explicit FakeWorkspace(ScriptGlobalVFS* vfs) : vfs_(vfs) {}
    bool addSearchPath(const sstring&) override { return false; }
    bool prependSearchPath(const sstring&) override { return false; }
    void getRuntimeSearchPaths(ScriptArgs&) override {}
    void getCmdLineSearchPaths(ScriptArgs&) override {}
    void getDefaultSearchPaths(ScriptArgs&) override {}
    void getCmdLineArgs(unsigned char*& args, int& length) override {
        args = nullptr;
        length = 0;
    }
    sstring getCmdLineArg(int) override { return sstring(); }
    int numCmdLineArgs() override { return 0; }
    void showCompsInPath() override {}
    int dispatchEvents() override { return 0; }
    bool getNextEvent(sstring&) override { return false; }
    bool cancelNextEvent() override { return false; }
    int dispatchNextEvent() override { return 0; }
    int dispatchOneEvent() override { return 0; }
    void postNullEvent() override {}
    void postQuitEvent(int) override {}
    // Unlike its inert neighbours this one acts: it ends the whole test process with the given
    // code, since a [[noreturn]] function may not return.
    [[noreturn]] void exit(int code) override { std::exit(code); }
    void setLastError(const ScriptValue&) override {}
    void getLastError(ScriptValue&) override {}
    // The result is a reference, so it needs a member to refer to; nothing here assigns rez_path_,
    // which keeps its default value.
    const sstring& getRezPath() override { return rez_path_; }
    void gc() override {}
    ScriptGlobalVFS* GetVFS() override { return vfs_; }

private:
    ScriptGlobalVFS* vfs_;
    sstring rez_path_;
};

// An object of a component, in a chain of parents.
class FakeObject final : public ScriptObject {
public:
    // Nothing passed in is owned or counted: the parent, workspace and local files are borrowed,
    // and references stays at 0. Build a chain from the outermost parent inwards, as each child
    // needs its parent's address.
    FakeObject(std::string component, ScriptObject* parent, ScriptWorkspace* workspace, ScriptLocalVFS* vfs)
        : component_(std::move(component)), parent_(parent), workspace_(workspace), vfs_(vfs) {}

    // What create(name) gives: the object to hand out for that class name.
    std::map<std::string, ScriptObject*> creatable;
    // Names passed to create, in call order, including those for which creatable has no object.
    std::vector<std::string> created;
    // A plain balance that starts at 0. Reaching 0 again deletes nothing, so a test can still
    // inspect the object after its last release.
    int references = 0;
    // Filled by logMsg alone; error and developer messages are dropped.
    std::vector<std::string> log;

    ScriptObject* GetParent() override { return parent_; }
    ScriptObject* GetPrototype() override { return nullptr; }
    void SetParent(ScriptObject* parent) override { parent_ = parent; }
    void SetPrototype(ScriptObject*) override {}
    bool AddMethod(const sstring&, ScriptObject*, ScriptMethodFunc) override { return false; }
    void DeleteMethod(const sstring&) override {}
    bool CallMethod(const sstring&, ScriptArgs&, ScriptValue&, bool) override { return false; }
    bool CallMethod(ScriptValue&, ScriptArgs&, ScriptValue&, bool) override { return false; }
    bool AddProperty(const sstring&, signed char, unsigned char, ScriptPropGetterFunc, ScriptPropSetterFunc,
                     ScriptValue&) override {
        return false;
    }
    void DeleteProperty(const sstring&) override {}
    void SetProperty(const sstring&, const ScriptValue&) override {}
    bool GetProperty(const sstring&, ScriptValue&) override { return false; }
    bool SetPropertyFlags(const sstring&, int) override { return false; }
    bool ExecuteFile(const sstring&) override { return false; }
    bool ExecuteScript(const sstring&) override { return false; }
    bool ExecuteScript(const sstring&, ScriptValue&) override { return false; }
    bool GetObjResultFromScript(const sstring&, ScriptValue&) override { return false; }
    void AddRef() override { ++references; }
    void ReleaseRef() override { --references; }
    sstring getCompName() override { return sstring(component_.c_str()); }
    sstring getGlobalCompName() override { return sstring(); }
    // Hands out the same object each time one name is asked for, and null for a name not in
    // creatable. The object's references are left alone, so any change in them comes from the code
    // under test.
    ScriptObject* create(const sstring& name) override {
        created.push_back(name.c_str());
        auto found = creatable.find(name.c_str());
        return found == creatable.end() ? nullptr : found->second;
    }
    bool hasIncluded(const sstring&) override { return false; }
    bool trigger(ScriptObject*, const sstring&, ScriptArgs&, ScriptValue&) override { return false; }
    bool triggerAsync(ScriptObject*, const sstring&, ScriptArgs&) override { return false; }
    bool triggerAsyncWithCallback(ScriptObject*, const sstring&, ScriptArgs&, ScriptAsyncCallbackFunc, void*) override {
        return false;
    }
    void listen(const sstring&, ScriptMethodFunc) override {}
    void listenRedirect(const sstring&, ScriptObject*, ScriptMethodFunc) override {}
    void unlisten(const sstring&) override {}
    bool isListeningForEvent(const sstring&) override { return false; }
    bool isAnyoneSubscribedToEvent(const sstring&) override { return false; }
    bool subscribe(ScriptObject*, const sstring&, ScriptMethodFunc) override { return false; }
    bool broadcast(const sstring&, ScriptArgs&) override { return false; }
    ScriptEngine* GetEngine() override { return nullptr; }
    ScriptWorkspace* GetWorkspace() override { return workspace_; }
    ScriptLocalVFS* GetVFS() override { return vfs_; }
    void logMsg(const sstring& text) override { log.push_back(text.c_str()); }
    void logErrMsg(const sstring&) override {}
    void logDevMsg(const sstring&) override {}

private:
    std::string component_;
    ScriptObject* parent_;
    ScriptWorkspace* workspace_;
    ScriptLocalVFS* vfs_;
};
