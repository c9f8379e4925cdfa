#pragma once
// The host's script value. A value holds either a host-side datum (null,
// undefined, integer, boolean, number, text, a reference to a wrapper, a copy of an
// array), which any thread may make, or an engine thing (a string, an object),
// which only the engine thread makes and which the value keeps rooted.
// Host-side data become engine values on the engine thread (GetAsJsval).

#include "admin/platform/engine/root_registry.h"
#include "rez/script_value.h"

#include <jsapi.h>

#include <memory>
#include <optional>
#include <string>

class RezScriptEngine;
class RezScriptArray;
class RezScriptObject;

class RezScriptValue : public ScriptValue {
public:
    RezScriptValue();
    explicit RezScriptValue(RezScriptEngine* engine);
    RezScriptValue(RezScriptEngine* engine, JS::HandleValue value);
    RezScriptValue(const RezScriptValue& other);
    RezScriptValue(RezScriptValue&& other) noexcept;
    RezScriptValue& operator=(const RezScriptValue& other);
    ~RezScriptValue() override;

    bool IsNull() const override;
    bool IsInt() const override;
    bool IsBool() const override;
    bool IsDouble() const override;
    bool IsString() const override;
    bool IsObject() const override;
    bool IsArray() const override;
    int GetAsInt(bool* error = 0) const override;
    bool GetAsBool(bool* error = 0) const override;
    double GetAsDouble(bool* error = 0) const override;
    sstring GetAsString(LOCALE* locale = 0, bool* error = 0) const override;
    ScriptObject* GetAsObject(bool* error = 0) const override;
    ScriptArray* GetAsArray(bool* error = 0) override;
    void SetAsNull() override;
    void SetAsInt(int number) override;
    void SetAsBool(bool flag) override;
    void SetAsDouble(double number) override;
    void SetAsString(const sstring& text) override;
    void SetAsObject(ScriptObject& object) override;
    void SetAsArray(ScriptArray& array) override;
    void AssignFrom(const ScriptValue& other) override;

    // Host-only, engine thread. The engine value of the datum (strings and arrays
    // held host-side are made into engine things here); false when the engine has
    // no memory left, with an exception pending.
    virtual bool GetAsJsval(JSContext* context, JS::MutableHandleValue out) const;
    virtual void SetAsJsval(JS::HandleValue value);

    void SetEngine(RezScriptEngine* engine);
    RezScriptEngine* GetEngine() const { return engine_; }
    void Reset();
    bool HoldsRoot() const { return thing_.has_value() && thing_->IsLinked(); }
    bool IsUndefined() const { return kind_ == Kind::Undefined; }
    // Host-side text of a text value (no engine needed), or NULL.
    const std::u16string* HostText() const { return kind_ == Kind::Text ? &text_ : nullptr; }
    // The engine thing the value keeps rooted (a string, an object), or undefined
    // for every host-side datum. Engine thread; rooted only while the value holds it.
    JS::Value EngineThing() const { return kind_ == Kind::Engine ? thing_->get() : JS::UndefinedValue(); }

private:
    enum class Kind { Null, Undefined, Int, Bool, Double, Text, Wrapper, HostArray, Engine };
    void CopyFrom(const RezScriptValue& other);
    void RequireEngine() const;
    RezScriptArray& ResultArray();
    // Runs a conversion on the engine value of the datum.
    template <typename Convert> bool WithEngineValue(Convert&& convert) const;

    RezScriptEngine* engine_ = nullptr;
    Kind kind_ = Kind::Null;
    int int_ = 0;
    bool bool_ = false;
    double double_ = 0.0;
    std::u16string text_;
    RezScriptObject* wrapper_ = nullptr;
    std::unique_ptr<RezScriptArray> host_array_;
    // Made only while the value holds an engine thing: values of plain data then
    // cost the engine nothing.
    std::optional<HeapRoot<JS::Value>> thing_;
    void HoldThing(const JS::Value& value);
    std::unique_ptr<RezScriptArray> result_array_;
};

// Keeps one engine thing alive for a scope (e.g. a compiled script while it runs).
class GCRoot {
public:
    GCRoot(RezScriptEngine* engine, JSObject* thing);
    ~GCRoot();
    GCRoot(const GCRoot&) = delete;
    GCRoot& operator=(const GCRoot&) = delete;

private:
    HeapRoot<JSObject*> root_;
};
