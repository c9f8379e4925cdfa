#pragma once
// guiComponent: the process-wide state of the GUI plug-in, reached through pGUI.
// It starts the GUI thread, keeps the host services, the application's engine and
// the session object, the open page windows and the element of each element
// script object, and counts the script calls in flight that Shutdown waits for.
//
// Thread rules: engine things (properties, methods, objects made by a script,
// the file-loading and form services) are used on the script thread only. Other
// threads make and fill argument lists and values, listen and queue events; what
// they need of the script thread goes through runOnScriptThread.
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "admin/gui/thread/gui_thread.h"
#include "runtime/text/sstring.h"
#include "runtime/threads/pevent.h"

class LibManager;
class ScriptPrivate;
class PluginFormProp;
class PluginLoadFile;
class PluginPlatform;
class ScriptArgs;
class ScriptEngine;
class ScriptObject;
class ScriptValue;
class ScriptWorkspace;
class ScriptThreadCalls;
class ScriptThreadLatch;
class textstream;
class guiHtml;
class guiHtmlBase;
class guiWidget;

// How a thread that waits for the script thread spends the wait.
enum class guiScriptWait {
    // Host-service calls: toolkit events wait too (a tree may be half built).
    HoldToolkitEvents,
    // Calls that run script code, which may call back: windows keep painting.
    PumpToolkitEvents,
};

class guiComponent {
public:
    guiComponent(LibManager& libs, guiThread::Mode mode = guiThread::Mode::OwnThread);
    ~guiComponent();
    guiComponent(const guiComponent&) = delete;
    guiComponent& operator=(const guiComponent&) = delete;

    // False when the toolkit could not start; the component must then be deleted.
    bool isRunning() const { return thread_ != nullptr && thread_->isRunning(); }

    int logError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Reads the whole file through the host, relative to the object's directory;
    // NULL when it cannot be read. The caller deletes the stream.
    textstream* loadTextStream(ScriptObject* object, sstring path);
    // The file's bytes through the host (a malloc'ed buffer the caller frees with
    // free); false when it cannot be read.
    bool loadBytes(ScriptObject* object, const sstring& path, unsigned char** data, unsigned int* length);
    // The host's canonical form of a path for the object, or the path unchanged.
    bool canonicalize(ScriptObject* object, sstring& path);
    void setCurrentDirectory(ScriptObject* object, const sstring& directory);

    void setCurrentWindow(guiWidget* widget);
    void runPump(guiWidget* widget);
    void onOpen(guiWidget* widget, guiHtmlBase* root);
    void onClose(guiWidget* widget, guiHtmlBase* root);
    bool isOpen(guiWidget* widget);

    guiThread* getThread() const { return thread_.get(); }
    PluginLoadFile* getLoadFile() const { return loadFileService_; }
    PluginFormProp* getFormProp() const { return formPropService_; }
    PluginPlatform* getPlatform() const { return platformService_; }
    ScriptObject* getSession() const { return session_; }
    ScriptEngine* getEngine() const { return engine_; }
    guiWidget* getCurrentWidget() const { return currentWidget_; }
    void setEngine(ScriptEngine* engine);

    void enter() { lock_.lock(); }
    void leave() { lock_.unlock(); }

    // The element of an element script object (none when unknown or released).
    void mapObject(ScriptObject* object, guiHtml* element);
    guiHtml* elementOf(ScriptObject* object);
    // True when the map holds the object; *element is its element, none once released.
    bool findObject(ScriptObject* object, guiHtml** element);

    ScriptObject* NewScriptObject();
    ScriptValue* NewScriptValue();
    ScriptArgs* NewScriptArgs();
    void DeleteScriptObject(ScriptObject* object);
    void DeleteScriptValue(ScriptValue* value);
    void DeleteScriptArgs(ScriptArgs* args);

    void shutdownEnter();
    void shutdownLeave();
    // Waits until no call that can still finish is in flight; calls that wait for
    // the (now ending) script thread are let go first.
    void shutdownWait();

    // Runs work on the script thread: at once there, else through a private
    // listener queued on target and waited for. False when the host refused the
    // call (nobody can run it, or the application is ending) or it was let go.
    bool runOnScriptThread(ScriptObject* target, std::function<void()> work, guiScriptWait wait);

    // A null event on the script thread's queue, ending a wait in its dispatch.
    static void postNullScriptEvent();
    // The script thread's wait for a GUI-thread call: it dispatches the
    // application's events
    // until the completion raises wake.
    static void waitOnScriptThread(ScriptThreadLatch* wake);
    // The host's bridge to the script thread (NULL before the first component).
    static ScriptThreadCalls* scriptCalls();
    // Waits, under this component's lock, until left() answers true; each
    // shutdownLeave wakes it to ask again.
    void waitUntilCallsLeave(const std::function<bool()>& left);
    // Runs the work on the script thread once the script code running now has
    // gone back to the application's event loop: at the loop's next dispatch
    // of its own, never inside the wait for a GUI-thread call. Work asked for
    // again before then runs once. The target is a component's script object
    // (a window's) that carries the private event meanwhile. Script thread only.
    void runWhenScriptIdle(ScriptObject* target, void (*work)());

private:
    ScriptWorkspace* scriptWorkspace();
    void queueIdleEvent();
    void runIdleWork();
    static void onIdleEvent(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result);

    std::map<ScriptObject*, guiHtml*> objectMap_;
    std::unique_ptr<guiThread> thread_;
    std::recursive_mutex lock_;
    ScriptEngine* engine_ = nullptr;
    PluginLoadFile* loadFileService_ = nullptr;
    PluginFormProp* formPropService_ = nullptr;
    PluginPlatform* platformService_ = nullptr;
    ScriptObject* session_ = nullptr;
    guiWidget* currentWidget_ = nullptr;
    std::map<guiWidget*, guiHtmlBase*> widgetMap_;
    std::uint32_t shutdownCount_ = 0;
    std::condition_variable_any shutdownChanged_;
    ScriptThreadLatch* letGo_ = nullptr;  // raised at shutdown: calls waiting for the script thread end
    // Script thread only: the work waiting for the script to be idle, the
    // private event that tells, and the waits for GUI-thread calls under way.
    std::vector<void (*)()> idleWork_;
    ScriptObject* idleTarget_ = nullptr;  // one reference held while set
    bool idleQueued_ = false;
    bool idleRequeue_ = false;
    int callWaits_ = 0;
};

extern guiComponent* pGUI;
