#pragma once
// The class description that a component plug-in fills in its ConfigCompClass.
// The order of the virtual operations is a binary contract with component plug-ins.
// Every operation returns true; SetPropHandlers needs all four handlers.

#include "rez/script_handlers.h"
#include "runtime/text/sstring.h"

class ScriptClass {
public:
    virtual bool SetConstructor(ScriptMethodFunc constructor) = 0;
    virtual bool SetDestructor(ScriptMethodFunc destructor) = 0;
    virtual bool SetPropHandlers(ScriptAddPropFunc add, ScriptGetPropFunc get, ScriptSetPropFunc set,
                                 ScriptDelPropFunc del) = 0;
    virtual bool AddMethod(const sstring& name, ScriptMethodFunc method) = 0;
    virtual bool AddStaticMethod(const sstring& name, ScriptMethodFunc method) = 0;
    virtual ~ScriptClass() {}
};
