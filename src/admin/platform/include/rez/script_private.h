#pragma once
// The private side of a component object (what its own component may do with it)
// and the shared subset that friends of the component may use. Both are seen
// through the same host wrapper as the ScriptObject. The order of the virtual
// operations is a binary contract with component plug-ins.

#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptArgs;
class ScriptValue;
class ScriptShared;

class ScriptPrivate {
public:
    virtual void SetPrivateData(void* data) = 0;
    virtual void* GetPrivateData() = 0;
    virtual void SetPrivateDataAsScriptValue(const ScriptValue& value) = 0;
    virtual ScriptValue& GetPrivateDataAsScriptValue() = 0;
    // The included class's constructor object in the caller's scope, or NULL. An
    // empty class name means the component name.
    virtual ScriptObject* include(const sstring& componentName, const sstring& className) = 0;
    virtual bool addSearchPath(const sstring& path) = 0;
    virtual bool prependSearchPath(const sstring& path) = 0;
    virtual void getSearchPath(ScriptArgs& paths) = 0;
    virtual void clearSearchPath() = 0;
    virtual void rebuildPathCache() = 0;
    virtual bool addFriend(const sstring& componentName) = 0;
    virtual bool removeFriend(const sstring& componentName) = 0;
    // The shared side of the target when its component counts the caller's as a friend.
    virtual ScriptShared* GetSharedPrivateMethods(ScriptObject* target) = 0;
    virtual ~ScriptPrivate() {}
};

class ScriptShared {
public:
    virtual void SetPrivateData(void* data) = 0;
    virtual void* GetPrivateData() = 0;
    virtual void SetPrivateDataAsScriptValue(const ScriptValue& value) = 0;
    virtual ScriptValue& GetPrivateDataAsScriptValue() = 0;
    virtual ScriptObject* include(const sstring& componentName, const sstring& className) = 0;
    virtual bool addSearchPath(const sstring& path) = 0;
    virtual bool prependSearchPath(const sstring& path) = 0;
    virtual ~ScriptShared() {}
};
