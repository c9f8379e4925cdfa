#pragma once
// An application's script engine as component plug-ins see it. The order of the
// virtual operations is a binary contract with component plug-ins.
//
// The caller owns what the New... factories return and gives it back through the
// matching Delete... operation. Script objects are not owned by the caller:
// DeleteScriptObject only drops every reference held on the wrapper.

#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptArgs;
class ScriptValue;
class ScriptArray;

class ScriptEngine {
public:
    virtual sstring GetVersion() = 0;
    virtual sstring GetJSVersion() = 0;
    virtual ScriptObject* GetGlobalObj() = 0;
    virtual ScriptObject* GetWorkspaceObj() = 0;
    virtual ScriptObject* CreateObject(ScriptObject* first, ScriptObject* parent, ScriptObject* prototype) = 0;
    virtual ScriptObject* CreateObjectAsProperty(ScriptObject* owner, ScriptObject* prototype,
                                                 const sstring& name, unsigned char attributes) = 0;
    virtual ScriptObject* CreateObjectFromClass(ScriptObject* scope, const sstring& className) = 0;
    virtual ScriptObject* NewScriptObject() = 0;
    virtual ScriptArgs* NewScriptArgs() = 0;
    virtual ScriptValue* NewScriptValue() = 0;
    virtual ScriptArray* NewScriptArray() = 0;
    virtual void DeleteScriptObject(ScriptObject* object) = 0;
    virtual void DeleteScriptArgs(ScriptArgs* args) = 0;
    virtual void DeleteScriptValue(ScriptValue* value) = 0;
    virtual void DeleteScriptArray(ScriptArray* array) = 0;
    virtual ~ScriptEngine() {}
};
