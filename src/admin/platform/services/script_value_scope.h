#pragma once
// A script value of an object's engine for the length of one service call, given
// back to the engine when the scope ends.
#include "rez/script_engine.h"
#include "rez/script_object.h"

class ScriptValueScope {
public:
    explicit ScriptValueScope(ScriptObject* object)
        : engine_(object ? object->GetEngine() : nullptr), value_(engine_ ? engine_->NewScriptValue() : nullptr) {}
    ~ScriptValueScope() {
        if (value_) engine_->DeleteScriptValue(value_);
    }
    ScriptValueScope(const ScriptValueScope&) = delete;
    ScriptValueScope& operator=(const ScriptValueScope&) = delete;
    ScriptValue* get() const { return value_; }

private:
    ScriptEngine* engine_;
    ScriptValue* value_;
};
