/*
 * Gives each test a fresh engine together with short calls that run script text in its global
 * scope. SetUp creates and starts the engine on the fixture's host, and TearDown shuts it down,
 * destroys it and then collects garbage. TestComponent answers from public fields that a test
 * fills in beforehand, and its property functions write counters and last-call details that the
 * test reads afterwards.
 */
#pragma once
// A small application for engine tests: it owns one started engine, makes a plain
// "CurrentWorkspace" object, and offers a test component whose property handlers
// record how they were called.

#include "admin/platform/engine/object_table.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/script_host.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/engine/text_bridge.h"
#include "plain_workspace_host.h"
#include "rez/services/lib_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// A component as the hooks and wrappers see it.
class TestComponent : public ScriptComponent {
public:
    // The engine is borrowed, not owned, so it must outlive any use of the component.
    explicit TestComponent(RezScriptEngine* engine, bool native = true) : engine_(engine), native_(native) {}
    RezScriptEngine* GetEngine() override { return engine_; }
    JSObject* GetPrivateObject() override { return private_object; }
    JSObject* GetConstructorObject() override { return constructor_object; }
    sstring GetCompName() override { return sstring("TestComp"); }
    sstring GetGlobalVfsName() override { return sstring("TestComp1"); }
    bool HasIncludedComp(const sstring&) override { return false; }
    bool HasInstance(JSObject*) override { return false; }
    bool IsNative() override { return native_; }
    PropertyHandlers GetPropertyHandlers() override { return handlers; }
    // Only records the call and reports success; it does not store the value on the object.
    bool CallSetPropFunction(JSContext*, JS::HandleObject, const std::u16string& name, JS::HandleValue value,
                             bool onClassObject) override {
        ++set_function_calls;
        last_name = name;
        // toInt32 may be called only on an int32 value; anything else is recorded as -1, which
        // looks the same as a real -1.
        last_value_int = value.isInt32() ? value.toInt32() : -1;
        last_on_class = onClassObject;
        return true;
    }
    // Shares last_name and last_on_class with the set function, so a test must read them before
    // the next call of either kind. last_value_int keeps its old value.
    bool CallDeletePropFunction(JSContext*, JS::HandleObject, const std::u16string& name, bool onClassObject) override {
        ++delete_function_calls;
        last_name = name;
        last_on_class = onClassObject;
        return true;
    }
    void LogMessage(int, const sstring&) override {}

    PropertyHandlers handlers;
    JSObject* private_object = nullptr;     // tests keep it reachable themselves
    JSObject* constructor_object = nullptr;
    int set_function_calls = 0;
    int delete_function_calls = 0;
    std::u16string last_name;
    int last_value_int = 0;
    bool last_on_class = false;

private:
    RezScriptEngine* engine_;
    bool native_;
};

// A started engine per test.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<RezScriptEngine>(&host);
        // A failure here makes gtest skip the test body, but TearDown still runs.
        ASSERT_TRUE(engine->StartEngine());
    }
    void TearDown() override {
        if (engine) engine->Shutdown();
        engine.reset();
        RezScriptObject::CollectGarbage();
    }
    JSContext* cx() const { return ScriptProcess::Context(); }
    // Runs text in the global scope and returns its value as a host value.
    RezScriptValue Eval(const char* text) {
        // The realm must be entered before the rooted variables are made and left after they are
        // gone, which the declaration order ensures.
        EngineRealm realm(engine.get());
        JS::RootedObject global(realm.context(), engine->GetGlobal());
        JS::RootedValue value(realm.context());
        EXPECT_TRUE(engine->ExecuteScript(global, sstring(text), &value)) << text;
        return RezScriptValue(engine.get(), value);
    }
    // Returns the outcome instead of failing the test, so scripts that are expected to fail can be
    // run too; the script's value is dropped.
    bool Run(const char* text) {
        EngineRealm realm(engine.get());
        JS::RootedObject global(realm.context(), engine->GetGlobal());
        return engine->ExecuteScript(global, sstring(text), ScriptOrigin{}, false);
    }
    static std::u16string U(const sstring& text) { return ToUtf16(text); }
    static std::string A(const sstring& text) { return ToUtf8(ToUtf16(text)); }

    // Declared before the engine, which holds its address, so that it is destroyed after it.
    TestHost host;
    std::unique_ptr<RezScriptEngine> engine;
};
