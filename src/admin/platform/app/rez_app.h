#pragma once
// RezApp: one running application. It owns the script engine, the application
// component, every component loaded into the application and the event queue
// through which other threads reach the application's script. Run executes the
// application component's top-level script (which holds the main loop) on the
// calling thread, the application thread.
#include "admin/platform/app/event_slots.h"
#include "admin/platform/app/trigger_info.h"
#include "admin/platform/engine/script_host.h"
#include "admin/platform/base/runnable.h"
#include "runtime/text/sstring.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class ComponentVfs;
class RezComp;
class RezScriptComp;
class RezScriptEngine;
class RezScriptObject;
class ScriptArgs;

class RezApp : public Runnable, public ScriptHost {
public:
    enum DISPATCH_OPTIONS { DISPATCH_UNTIL_QUIT = 0, DISPATCH_NEXT = 1, DISPATCH_ONE = 2 };

    // The application of a package; throws deruError when it cannot be loaded.
    RezApp(const sstring& strRadizFile, const std::vector<sstring>& args, const std::vector<sstring>& paths);
    // A test application whose component is made from script text.
    RezApp(const sstring& name, const sstring& text, const std::vector<sstring>& names, bool flag);
    ~RezApp() override;
    RezApp(const RezApp&) = delete;
    RezApp& operator=(const RezApp&) = delete;

    bool Run() override;
    void SetPath(const sstring& file);
    void RegisterComp(RezComp* comp);
    // Lists a component in the application's virtual file system (once); script
    // components are listed before their code runs, registered after.
    void ListComp(RezComp* comp);
    void UnlistComp(RezComp* comp);
    bool KillComp(RezComp* comp);

    // Any thread.
    bool AddQueuedEvent(const sstring& text, const FuncInfo& handler, ScriptArgs& args,
                        ScriptAsyncCallbackFunc callback, void* parameter);
    bool PostNullEvent();
    bool PostQuitEvent(int code);

    // Application thread.
    int DispatchEvents(int option);
    int DispatchNextEvent() { return DispatchEvents(DISPATCH_NEXT); }
    int DispatchOneEvent() { return DispatchEvents(DISPATCH_ONE); }
    bool GetNextEvent(sstring& text);
    bool CancelNextEvent();
    // Records the code and ends the process with it at once.
    [[noreturn]] void Exit(int code);

    sstring GetName() const;
    sstring GetFilename() const;
    static RezApp* FindApp(const sstring& name);
    static void GetLoadedApps(std::vector<RezApp*>& list);

    RezScriptComp* GetComp() const { return pComp; }
    RezScriptEngine* GetEngine() const { return pEngine.get(); }
    const sstring& GetPath() const { return strPath; }
    pthread_t GetThread() const { return thread_; }
    std::mutex* GetMutex() { return &mutex_; }
    const std::vector<sstring>& GetArgs() const { return args_; }
    const std::vector<sstring>& GetPaths() const { return paths_; }
    int GetExitCode() const { return exit_code_.load(); }
    bool Exiting() const { return exiting_.load(); }
    bool FinalizedAllComps() const { return finalized_; }
    void GetLoadedComps(std::vector<RezComp*>& list) const { list = comps_; }
    std::size_t QueuedEventCount();
    // The application's global virtual file system, NULL when none is attached.
    ComponentVfs* GetComponentVfs() const { return vfs_; }
    void SetComponentVfs(ComponentVfs* vfs) { vfs_ = vfs; }

    // ScriptHost
    LibManager& GetLibManager() override;
    std::unique_ptr<EngineWorkspace> CreateWorkspace(RezScriptEngine& engine) override;
    bool IsAppThread() override;
    ScriptComponent* FindNativeComp(const std::u16string& className) override;
    bool QueueEvent(const sstring& event, EventHandler handler, RezScriptArgs& args,
                    ScriptAsyncCallbackFunc callback, void* parameter) override;
    bool GetPrivateFunction(JSContext* context, int index, const std::u16string& name,
                            JS::MutableHandleValue result) override;
    bool ConstructObject(JSContext* context, JS::HandleObject self, const std::u16string& className,
                         const JS::CallArgs& args, JS::MutableHandleValue result) override;
    void AtSafePoint() override;

    // Instances the collector found unreachable wait here, in the order it found
    // them, until the application thread reaches a safe point. NoteCollected runs
    // inside the collector and only records.
    void NoteCollected(RezComp* comp, RezScriptObject* wrapper);
    void ForgetPending(RezComp* comp);
    // Runs the pending destructors (each once), lets go of freed wrappers and asks
    // for a collection when plug-ins' memory has grown since the last one.
    void RunPendingFinalizers();
    std::size_t PendingFinalizerCount() const { return pending_.size(); }

private:
    bool Queue(const sstring& text, FuncInfo handler, const RezScriptArgs& args,
               ScriptAsyncCallbackFunc callback, void* parameter);
    // Publishes a filled slot, or refuses it while the application exits.
    bool Enqueue(QueuedEvent& slot);
    // The argument list a handler gets: the record's own, or one of plain_lists_
    // filled from its plain arguments.
    RezScriptArgs& ArgumentsOf(TriggerInfo& event);
    void StartEngine();
    void Register();

    std::vector<RezComp*> comps_;
    std::vector<RezComp*> listed_;  // told to the extensions' component_joined
    RezScriptComp* pComp = nullptr;
    std::unique_ptr<RezScriptEngine> pEngine;
    sstring strPath;
    pthread_t thread_;
    // Producers never take the lock: they fill the slot of their event's id and
    // publish it (see EventSlots); the lock is shared by the application thread
    // and the queue's readers. A producer locks only to wake a dispatcher that
    // waits. The flags the producers read are a cache line away from what the
    // dispatcher writes (padding rather than alignas, which would make the
    // application an over-aligned object: ThreadSanitizer then reported its
    // memory as freed by the engine's collector).
    std::mutex mutex_;  // guards the readers' side of queue_ and the dispatcher's wait
    std::condition_variable queue_event_;
    char dispatcher_side_end_[64] = {};
    // Written by the dispatcher whenever it waits: kept off the line of the
    // flags every producer reads for each event.
    std::atomic<bool> dispatcher_waiting_{false};
    char waiting_end_[64] = {};
    std::atomic<int> exit_code_{0};
    std::atomic<bool> exiting_{false};
    char read_mostly_end_[64] = {};
    EventSlots queue_;
    bool finalized_ = false;
    std::size_t dispatch_depth_ = 0;
    std::vector<std::unique_ptr<RezScriptArgs>> plain_lists_;
    struct PendingFinalizer {
        RezComp* comp;
        RezScriptObject* wrapper;
    };
    std::deque<PendingFinalizer> pending_;
    std::uint64_t collections_seen_ = 0;
    std::size_t memory_after_collection_ = 0;
    std::vector<sstring> args_;
    std::vector<sstring> paths_;
    ComponentVfs* vfs_ = nullptr;
};
