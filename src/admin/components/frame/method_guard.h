#pragma once
// No C++ exception may leave a handler the engine calls. A slim plug-in's strings
// raise deruError when the host's memory service is gone or out of memory; the
// guard turns that (and anything else) into the method's neutral result.
#include "rez/script_handlers.h"
#include "rez/script_value.h"

inline void NeutralNull(ScriptValue& result) { result.SetAsNull(); }

template <ScriptMethodFunc Method, void (*Neutral)(ScriptValue&) = NeutralNull>
void GuardedMethod(LibManager& libs, ScriptPrivate* privateSide, ScriptObject* object, ScriptArgs& args,
                   ScriptValue& result) noexcept {
    try {
        Method(libs, privateSide, object, args, result);
    } catch (...) {
        try {
            Neutral(result);
        } catch (...) {
            // the result value belongs to the host; leave it as it is
        }
    }
}
