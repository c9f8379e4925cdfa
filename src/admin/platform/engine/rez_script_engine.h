#pragma once
// RezScriptEngine: the script engine of one application. The process has one engine
// context (ScriptProcess); each engine owns one global object in a realm of its own,
// the workspace made for it, and the wrappers of both. Everything here runs on the
// engine thread.

#include "admin/platform/engine/root_registry.h"
#include "admin/platform/engine/script_host.h"
#include "rez/script_engine.h"
#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <memory>
#include <string>
#include <vector>

struct LOCALE;
class RezScriptObject;
class RezScriptValue;
class RezScriptArgs;
class ScriptArgs;
class ScriptValue;

// The script's first line number and file name for error reports.
struct ScriptOrigin {
    const char* file = nullptr;
    unsigned int line = 1;
    // Marks the code (and every function it defines) as a component's own; 0 for none.
    int owner = 0;
};

class RezScriptEngine : public ScriptEngine {
public:
    explicit RezScriptEngine(ScriptHost* host);
    ~RezScriptEngine() override;
    RezScriptEngine(const RezScriptEngine&) = delete;
    RezScriptEngine& operator=(const RezScriptEngine&) = delete;

    // ScriptEngine
    sstring GetVersion() override;
    sstring GetJSVersion() override;
    ScriptObject* GetGlobalObj() override;
    ScriptObject* GetWorkspaceObj() override;
    ScriptObject* CreateObject(ScriptObject* first, ScriptObject* parent, ScriptObject* prototype) override;
    ScriptObject* CreateObjectAsProperty(ScriptObject* owner, ScriptObject* prototype, const sstring& name,
                                         unsigned char attributes) override;
    ScriptObject* CreateObjectFromClass(ScriptObject* scope, const sstring& className) override;
    ScriptObject* NewScriptObject() override;
    ScriptArgs* NewScriptArgs() override;
    ScriptValue* NewScriptValue() override;
    ScriptArray* NewScriptArray() override;
    void DeleteScriptObject(ScriptObject* object) override;
    void DeleteScriptArgs(ScriptArgs* args) override;
    void DeleteScriptValue(ScriptValue* value) override;
    void DeleteScriptArray(ScriptArray* array) override;

    // Lifecycle.
    [[nodiscard]] bool StartEngine();
    // Releases the workspace, the wrappers' references and the global object; the
    // realm goes with the next collection. Safe on a partly started or shut engine.
    void Shutdown();
    bool IsStarted() const { return global_.get() != nullptr; }
    // The engine whose realm the context is in, NULL when none.
    static RezScriptEngine* FindEngine(JSContext* context);
    // The engine that owns a global object, NULL when the object is none of ours.
    static RezScriptEngine* FromGlobal(JSObject* global);

    // Host-only accessors.
    ScriptHost* GetApp() const { return host_; }
    JSContext* GetContext() const;
    JSObject* GetGlobal() const { return global_.get(); }
    EngineWorkspace* GetWorkspace() const { return workspace_.get(); }
    // The application's service registry, asked once when the engine starts.
    LibManager& GetLibManager() const { return libs_ != nullptr ? *libs_ : host_->GetLibManager(); }
    // Roots that native code still holds in this engine.
    std::size_t CountRoots() const;

