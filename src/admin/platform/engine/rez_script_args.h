#pragma once
// The host's argument list and array. Their values are RezScriptValues, so a list
// or an array that a component thread builds holds only host-side data until the
// engine thread turns it into engine values.

#include "admin/platform/engine/rez_script_value.h"
#include "rez/script_args.h"
#include "rez/script_array.h"

#include <jsapi.h>

#include <map>
#include <memory>
#include <vector>

class RezScriptEngine;

class RezScriptArgs : public ScriptArgs {
public:
    explicit RezScriptArgs(RezScriptEngine* engine);
    // The values of a script call, in order.
    RezScriptArgs(RezScriptEngine* engine, const JS::CallArgs& call);
    // A copy of another host list (each value copied).
    explicit RezScriptArgs(ScriptArgs& other);
    RezScriptArgs(const RezScriptArgs& other);
    // Takes the other list's values as they are (no copy, no new roots); the
    // other list is left empty. Any thread.
    RezScriptArgs(RezScriptArgs&& other) noexcept;
    RezScriptArgs& operator=(RezScriptArgs&& other) noexcept;
    ~RezScriptArgs() override;

    void push_back(int number) override;
    void push_back(bool flag) override;
    void push_back(double number) override;
    void push_back(const sstring& text) override;
    void push_back(ScriptObject& object) override;
    void push_back(ScriptValue& value) override;
    int size() override;
    ScriptValue* operator[](int index) override;
    void clear() override;
    // Host-only: appends an engine value (engine thread).
    virtual void push_back(RezScriptEngine* engine, JS::HandleValue value);

    // Host-only: becomes a copy of other, reusing the values this list already
    // has (a list kept for reuse allocates nothing for as many values as before).
    void AssignReusing(const RezScriptArgs& other);
    // Host-only: lets go of what the values hold (roots, wrappers) but keeps them
    // for AssignReusing. Engine thread when a value holds an engine thing.
    void ResetValues();

    // Host-only: replaces the list with the values of a script call.
    void Assign(RezScriptEngine* engine, const JS::CallArgs& call);
    RezScriptEngine* GetEngine() const { return engine_; }
    RezScriptValue& at(std::size_t index) { return *values_[index]; }
    const RezScriptValue& at(std::size_t index) const { return *values_[index]; }
    std::size_t count() const { return values_.size(); }

private:
    RezScriptValue& Append();
    void CopyValues(const RezScriptArgs& other);
    RezScriptEngine* engine_;
    // One allocation a value: a value never moves (its root is registered by
    // address), and a short list costs little (queued events carry one each).
    std::vector<std::unique_ptr<RezScriptValue>> values_;
};

class RezScriptArray : public ScriptArray {
public:
    explicit RezScriptArray(RezScriptEngine* engine);
    RezScriptArray(const RezScriptArray& other);
    RezScriptArray& operator=(const RezScriptArray& other);
    ~RezScriptArray() override;

    void insert(unsigned long index, int number) override;
    void insert(unsigned long index, bool flag) override;
    void insert(unsigned long index, double number) override;
    void insert(unsigned long index, const sstring& text) override;
    void insert(unsigned long index, ScriptObject& object) override;
    void insert(unsigned long index, ScriptValue& value) override;
    int size() override;
    ScriptValue* operator[](int index) override;
    ScriptValue* getFirst(unsigned long& index) override;
    ScriptValue* getNext(unsigned long& index) override;
    void clear() override;
    // Host-only: stores an engine value (engine thread).
    virtual void insert(unsigned long index, RezScriptEngine* engine, JS::HandleValue value);

    // A new script array with the elements under their indices (free indices stay
    // holes); NULL with an exception pending on failure. Engine thread.
    JSObject* GetAsArrayObj(JSContext* context) const;
    // Replaces the elements with those of a script array; holes and undefined
    // elements are left out. Engine thread.
    [[nodiscard]] bool SetAsArrayObj(JS::HandleObject array);
    void SetEngine(RezScriptEngine* engine) { engine_ = engine; }
    RezScriptEngine* GetEngine() const { return engine_; }

private:
    RezScriptValue& Element(unsigned long index);
    RezScriptEngine* engine_;
    std::map<unsigned long, RezScriptValue> elements_;
    std::map<unsigned long, RezScriptValue>::iterator walk_;
    bool walking_ = false;
};
