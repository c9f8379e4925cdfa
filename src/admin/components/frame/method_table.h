#pragma once
// A class's method table, registered in table order by its configure function.
#include <span>

#include "rez/script_handlers.h"

class ScriptClass;

// Where the host routes calls of a method: on instances, on the class object
// (the constructor function), or on both to the same function.
enum class MethodScope { Instance, Static, InstanceAndStatic };

struct ComponentMethod {
    const char* name;
    ScriptMethodFunc function;
    MethodScope scope;
};

// Registers each method in order; a method on both scopes is added as an instance
// method and then as a static method before the next one. False when the class is
// NULL or the host refuses a registration.
[[nodiscard]] bool ComponentFrame_AddMethods(ScriptClass* scriptClass, std::span<const ComponentMethod> methods);
