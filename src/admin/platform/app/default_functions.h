#pragma once
// The 23 script functions every component object carries (instances, constructor
// objects and script components' private objects): events, private data,
// include, search paths, friends, naming and creation, each with its usage text
// and access check.
#include <jsapi.h>

class RezComp;
class RezScriptEngine;
class RezScriptObject;

// privateObject: true for private and constructor objects, whose per-instance
// functions answer with an error instead.
[[nodiscard]] bool AddIDefaultFuncs(RezComp* component, RezScriptEngine* engine, JSObject* object,
                                    bool privateObject);
// The access check of the private functions: the caller is the component whose
// script is running.
bool ValidCaller(RezScriptEngine* engine, RezScriptObject* target, bool allowFriends);
