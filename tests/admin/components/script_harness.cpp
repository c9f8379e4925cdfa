/*
 * Runs a RezScriptEngine on a LibManager that the test supplies. The constructor starts the engine
 * and keeps the outcome for started(), which a test should check first, as the other helpers work
 * on the engine's global object. HarnessHost gives scripts a plain object as CurrentWorkspace.
 */
#include "script_harness.h"

#include "admin/platform/engine/rez_script_object.h"
#include "runtime/text/sstring.h"

namespace {

class HarnessWorkspace final : public EngineWorkspace {
public:
    explicit HarnessWorkspace(JSObject* object) : object_(object) {}
    JSObject* GetObject() override { return object_; }
    ScriptWorkspace* GetScriptWorkspace() override { return nullptr; }

private:
    JSObject* object_;  // kept alive as a property of the global object
};

}  // namespace

std::unique_ptr<EngineWorkspace> HarnessHost::CreateWorkspace(RezScriptEngine& engine) {
    EngineRealm realm(&engine);
    JSContext* context = realm.context();
    JS::RootedObject global(context, engine.GetGlobal());
    JS::RootedObject workspace(context, JS_NewPlainObject(context));
    if (workspace == nullptr || !JS_DefineProperty(context, global, "CurrentWorkspace", workspace, 0)) return nullptr;
    return std::make_unique<HarnessWorkspace>(workspace);
}

ScriptHarness::ScriptHarness(LibManager& libs) : host_(libs), engine_(std::make_unique<RezScriptEngine>(&host_)) {
    started_ = engine_->StartEngine();
}

ScriptHarness::~ScriptHarness() {
    // The engine goes before the collection, so that what it kept alive can be collected, and
    // before host_, whose address it was given.
    engine_->Shutdown();
    engine_.reset();
    RezScriptObject::CollectGarbage();
}

ScriptObject* ScriptHarness::global() { return engine_->GetGlobalObj(); }

ScriptObject* ScriptHarness::DefineGlobalObject(const char* name) {
    return engine_->CreateObjectAsProperty(global(), nullptr, sstring(name), 0);
}

bool ScriptHarness::Run(const char* text) { return global()->ExecuteScript(sstring(text)); }
