#pragma once
// A started script engine for component tests, standing in for the application that
// will own one: the host services come from the LibManager it is given.
#include <memory>

#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/script_host.h"

class LibManager;
class ScriptObject;

class HarnessHost final : public ScriptHost {
public:
    explicit HarnessHost(LibManager& libs) : libs_(libs) {}
    LibManager& GetLibManager() override { return libs_; }
    std::unique_ptr<EngineWorkspace> CreateWorkspace(RezScriptEngine& engine) override;

private:
    LibManager& libs_;
};

class ScriptHarness {
public:
    explicit ScriptHarness(LibManager& libs);
    ~ScriptHarness();
    ScriptHarness(const ScriptHarness&) = delete;
    ScriptHarness& operator=(const ScriptHarness&) = delete;

    bool started() const { return started_; }
    RezScriptEngine& engine() { return *engine_; }
    ScriptObject* global();
    // A new plain object under that name in the global scope.
    ScriptObject* DefineGlobalObject(const char* name);
    // Runs script text in the global scope; errors go to standard error.
    bool Run(const char* text);

private:
    HarnessHost host_;
    std::unique_ptr<RezScriptEngine> engine_;
    bool started_ = false;
};
