#pragma once
// The argument list of a script call as native code sees it. The order of the
// virtual operations is a binary contract with component plug-ins.

#include "runtime/text/sstring.h"

class ScriptObject;
class ScriptValue;

class ScriptArgs {
public:
    virtual void push_back(int number) = 0;
    virtual void push_back(bool flag) = 0;
    virtual void push_back(double number) = 0;
    virtual void push_back(const sstring& text) = 0;
    virtual void push_back(ScriptObject& object) = 0;
    virtual void push_back(ScriptValue& value) = 0;  // appends a copy
    virtual int size() = 0;
    // Valid for 0 <= index < size() only.
    virtual ScriptValue* operator[](int index) = 0;
    virtual void clear() = 0;
    virtual ~ScriptArgs() {}
};
