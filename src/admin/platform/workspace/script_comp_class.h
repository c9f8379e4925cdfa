#pragma once
// The script side of a script component's class: defining the class in an
// including scope and turning a new object into an instance. The component model
// owns the bookkeeping around them (instances, constructor object, default
// functions); these functions do the engine work.

#include "admin/platform/workspace/script_comp_manifest.h"
#include "runtime/text/sstring.h"

#include <jsapi.h>

class RezScriptEngine;
class RezScriptObject;
class ScriptComponent;

struct ScriptCompClassRef {
    ScriptComponent* component = nullptr;  // the engine's view of the component
    JSObject* privateObject = nullptr;    // the scope its code ran in
    sstring className;
    const ScriptCompManifest* manifest = nullptr;
};

// Runs the class constructor text in target and binds the class methods and
// values on the class object; the class object, or NULL when the class name is
// no identifier or the text cannot run (reported on standard error).
JSObject* DefineScriptCompClass(RezScriptEngine* engine, const ScriptCompClassRef& ref, JS::HandleObject target);

// Binds the instance methods and values on object, then calls the constructor
// function named in the manifest (when it names a function) with the elements
// 0 .. argumentCount-1 of arguments. False when a method name names no function
// of the component's code or the constructor fails; the details have then gone
// to standard error and an exception is pending for the script's new.
[[nodiscard]] bool InitScriptCompInstance(RezScriptEngine* engine, const ScriptCompClassRef& ref,
                                          JS::HandleObject object, uint32_t argumentCount,
                                          JS::HandleObject arguments);
