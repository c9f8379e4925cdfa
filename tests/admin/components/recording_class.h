#pragma once
// The host side of ConfigCompClass for tests: records what a plug-in registers, in
// order, and can put the registered methods on script objects so that scripts call
// them (the component loader that makes real class objects is not part of this
// build).
#include <string>
#include <vector>

#include "rez/script_class.h"

class ScriptObject;

class RecordingClass final : public ScriptClass {
public:
    struct Registration {
        std::string name;
        bool is_static;
        ScriptMethodFunc function;
    };

    bool SetConstructor(ScriptMethodFunc function) override;
    bool SetDestructor(ScriptMethodFunc function) override;
    bool SetPropHandlers(ScriptAddPropFunc add, ScriptGetPropFunc get, ScriptSetPropFunc set,
                         ScriptDelPropFunc del) override;
    bool AddMethod(const sstring& name, ScriptMethodFunc method) override;
    bool AddStaticMethod(const sstring& name, ScriptMethodFunc method) override;

    // The first registration of that name and scope, NULL when there is none.
    ScriptMethodFunc Find(const std::string& name, bool is_static) const;
    // Adds the static methods to the class object and the instance methods to the
    // instance; false when the engine refuses one.
    bool Install(ScriptObject* class_object, ScriptObject* instance) const;

    std::vector<Registration> registrations;
    ScriptMethodFunc constructor = nullptr;
    ScriptMethodFunc destructor = nullptr;
    bool has_property_handlers = false;
};
