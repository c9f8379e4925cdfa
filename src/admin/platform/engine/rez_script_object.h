#pragma once
// RezScriptObject: the host's one wrapper of one engine object, seen by native code
// as ScriptObject, ScriptPrivate and ScriptShared. Wrappers are found again through
// the object table (GC-aware), so there is at most one per object. A wrapper holds
// its object weakly until native code takes a reference (AddRef), which roots it;
// when the engine frees an unreferenced object, the wrapper learns of it and no
// longer stands for any object.

#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/root_registry.h"
#include "admin/platform/engine/script_host.h"
#include "rez/script_object.h"
#include "rez/script_private.h"

#include <jsapi.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

class RezScriptEngine;
class RezScriptArgs;

// Keeps a script event handler alive while a table or a queued event refers to it.
// A component thread may drop the last reference (unlisten, a discarded event): the
// root then waits for the engine thread, which releases it on its next engine use.
class HandlerRoot {
public:
    HandlerRoot(RezScriptEngine* engine, JSObject* function);
    ~HandlerRoot();
    JSObject* get() const { return root_->get(); }
    // Releases the roots that other threads gave up. Engine thread.
    static void ReleaseDropped();

private:
    std::unique_ptr<HeapRoot<JSObject*>> root_;
};

class RezScriptObject : public ScriptObject, public ScriptPrivate, public ScriptShared {
public:
    // The wrapper of an object of a component; made when absent, else given the component.
    static RezScriptObject* GetRezScriptObject(ScriptComponent* component, JSObject* object);
    // The wrapper of any object; made when absent unless lookupOnly. root asks a new
    // wrapper to root its object at once.
    static RezScriptObject* GetRezScriptObject(RezScriptEngine* engine, JSObject* object, bool root,
                                               bool lookupOnly);
    // Deletes every registered wrapper whose reference count is 0; returns how many.
    static std::size_t CollectGarbage();
    static std::size_t WrapperCount();
    // Deletes the wrappers whose objects the collector has freed and that nothing
    // holds any more (no reference, no component, no host-side use); returns how
    // many. Engine thread, at a safe point.
    static std::size_t ReapDead();
    // Empties the event tables of every wrapper of the engine (the engine is
    // about to shut down). Engine thread.
    static void DropEventTables(RezScriptEngine* engine);
    static bool HasDead();

    ~RezScriptObject() override;

    // ScriptObject
    ScriptObject* GetParent() override;
    ScriptObject* GetPrototype() override;
    void SetParent(ScriptObject* parent) override;
    void SetPrototype(ScriptObject* prototype) override;
    bool AddMethod(const sstring& name, ScriptObject* owner, ScriptMethodFunc function) override;
    void DeleteMethod(const sstring& name) override;
    bool CallMethod(const sstring& name, ScriptArgs& args, ScriptValue& result, bool onClassObject) override;
    bool CallMethod(ScriptValue& function, ScriptArgs& args, ScriptValue& result, bool onClassObject) override;
    bool AddProperty(const sstring& name, signed char tinyId, unsigned char flags, ScriptPropGetterFunc getter,
                     ScriptPropSetterFunc setter, ScriptValue& initial) override;
    void DeleteProperty(const sstring& name) override;
    void SetProperty(const sstring& name, const ScriptValue& value) override;
    bool GetProperty(const sstring& name, ScriptValue& value) override;
    bool SetPropertyFlags(const sstring& name, int flags) override;
    bool ExecuteFile(const sstring& path) override;
    bool ExecuteScript(const sstring& text) override;
    bool ExecuteScript(const sstring& text, ScriptValue& result) override;
    bool GetObjResultFromScript(const sstring& text, ScriptValue& result) override;
    void AddRef() override;
    void ReleaseRef() override;
    sstring getCompName() override;
    sstring getGlobalCompName() override;
    ScriptObject* create(const sstring& className) override;
    bool hasIncluded(const sstring& globalCompName) override;
    bool trigger(ScriptObject* target, const sstring& event, ScriptArgs& args, ScriptValue& result) override;
    bool triggerAsync(ScriptObject* target, const sstring& event, ScriptArgs& args) override;
    bool triggerAsyncWithCallback(ScriptObject* target, const sstring& event, ScriptArgs& args,
                                  ScriptAsyncCallbackFunc callback, void* parameter) override;
    void listen(const sstring& event, ScriptMethodFunc handler) override;
    void listenRedirect(const sstring& event, ScriptObject* handlerObject, ScriptMethodFunc handler) override;
    void unlisten(const sstring& event) override;
    bool isListeningForEvent(const sstring& event) override;
    bool isAnyoneSubscribedToEvent(const sstring& event) override;
    bool subscribe(ScriptObject* subscriber, const sstring& event, ScriptMethodFunc handler) override;
    bool broadcast(const sstring& event, ScriptArgs& args) override;
    ScriptEngine* GetEngine() override;
    ScriptWorkspace* GetWorkspace() override;
    ScriptLocalVFS* GetVFS() override;
    void logMsg(const sstring& text) override;
    void logErrMsg(const sstring& text) override;
    void logDevMsg(const sstring& text) override;
    // Host-only script-function forms of listen, listenRedirect and subscribe.
    virtual void listen(const sstring& event, JSFunction* handler);
    virtual void listenRedirect(const sstring& event, ScriptObject* handlerObject, JSFunction* handler);
    virtual bool subscribe(ScriptObject* subscriber, const sstring& event, JSFunction* handler);