    // Objects.
    JSObject* NewPrivateObj();
    JSObject* NewCommonObject(JS::HandleObject prototype, JS::HandleObject parent);
    JSObject* NewArrayObject();
    JSObject* DefineObject(JS::HandleObject owner, const sstring& name, JS::HandleObject prototype, unsigned attributes);
    JSFunction* DefineFunction(JS::HandleObject owner, const sstring& name, JSNative native, unsigned argumentCount,
                               unsigned attributes = 0);
    [[nodiscard]] bool DefineFunctions(JS::HandleObject owner, const JSFunctionSpec* functions);
    [[nodiscard]] bool DefineProperties(JS::HandleObject owner, const JSPropertySpec* properties);
    // A class on the owner: its prototype object, NULL on failure.
    JSObject* InitClass(JS::HandleObject owner, JS::HandleObject parentPrototype, const JSClass* clasp,
                        JSNative constructor, unsigned argumentCount, const JSPropertySpec* properties,
                        const JSFunctionSpec* functions, const JSPropertySpec* staticProperties,
                        const JSFunctionSpec* staticFunctions);
    JSObject* GetFunctionObject(JSFunction* function);
    [[nodiscard]] bool SetProperty(JS::HandleObject object, const sstring& name, JS::HandleValue value);
    [[nodiscard]] bool GetProperty(JS::HandleObject object, const sstring& name, JS::MutableHandleValue value);
    // Looks the name up on the object and its prototypes; undefined when absent.
    [[nodiscard]] bool LookupProperty(JS::HandleObject object, const sstring& name, JS::MutableHandleValue value);
    [[nodiscard]] bool DeleteProperty(JS::HandleObject object, const sstring& name);
    [[nodiscard]] bool SetPropertyAttributes(JS::HandleObject object, const sstring& name, unsigned attributes,
                                             bool& found);
    [[nodiscard]] bool SetElement(JS::HandleObject array, uint32_t index, JS::HandleValue value);
    [[nodiscard]] bool LookupElement(JS::HandleObject array, uint32_t index, JS::MutableHandleValue value);
    uint32_t GetArrayLength(JS::HandleObject array);
    bool IsArrayObject(JS::HandleObject object);
    [[nodiscard]] bool SetPrototype(JS::HandleObject object, JS::HandleObject prototype);
    JSObject* GetPrototype(JS::HandleObject object);
    // The parent that the host recorded for an object it made (the global object for
    // private objects), NULL for others.
    JSObject* GetParent(JS::HandleObject object);
    [[nodiscard]] bool SetParent(JS::HandleObject object, JS::HandleObject parent);
    // The class name of an object ("Function" for functions, as the host sees it).
    std::u16string GetClassName(JS::HandleObject object);
    // The scope of the innermost script run in progress, NULL outside runs.
    JSObject* GetScopeChain() const;
    // The owner mark of the innermost script code running now (ScriptOrigin::owner);
    // 0 when that code carries none or no script runs.
    static int CallerOwner(JSContext* context);
    void GC();
    // A full, non-incremental collection that also compacts the heap.
    void ShrinkingGC();
    bool BufferIsCompilableUnit(JS::HandleObject scope, const sstring& text);

    // Conversions.
    JSString* NewString(const sstring& text);
    sstring ValueToString(JS::HandleValue value, LOCALE* locale, bool* error);
    [[nodiscard]] bool ValueToBool(JS::HandleValue value, bool* out);
    [[nodiscard]] bool ValueToInt32(JS::HandleValue value, int* out);
    [[nodiscard]] bool ValueToDouble(JS::HandleValue value, double* out);
    // Null and undefined give success with a NULL object.
    [[nodiscard]] bool ValueToObject(JS::HandleValue value, JS::MutableHandleObject out);
    JSObject* ValueToFunction(JS::HandleValue value);

    // Calls and runs. Failures have been reported on standard error.
    [[nodiscard]] bool CallFunction(JS::HandleObject self, JS::HandleValue function, ScriptArgs& args,
                                    ScriptValue& result);
    [[nodiscard]] bool CallFunctionName(JS::HandleObject self, const sstring& name, ScriptArgs& args,
                                        ScriptValue& result);
    // CallFunction for a caller already in the engine's realm that has made sure
    // the function is callable.
    [[nodiscard]] bool CallFunctionInRealm(JSContext* context, JS::HandleObject self, JS::HandleValue function,
                                           ScriptArgs& args, RezScriptValue& result);
    [[nodiscard]] bool ExecuteFile(JS::HandleObject scope, const sstring& path);
    [[nodiscard]] bool ExecuteScript(JS::HandleObject scope, const sstring& text, ScriptOrigin origin, bool print);
    [[nodiscard]] bool ExecuteScript(JS::HandleObject scope, const sstring& text, JS::MutableHandleValue result);
    JSObject* GetObjResultFromScript(JS::HandleObject scope, const sstring& text);
    JSObject* ExtractFunction(JS::HandleObject scope, const sstring& text);

private:
    [[nodiscard]] bool Run(JS::HandleObject scope, const std::u16string& text, ScriptOrigin origin,
                           JS::MutableHandleValue result, bool wantResult);
    [[nodiscard]] bool ArgsToValues(JSContext* context, ScriptArgs& args, JS::RootedValueVector& values);
    void RequireStarted() const;

    ScriptHost* host_;
    LibManager* libs_ = nullptr;
    std::unique_ptr<EngineWorkspace> workspace_;
    HeapRoot<JSObject*> global_;
    RezScriptObject* global_wrapper_ = nullptr;
    RezScriptObject* workspace_wrapper_ = nullptr;
    std::vector<JS::Rooted<JSObject*>*> scopes_;
};

// Enters the engine's realm for a scope; every host entry point into the engine uses it.
class EngineRealm {
public:
    explicit EngineRealm(const RezScriptEngine* engine);
    JSContext* context() const { return context_; }

private:
    JSContext* context_;
    JSAutoRealm realm_;
};

// The type name of a value: "double", "boolean", "int", "string", "null", "object",
// or "unknown" for undefined.
const char* GetJsTypeAsString(const JS::Value& value);
