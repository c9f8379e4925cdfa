#pragma once
// What the workspace needs of the application it belongs to: its identity, its
// command line, its event queue and its component location caches. The
// application runtime implements it.

#include "admin/platform/vfs/vfs_component.h"
#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <memory>
#include <vector>

// One set of search paths with the components found along them.
class WorkspaceSearchPathSet {
public:
    virtual ~WorkspaceSearchPathSet() = default;
    // The name that the set's log lines and prints show.
    virtual void SetName(const sstring& name) = 0;
    // The base of relative paths; also added as the set's first search path.
    virtual bool SetCurDir(const sstring& dir) = 0;
    virtual bool AddSearchPath(const sstring& path) = 0;
    virtual bool PrependSearchPath(const sstring& path) = 0;
    // Absolute, in search order.
    virtual const std::vector<sstring>& GetAddedPaths() = 0;
    virtual bool GetCompFilename(const sstring& name, sstring& file) = 0;
    // One line per known component on standard output, in name order.
    virtual void ShowCompLocs() = 0;
};

enum DISPATCH_OPTIONS { DISPATCH_LOOP = 0, DISPATCH_NEXT = 1, DISPATCH_ONE = 2 };

class WorkspaceApp : public VfsApplication {
public:
    // The application's directory, absolute.
    virtual sstring GetPath() = 0;
    // The words after the package name on the host's command line.
    virtual std::vector<sstring> GetArgs() = 0;
    // The search paths given with the host's path option.
    virtual std::vector<sstring> GetPaths() = 0;
    // A new, empty search-path set of this application.
    virtual std::unique_ptr<WorkspaceSearchPathSet> NewSearchPathSet() = 0;
    // The script object of the application component, NULL when there is none.
    virtual JSObject* GetAppCompObject() = 0;

    // The event queue. Loop: until the quit event, whose code it returns. Next:
    // -1 at once on an empty queue. One: waits for one event. Both give 0 after
    // an ordinary event.
    virtual int DispatchEvents(DISPATCH_OPTIONS option) = 0;
    virtual bool GetNextEvent(sstring& event) = 0;
    virtual bool CancelNextEvent() = 0;
    virtual void PostNullEvent() = 0;
    virtual void PostQuitEvent(int code) = 0;
    // Ends the process at once with the code.
    [[noreturn]] virtual void Exit(int code) = 0;
};
