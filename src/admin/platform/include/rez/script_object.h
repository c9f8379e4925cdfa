/*
 * Declares the abstract interface through which native code works with one script object: its
 * parent and prototype, its methods and properties, running script text or files, events, and the
 * way to its engine, workspace and VFS. Values come back through ScriptValue references that the
 * caller supplies. The engine returned by GetEngine has factories for the ScriptArgs and
 * ScriptValue objects needed for such calls, and takes them back through its matching Delete
 * operations.
 */
#pragma once
// One script object as native code sees it. The host hands every engine object to
// native code as a ScriptObject*; code that keeps one beyond the call that gave it
// holds a reference (AddRef ... ReleaseRef), which keeps the object alive.
// The order of the virtual operations is a binary contract with component plug-ins.

#include "rez/script_handlers.h"
#include "runtime/text/sstring.h"

// Only pointers to these types appear below, so declarations are enough; ScriptArgs and
// ScriptValue are already declared by script_handlers.h.
class ScriptEngine;
class ScriptWorkspace;
class ScriptLocalVFS;

class ScriptObject {
public:
    virtual ScriptObject* GetParent() = 0;
    virtual ScriptObject* GetPrototype() = 0;
    virtual void SetParent(ScriptObject* parent) = 0;
    virtual void SetPrototype(ScriptObject* prototype) = 0;
    virtual bool AddMethod(const sstring& name, ScriptObject* owner, ScriptMethodFunc function) = 0;
    virtual void DeleteMethod(const sstring& name) = 0;
    virtual bool CallMethod(const sstring& name, ScriptArgs& args, ScriptValue& result, bool onClassObject) = 0;
    virtual bool CallMethod(ScriptValue& function, ScriptArgs& args, ScriptValue& result, bool onClassObject) = 0;
    // Getter and setter both receive a tinyId, so one pair of functions can serve several
    // properties if each is added with its own id.
    virtual bool AddProperty(const sstring& name, signed char tinyId, unsigned char flags,
                             ScriptPropGetterFunc getter, ScriptPropSetterFunc setter,
                             ScriptValue& initial) = 0;
    virtual void DeleteProperty(const sstring& name) = 0;
    virtual void SetProperty(const sstring& name, const ScriptValue& value) = 0;
    virtual bool GetProperty(const sstring& name, ScriptValue& value) = 0;
    virtual bool SetPropertyFlags(const sstring& name, int flags) = 0;
    virtual bool ExecuteFile(const sstring& path) = 0;
    virtual bool ExecuteScript(const sstring& text) = 0;
    virtual bool ExecuteScript(const sstring& text, ScriptValue& result) = 0;
    virtual bool GetObjResultFromScript(const sstring& text, ScriptValue& result) = 0;
    virtual void AddRef() = 0;
    // Gives back one AddRef. The engine's DeleteScriptObject is no substitute, as it drops every
    // reference held on the wrapper.
    virtual void ReleaseRef() = 0;
    virtual sstring getCompName() = 0;
    virtual sstring getGlobalCompName() = 0;
    virtual ScriptObject* create(const sstring& className) = 0;
    virtual bool hasIncluded(const sstring& globalCompName) = 0;
    virtual bool trigger(ScriptObject* target, const sstring& event, ScriptArgs& args, ScriptValue& result) = 0;
    // There is no result parameter here; a caller that needs the handler's result uses
    // triggerAsyncWithCallback.
    virtual bool triggerAsync(ScriptObject* target, const sstring& event, ScriptArgs& args) = 0;
    // The callback runs on the application thread right after the queued event's handler, so
    // whatever parameter points to must stay valid until then, not just for this call.
    virtual bool triggerAsyncWithCallback(ScriptObject* target, const sstring& event, ScriptArgs& args,
                                          ScriptAsyncCallbackFunc callback, void* parameter) = 0;
    virtual void listen(const sstring& event, ScriptMethodFunc handler) = 0;
    virtual void listenRedirect(const sstring& event, ScriptObject* handlerObject, ScriptMethodFunc handler) = 0;
    virtual void unlisten(const sstring& event) = 0;
    virtual bool isListeningForEvent(const sstring& event) = 0;
    virtual bool isAnyoneSubscribedToEvent(const sstring& event) = 0;
    virtual bool subscribe(ScriptObject* subscriber, const sstring& event, ScriptMethodFunc handler) = 0;
    virtual bool broadcast(const sstring& event, ScriptArgs& args) = 0;
    virtual ScriptEngine* GetEngine() = 0;
    virtual ScriptWorkspace* GetWorkspace() = 0;
    virtual ScriptLocalVFS* GetVFS() = 0;
    virtual void logMsg(const sstring& text) = 0;
    virtual void logErrMsg(const sstring& text) = 0;
    virtual void logDevMsg(const sstring& text) = 0;
    virtual ~ScriptObject() {}
};
