/*
 * Collects what a plug-in registers on a class and lets a test look it up or use it. The setters
 * and the two Add methods fill the public fields in call order; Find and Install read the same
 * list later, so both see only what was registered before they are called.
 */
#include "recording_class.h"

#include "rez/script_object.h"

bool RecordingClass::SetConstructor(ScriptMethodFunc function) {
    constructor = function;
    return true;
}

bool RecordingClass::SetDestructor(ScriptMethodFunc function) {
    destructor = function;
    return true;
}

bool RecordingClass::SetPropHandlers(ScriptAddPropFunc add, ScriptGetPropFunc get, ScriptSetPropFunc set,
                                     ScriptDelPropFunc del) {
    // One null handler among the four is enough to leave this false.
    has_property_handlers = add && get && set && del;
    return has_property_handlers;
}

bool RecordingClass::AddMethod(const sstring& name, ScriptMethodFunc method) {
    registrations.push_back({name.c_str(), false, method});
    return true;
}

bool RecordingClass::AddStaticMethod(const sstring& name, ScriptMethodFunc method) {
    registrations.push_back({name.c_str(), true, method});
    return true;
}

ScriptMethodFunc RecordingClass::Find(const std::string& name, bool is_static) const {
    for (const Registration& registration : registrations)
        if (registration.name == name && registration.is_static == is_static) return registration.function;
    return nullptr;
}

bool RecordingClass::Install(ScriptObject* class_object, ScriptObject* instance) const {
    for (const Registration& registration : registrations) {
        ScriptObject* target = registration.is_static ? class_object : instance;
        // A null target skips only its own scope, so a test can install just the static or just
        // the instance methods.
        if (target == nullptr) continue;
        // Objects of no component report false but are callable all the same.
        (void)target->AddMethod(sstring(registration.name.c_str()), target, registration.function);
    }
    return true;
}
