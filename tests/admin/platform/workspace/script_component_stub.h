#pragma once
// A script component with no package behind it: a name, an engine and a private
// object, for tests and benchmarks that drive the workspace's script-component
// pieces directly.
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/script_host.h"

class ScriptComponentStub : public ScriptComponent {
public:
    ScriptComponentStub(RezScriptEngine* engine, const char* name, const char* global_vfs_name)
        : engine_(engine), name_(name), global_vfs_name_(global_vfs_name) {}
    RezScriptEngine* GetEngine() override { return engine_; }
    JSObject* GetPrivateObject() override { return private_object.get(); }
    JSObject* GetConstructorObject() override { return nullptr; }
    sstring GetCompName() override { return name_; }
    sstring GetGlobalVfsName() override { return global_vfs_name_; }
    bool HasIncludedComp(const sstring&) override { return false; }
    bool HasInstance(JSObject*) override { return false; }
    bool IsNative() override { return false; }
    bool CallSetPropFunction(JSContext*, JS::HandleObject, const std::u16string&, JS::HandleValue, bool) override {
        return true;
    }
    bool CallDeletePropFunction(JSContext*, JS::HandleObject, const std::u16string&, bool) override { return true; }
    void LogMessage(int, const sstring&) override {}

    HeapRoot<JSObject*> private_object;

private:
    RezScriptEngine* engine_;
    sstring name_;
    sstring global_vfs_name_;
};
