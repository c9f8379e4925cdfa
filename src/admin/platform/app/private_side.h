#pragma once
// The private side of component objects: including further components, the
// component's search paths and friends, and the friend test of shared private
// operations. ComponentPrivateSide is what native handlers receive as their
// ScriptPrivate: private data goes to the object's wrapper, the component
// operations to the functions below.
#include "rez/script_private.h"
#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <string>

class RezComp;
class RezScriptEngine;
class RezScriptObject;
class ScriptArgs;

RezScriptObject* Private_Include(RezScriptObject* self, const sstring& componentName, const sstring& className);
bool Private_AddSearchPath(RezScriptObject* self, const sstring& path);
bool Private_PrependSearchPath(RezScriptObject* self, const sstring& path);
void Private_GetSearchPath(RezScriptObject* self, ScriptArgs& paths);
void Private_ClearSearchPath(RezScriptObject* self);
void Private_RebuildPathCache(RezScriptObject* self);
bool Private_AddFriend(RezScriptObject* self, const sstring& componentName);
bool Private_RemoveFriend(RezScriptObject* self, const sstring& componentName);
// True when the target's component counts the caller's component as a friend.
bool Private_IsFriendOf(RezScriptObject* caller, RezScriptObject* target);

// The body of rez_GetPrivateFunction: only the owning component's scripts, or
// those of its friends, may read a component's private object.
bool RezComp_GetPrivateFunction(RezScriptEngine* engine, JSContext* context, int index, const std::u16string& name,
                                JS::MutableHandleValue result);
// Position of a component's private object in the process-wide list.
int RezComp_RegisterPrivateObject(RezComp* comp);
void RezComp_UnregisterPrivateObject(RezComp* comp);

class ComponentPrivateSide : public ScriptPrivate, public ScriptShared {
public:
    explicit ComponentPrivateSide(RezScriptObject* wrapper) : wrapper_(wrapper) {}
    void SetPrivateData(void* data) override;
    void* GetPrivateData() override;
    void SetPrivateDataAsScriptValue(const ScriptValue& value) override;
    ScriptValue& GetPrivateDataAsScriptValue() override;
    ScriptObject* include(const sstring& componentName, const sstring& className) override;
    bool addSearchPath(const sstring& path) override;
    bool prependSearchPath(const sstring& path) override;
    void getSearchPath(ScriptArgs& paths) override;
    void clearSearchPath() override;
    void rebuildPathCache() override;
    bool addFriend(const sstring& componentName) override;
    bool removeFriend(const sstring& componentName) override;
    ScriptShared* GetSharedPrivateMethods(ScriptObject* target) override;

private:
    RezScriptObject* wrapper_;
};
