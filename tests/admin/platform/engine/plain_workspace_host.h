#pragma once
// The smallest application an engine can start under: the workspace is a plain
// "CurrentWorkspace" object on the global. Shared by the engine tests and the
// engine benchmark, so it depends on nothing but the engine.

#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/script_host.h"
#include "admin/platform/engine/script_process.h"
#include "rez/services/lib_manager.h"

#include <memory>

class TestWorkspace : public EngineWorkspace {
public:
    explicit TestWorkspace(JSObject* object) : object_(object) {}
    JSObject* GetObject() override { return object_; }
    ScriptWorkspace* GetScriptWorkspace() override { return nullptr; }

private:
    JSObject* object_;  // reachable as a property of the global object
};

class TestHost : public ScriptHost {
public:
    bool refuse_workspace = false;
    LibManager& GetLibManager() override { return ::GetLibManager(); }
    std::unique_ptr<EngineWorkspace> CreateWorkspace(RezScriptEngine& engine) override {
        if (refuse_workspace) return nullptr;
        EngineRealm realm(&engine);
        JS::RootedObject global(realm.context(), engine.GetGlobal());
        JS::RootedObject workspace(realm.context(), JS_NewPlainObject(realm.context()));
        if (workspace == nullptr || !JS_DefineProperty(realm.context(), global, "CurrentWorkspace", workspace, 0))
            return nullptr;
        return std::make_unique<TestWorkspace>(workspace);
    }
};
