#pragma once
// The workspace as component plug-ins see it. The order of the virtual operations
// is the calling contract with the plug-ins: never reorder, insert or remove one.

#include "runtime/text/sstring.h"

class ScriptArgs;
class ScriptValue;
class ScriptGlobalVFS;

class ScriptWorkspace {
public:
    virtual bool addSearchPath(const sstring& path) = 0;
    virtual bool prependSearchPath(const sstring& path) = 0;
    virtual void getRuntimeSearchPaths(ScriptArgs& paths) = 0;
    virtual void getCmdLineSearchPaths(ScriptArgs& paths) = 0;
    virtual void getDefaultSearchPaths(ScriptArgs& paths) = 0;
    // Keeps its slot; delivers nothing (getCmdLineArg and numCmdLineArgs serve).
    virtual void getCmdLineArgs(unsigned char*& args, int& length) = 0;
    virtual sstring getCmdLineArg(int index) = 0;
    virtual int numCmdLineArgs() = 0;
    virtual void showCompsInPath() = 0;
    virtual int dispatchEvents() = 0;
    virtual bool getNextEvent(sstring& event) = 0;
    virtual bool cancelNextEvent() = 0;
    virtual int dispatchNextEvent() = 0;
    virtual int dispatchOneEvent() = 0;
    // postNullEvent and postQuitEvent may be called from any thread.
    virtual void postNullEvent() = 0;
    virtual void postQuitEvent(int code) = 0;
    [[noreturn]] virtual void exit(int code) = 0;
    virtual void setLastError(const ScriptValue& error) = 0;
    virtual void getLastError(ScriptValue& error) = 0;
    virtual const sstring& getRezPath() = 0;
    virtual void gc() = 0;
    virtual ScriptGlobalVFS* GetVFS() = 0;
    virtual ~ScriptWorkspace() = default;
};
