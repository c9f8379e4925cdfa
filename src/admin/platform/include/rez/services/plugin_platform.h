#pragma once
// Lets plug-ins (and their threads) make and free host script-interface objects.
// Virtual order is a binary contract.
#include "rez/services/rez_plugin.h"

class ScriptEngine;
class ScriptObject;
class ScriptArgs;
class ScriptValue;
class ScriptArray;

class PluginPlatform : public RezPlugin {
public:
    virtual ScriptObject* NewScriptObject(ScriptEngine* engine) = 0;
    virtual ScriptArgs* NewScriptArgs(ScriptEngine* engine) = 0;
    virtual ScriptValue* NewScriptValue(ScriptEngine* engine) = 0;
    virtual ScriptArray* NewScriptArray(ScriptEngine* engine) = 0;
    virtual void DeleteScriptObject(ScriptObject* object) = 0;
    virtual void DeleteScriptArgs(ScriptArgs* args) = 0;
    virtual void DeleteScriptValue(ScriptValue* value) = 0;
    virtual void DeleteScriptArray(ScriptArray* array) = 0;
};
