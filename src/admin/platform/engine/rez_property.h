#pragma once
// The host's records of the properties of component objects, and the property
// hooks that consult them. The hooks are a proxy handler: objects the host makes
// for components (instances and constructor objects) are proxies over a plain
// target that holds their ordinary properties.

#include "admin/platform/engine/rez_script_value.h"
#include "rez/script_handlers.h"

#include <jsapi.h>

#include <string>

class RezScriptEngine;
class ScriptComponent;

struct RezProperty {
    RezScriptEngine* engine = nullptr;
    ScriptComponent* component = nullptr;
    bool nativeMethod = false;   // a method whose implementation is `native`
    bool onClassObject = false;  // the property belongs to a constructor object
    bool hostValue = false;      // the host keeps the value in this record
    RezScriptValue value;
    ScriptMethodFunc native = nullptr;

    // Fills every field; the value is bound to the engine.
    void Set(RezScriptEngine* engine, ScriptComponent* component, bool nativeMethod, bool onClassObject,
             bool hostValue, JS::HandleValue value, ScriptMethodFunc native);
    // Sets engine, component and flags; value and native stay.
    void SetFlags(RezScriptEngine* engine, ScriptComponent* component, bool nativeMethod, bool onClassObject,
                  bool hostValue);
};

// The record of the name on the object, made empty when absent. NULL only when
// memory runs out.
RezProperty* FindProperty(JSObject* object, const std::u16string& name);
bool HasProperty(JSObject* object, const std::u16string& name);
// The record of the name on the object, NULL when there is none. Makes nothing.
RezProperty* FindExistingProperty(JSObject* object, const std::u16string& name);
void RemoveProperty(JSObject* object, const std::u16string& name);
// Empties the value of every record (their roots go); the records stay.
void FreeProperties();
// True when the object is a function (also behind a hooked proxy).
bool IsStatic(RezScriptEngine* engine, JSObject* object);
// The component an object was registered with (RegisterObjectComponent), or NULL.
ScriptComponent* LookupObjectComponent(JSObject* object);
void RegisterObjectComponent(JSObject* object, ScriptComponent* component);
// Marks an object registered with its component as one of its instances: when the
// collector frees it, the component is told (ScriptComponent::InstanceCollected).
void MarkObjectInstance(JSObject* object, bool instance);

// A new object whose property reads, writes and deletions go through the records.
// target: the object that stores ordinary properties (a new plain object when NULL);
// a function target makes a callable, constructible hooked function.
JSObject* NewHookedObject(RezScriptEngine* engine, JS::HandleObject target, JS::HandleObject prototype);
bool IsHookedObject(JSObject* object);
// The target behind a hooked object, the object itself otherwise.
JSObject* UnhookedTarget(JSObject* object);
