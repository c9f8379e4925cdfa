#pragma once
// One script value as native code sees it. The order of the virtual operations is
// a binary contract with component plug-ins: never reorder, never insert.
//
// Getters report a failed conversion through the optional flag: they set it to true
// and never clear it (GetAsString alone also sets it to false on success).

#include "runtime/text/sstring.h"

struct LOCALE;
class ScriptObject;
class ScriptArray;

class ScriptValue {
public:
    virtual bool IsNull() const = 0;
    virtual bool IsInt() const = 0;
    virtual bool IsBool() const = 0;
    virtual bool IsDouble() const = 0;
    virtual bool IsString() const = 0;
    virtual bool IsObject() const = 0;
    virtual bool IsArray() const = 0;
    virtual int GetAsInt(bool* error = 0) const = 0;
    virtual bool GetAsBool(bool* error = 0) const = 0;
    virtual double GetAsDouble(bool* error = 0) const = 0;
    virtual sstring GetAsString(LOCALE* locale = 0, bool* error = 0) const = 0;
    virtual ScriptObject* GetAsObject(bool* error = 0) const = 0;
    virtual ScriptArray* GetAsArray(bool* error = 0) = 0;
    virtual void SetAsNull() = 0;
    virtual void SetAsInt(int number) = 0;
    virtual void SetAsBool(bool flag) = 0;
    virtual void SetAsDouble(double number) = 0;
    virtual void SetAsString(const sstring& text) = 0;
    virtual void SetAsObject(ScriptObject& object) = 0;
    virtual void SetAsArray(ScriptArray& array) = 0;
    virtual void AssignFrom(const ScriptValue& other) = 0;
    virtual ~ScriptValue() {}
};
