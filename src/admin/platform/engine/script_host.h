#pragma once
// What the engine needs of the application that owns it, and of the components
// whose objects it hooks. The application runtime implements both; tests use a
// small harness of their own.

#include "rez/script_handlers.h"
#include "runtime/text/sstring.h"

#include <jsapi.h>

#include <memory>
#include <string>

class LibManager;
class RezScriptEngine;
class RezScriptObject;
class RezScriptArgs;
class ScriptArgs;
class ScriptLocalVFS;
class ScriptObject;
class ScriptWorkspace;

// The workspace record that the application makes when its engine starts.
class EngineWorkspace {
public:
    virtual ~EngineWorkspace() = default;
    // The workspace's script object (already defined as "CurrentWorkspace").
    virtual JSObject* GetObject() = 0;
    virtual ScriptWorkspace* GetScriptWorkspace() = 0;
};

// A host-side hold on a wrapper (any thread): the wrapper is not deleted while a
// hold exists, even after the collector has freed its object.
class WrapperUse {
public:
    WrapperUse() = default;
    WrapperUse(RezScriptObject* wrapper);  // NOLINT: stands for the pointer it holds
    WrapperUse(const WrapperUse& other);
    WrapperUse(WrapperUse&& other) noexcept;
    WrapperUse& operator=(const WrapperUse& other);
    WrapperUse& operator=(WrapperUse&& other) noexcept;
    ~WrapperUse();
    RezScriptObject* get() const { return wrapper_; }
    RezScriptObject* operator->() const { return wrapper_; }
    operator RezScriptObject*() const { return wrapper_; }  // NOLINT

private:
    RezScriptObject* wrapper_ = nullptr;
};

// One handler of an event: a native handler or a script function, run on target.
struct EventHandler {
    WrapperUse target;
    ScriptMethodFunc native = nullptr;
    // Keeps a script handler alive while any table or queued event refers to it.
    std::shared_ptr<class HandlerRoot> script;
    bool IsNative() const { return native != nullptr; }
};

class ScriptComponent {
public:
    virtual ~ScriptComponent() = default;
    virtual RezScriptEngine* GetEngine() = 0;
    // The scope object in which the component's own script runs.
    virtual JSObject* GetPrivateObject() = 0;
    // The class (constructor) object; NULL before the class is installed.
    virtual JSObject* GetConstructorObject() = 0;
    virtual sstring GetCompName() = 0;
    virtual sstring GetGlobalVfsName() = 0;
    virtual bool HasIncludedComp(const sstring& globalName) = 0;
    virtual bool HasInstance(JSObject* object) = 0;
    virtual bool IsNative() = 0;

    // Native components: the handlers registered through SetPropHandlers (all NULL
    // when the class registered none).
    struct PropertyHandlers {
        ScriptAddPropFunc add = nullptr;
        ScriptGetPropFunc get = nullptr;
        ScriptSetPropFunc set = nullptr;
        ScriptDelPropFunc del = nullptr;
    };
    virtual PropertyHandlers GetPropertyHandlers() { return {}; }

    // Script components: run the set- or delete-property function that the package
    // names, with obj as this. False with an exception pending when there is none or
    // it fails.
    virtual bool CallSetPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                     JS::HandleValue value, bool onClassObject) = 0;
    virtual bool CallDeletePropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                        bool onClassObject) = 0;
    // Script components: the get- and add-property functions. called (claimed) is
    // false when the package names no such function; false with an exception
    // pending when the function fails.
    virtual bool CallGetPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                     bool onClassObject, JS::MutableHandleValue value, bool& called) {
        (void)context, (void)object, (void)name, (void)onClassObject, (void)value;
        called = false;
        return true;
    }
    virtual bool CallAddPropFunction(JSContext* context, JS::HandleObject object, const std::u16string& name,
                                     bool onClassObject, bool& claimed) {
        (void)context, (void)object, (void)name, (void)onClassObject;
        claimed = false;
        return true;
    }
    // Script components: the mark their code carries (ScriptOrigin::owner), so the
    // hooks can tell the component's own code from foreign code; 0 for none.
    virtual int GetScriptOwnerId() { return 0; }
    // Script components: whether new instances of the class are hooked objects
    // (made by the class object's construct hook).
    virtual bool MakesHookedInstances() { return false; }

    // Told inside the collector that an instance's object has been freed; the
    // wrapper no longer stands for any object. Must not call the engine: the
    // component only notes the instance for finalisation at the next safe point.
    virtual void InstanceCollected(RezScriptObject* wrapper) { (void)wrapper; }

    // Writes a component message under the log type (0 general, 1 error, 2 developer).
    virtual void LogMessage(int level, const sstring& text) = 0;

    // The private side's component operations (include, the component's search
    // paths and friends), answered by the component model for the object self of
    // this component. The defaults do nothing.
    virtual ScriptObject* PrivateInclude(RezScriptObject* self, const sstring& componentName,
                                         const sstring& className);
    virtual bool PrivateAddSearchPath(RezScriptObject* self, const sstring& path);
    virtual bool PrivatePrependSearchPath(RezScriptObject* self, const sstring& path);
    virtual void PrivateGetSearchPath(RezScriptObject* self, ScriptArgs& paths);
    virtual void PrivateClearSearchPath(RezScriptObject* self);
    virtual void PrivateRebuildPathCache(RezScriptObject* self);
    virtual bool PrivateAddFriend(RezScriptObject* self, const sstring& componentName);
    virtual bool PrivateRemoveFriend(RezScriptObject* self, const sstring& componentName);
    // Whether this component lets the caller's component use the shared private
    // operations of its objects; by default only itself.
    virtual bool CountsAsFriend(ScriptComponent* caller) { return caller == this; }
    // The local virtual file system that the component gave object (its private
    // object or an instance), NULL when it gave none. The engine knows nothing of
    // virtual files; the component model answers.
    virtual ScriptLocalVFS* GetLocalVfs(JSObject* object) {
        (void)object;
        return nullptr;
    }
};

class ScriptHost {
public:
    virtual ~ScriptHost() = default;
    virtual LibManager& GetLibManager() = 0;
    // Makes the workspace of a starting engine; NULL fails the start.
    virtual std::unique_ptr<EngineWorkspace> CreateWorkspace(RezScriptEngine& engine) = 0;
    // True on the thread that runs the application's scripts.
    virtual bool IsAppThread();
    // The loaded native component whose class has that name, or NULL.
    virtual ScriptComponent* FindNativeComp(const std::u16string& className);
    // Queues an event for the application thread; false when it is refused. The
    // queue copies args (any thread); the caller's list is left as it was. The
    // handler is taken by value, so that a caller's own copy moves in without
    // touching the target's use count again.
    virtual bool QueueEvent(const sstring& event, EventHandler handler, RezScriptArgs& args,
                            ScriptAsyncCallbackFunc callback, void* parameter);
    // The bodies of the two global functions of every engine. Each returns false with
    // an exception pending to refuse the call.
    virtual bool GetPrivateFunction(JSContext* context, int index, const std::u16string& name,
                                    JS::MutableHandleValue result);
    virtual bool ConstructObject(JSContext* context, JS::HandleObject self, const std::u16string& className,
                                 const JS::CallArgs& args, JS::MutableHandleValue result);
    // A point where no engine call is half done (a native call has returned, a
    // collection has ended): the application runs the destructors of instances the
    // collector found unreachable. The default has nothing to run.
    virtual void AtSafePoint() {}
};