    // ScriptPrivate and ScriptShared
    void SetPrivateData(void* data) override;
    void* GetPrivateData() override;
    void SetPrivateDataAsScriptValue(const ScriptValue& value) override;
    ScriptValue& GetPrivateDataAsScriptValue() override;
    ScriptObject* include(const sstring& componentName, const sstring& className) override;
    bool addSearchPath(const sstring& path) override;
    bool prependSearchPath(const sstring& path) override;
    void getSearchPath(ScriptArgs& paths) override;
    void clearSearchPath() override;
    void rebuildPathCache() override;
    bool addFriend(const sstring& componentName) override;
    bool removeFriend(const sstring& componentName) override;
    ScriptShared* GetSharedPrivateMethods(ScriptObject* target) override;

    // Host-only.
    void ClearRefs();
    int RefCount() const { return ref_count_; }
    bool IsRooted() const { return object_.IsLinked(); }
    ScriptComponent* FindComp();
    ScriptComponent* GetComp() const { return component_; }
    void SetComp(ScriptComponent* component) { component_ = component; }
    // The object, NULL once the engine has freed it.
    JSObject* GetObj() const { return object_.get(); }
    RezScriptEngine* GetRezEngine() const { return engine_; }
    // The scope in which scripts of this object run: its component's private object,
    // else the object itself.
    JSObject* GetPrivateObj();
    // A component's native method of the function's own name on target: a call of
    // the function with a value runs that method instead. NULL: the function runs.
    ScriptMethodFunc NativeMethodFor(JSContext* context, JS::HandleObject target, JS::HandleValue function);
    // Runs an event handler on this object.
    bool CallFunction(const EventHandler& handler, ScriptArgs& args, ScriptValue& result);

    // Told by the object table after each collection.
    void UpdateAfterGC(JSTracer* tracer);
    void ObjectDied();
    // Host-side holds (any thread): event records and values that name the wrapper.
    void Use() { uses_.fetch_add(1, std::memory_order_relaxed); }
    void Unuse() { uses_.fetch_sub(1, std::memory_order_acq_rel); }
    // A component keeps the wrapper of its instance (engine thread); it does not
    // root the object, so the collector may still free it.
    void Hold() { ++holds_; }
    void Unhold() { --holds_; }

private:
    static std::size_t DeleteUnreachable(const std::vector<RezScriptObject*>& candidates);
    RezScriptObject(RezScriptEngine* engine, ScriptComponent* component, JSObject* object);
    void Root();
    JSObject* RequireObject() const;
    bool FindHandler(ScriptObject* target, const sstring& event, EventHandler& handler);

    ScriptComponent* component_;
    RezScriptEngine* engine_;
    HeapRoot<JSObject*> object_;
    int ref_count_ = 0;
    int holds_ = 0;
    std::atomic<int> uses_{0};
    std::shared_mutex mutex_;  // guards the two tables below
    std::map<std::u16string, EventHandler, std::less<>> listeners_;  // looked up by view: no copy per event
    std::map<std::u16string, std::map<RezScriptObject*, EventHandler>> subscribers_;
    void* private_data_ = nullptr;
    RezScriptValue private_value_;
};

// The wrapper behind an interface pointer the host handed out, NULL for others.
RezScriptObject* AsRezScriptObject(ScriptObject* object);
