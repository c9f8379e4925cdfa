#pragma once
// The private side of component objects as the component model answers it:
// including further components, the component's search paths and friends, and
// the friend test of shared private operations. Wrappers reach these through
// their component (RezComp's Private... operations).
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
