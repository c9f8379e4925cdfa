#pragma once
// Function types through which the host calls into component plug-ins. Their
// argument lists are part of the plug-in contract: never change them.

class LibManager;
class ScriptPrivate;
class ScriptObject;
class ScriptArgs;
class ScriptValue;

// A native method, constructor, destructor or event handler. The result value
// arrives null; the private side is NULL when the object has no wrapper.
typedef void (*ScriptMethodFunc)(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object,
                                 ScriptArgs& args, ScriptValue& result);

// Getter and setter of a property added with ScriptObject::AddProperty.
typedef void (*ScriptPropGetterFunc)(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object,
                                     signed char tinyId, ScriptValue& value);
typedef void (*ScriptPropSetterFunc)(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object,
                                     signed char tinyId, const ScriptValue& value);

// Runs on the application thread right after the handler of an event queued with
// triggerAsyncWithCallback, with the handler's result.
typedef void (*ScriptAsyncCallbackFunc)(ScriptValue& result, void* parameter);

// Property handlers of a native component class. The last argument is true when the
// object is the class's constructor object, false for an instance.
typedef bool (*ScriptAddPropFunc)(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object,
                                  const ScriptValue& name, bool onClassObject);
typedef void (*ScriptGetPropFunc)(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object,
                                  const ScriptValue& name, ScriptValue& value, bool onClassObject);
typedef void (*ScriptSetPropFunc)(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object,
                                  const ScriptValue& name, const ScriptValue& value, bool onClassObject);
typedef void (*ScriptDelPropFunc)(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object,
                                  const ScriptValue& name, bool onClassObject);
