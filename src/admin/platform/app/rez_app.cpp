#include "admin/platform/app/rez_app.h"

#include "admin/platform/app/app_workspace.h"
#include "admin/platform/app/private_side.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/app/rez_comp.h"
#include "admin/platform/app/rez_loader.h"
#include "admin/platform/app/rez_native_comp.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/engine/host_script_line_calls.h"
#include "admin/platform/engine/host_script_plain_reads.h"
#include "admin/platform/engine/rez_property.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/rez_script_value.h"
#include "admin/platform/engine/script_process.h"
#include "admin/platform/services/host_script_thread_calls.h"
#include "admin/platform/services/host_services.h"
#include "admin/platform/workspace/script_workspace.h"
#include "admin/platform/engine/text_bridge.h"
#include "admin/platform/package/radiz.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/base/rez_paths.h"
#include "rez/services/lib_manager.h"
#include "runtime/core/deru_error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

RezAppExtensions& Extensions() {
    static RezAppExtensions extensions;
    return extensions;
}

void Leaving(RezComp* comp) {
    if (Extensions().component_leaving != nullptr) Extensions().component_leaving(comp);
}

std::vector<RezApp*>& loadedApps() {
    static auto* apps = new std::vector<RezApp*>();
    return *apps;
}

constexpr const char* kQuitEventText = "REZ_QUIT";

ScriptWorkspace* WorkspaceOf(RezScriptEngine* engine) {
    EngineWorkspace* workspace = engine != nullptr ? engine->GetWorkspace() : nullptr;
    return workspace != nullptr ? workspace->GetScriptWorkspace() : nullptr;
}

// The bridge's dispatch on the script thread: while the application ends its
// dispatch returns at once with nothing queued, and the bridge must wait on its
// latch instead of turning round.
bool DispatchOneUnlessEnded(ScriptWorkspace* workspace) {
    for (RezApp* app : loadedApps()) {
        if (WorkspaceOf(app->GetEngine()) != workspace) continue;
        if (app->Exiting() && app->QueuedEventCount() == 0) return false;
        break;
    }
    (void)workspace->dispatchOneEvent();
    return true;
}

// Asked of every dispatched event: most names differ in length, and the others
// are compared without converting the quit text again.
bool IsQuitText(const sstring& text) {
    static const sstring quit(kQuitEventText);
    return text.getLength() == quit.getLength() && text == quit;
}

// A reused slot mostly held the same event name before: comparing is cheaper
// than copying it again.
bool SameText(const sstring& kept, const sstring& text) {
    if (kept.getLength() != text.getLength() || kept.getLocale() != nullptr || text.getLocale() != nullptr)
        return false;
    const unsigned short* kept_units = kept.getUnicode();
    const unsigned short* units = text.getUnicode();
    if (kept_units == nullptr || units == nullptr) return false;
    return std::memcmp(kept_units, units, text.getLength() * sizeof(unsigned short)) == 0;
}

// Growth of plug-ins' memory since the last collection that asks for another.
constexpr std::size_t PLUGIN_MEMORY_COLLECTION_STEP = 16u << 20;

sstring Describe(const TriggerInfo& event) {
    char buffer[EVENT_DESC_BUFFER_SIZE];
    return GetEventDesc(buffer, sizeof buffer, event);
}

}  // namespace

void RezApp_SetExtensions(const RezAppExtensions& extensions) { Extensions() = extensions; }
const RezAppExtensions& RezApp_GetExtensions() { return Extensions(); }

RezApp::RezApp(const sstring& strRadizFile, const std::vector<sstring>& args, const std::vector<sstring>& paths)
    : thread_(pthread_self()), args_(args), paths_(paths) {
    LogStep(LogApp, " Beginning of RezApp:RezApp constructor");
    RADIZ* package = nullptr;
    if (!RezLoader_LoadRadiz(strRadizFile, package))
        throw deruError(0, sstring("Failed to load an application component from file ") + strRadizFile);
    LogStep(LogApp, " AFter !RezLoader_LoadRadiz(strRadizFile, pRadiz)");
    if (package == nullptr) REZ_PANIC(PANIC_INVARIANT);
    const sstring name = package->ComponentID();
    (void)RezLoader_UnloadRadiz(package);
    LogStep(LogApp, " AFter RezLoader_UnloadRadiz(pRadiz)");
    LogStep(LogApp, " after pthread_mutex_init(&mutex, 0)");
    LogStep(LogApp, " after pEventQEvent = pevent_create();");
    SetPath(strRadizFile);
    LogStep(LogApp, " AFTER SetPath(strRadizFile)");
    pComp = new RezScriptComp(this, name, strRadizFile, name);
    LogStep(LogApp, " AFTER new RezScriptComp(this, strAppCompName, strRadizFile, strAppCompName)");
    pComp->SetPath(strPath);
    LogStep(LogApp, " AFTER pComp->SetPath(strPath)");
    Log(LogSearchPaths, sstring("Path of app ") + GetName() + " is " + strPath);
    StartEngine();
    Register();
}

RezApp::RezApp(const sstring& name, const sstring& text, const std::vector<sstring>& names, bool flag)
    : thread_(pthread_self()) {
    strPath = GetCurrentDir();
    pComp = new RezScriptComp(this, name, text, names, flag);
    pComp->SetPath(strPath);
    Log(LogSearchPaths, sstring("Path of app ") + GetName() + " is " + strPath);
    StartEngine();
    Register();
}

void RezApp::StartEngine() {
    pEngine = std::make_unique<RezScriptEngine>(this);
    LogStep(LogApp, " AFTER new RezScriptEngine(this)");
    if (!pEngine->StartEngine()) {
        delete pComp;
        pComp = nullptr;
        pEngine.reset();
        throw deruError(0, sstring("Failed to start the script engine of app ") + GetName());
    }
    LogStep(LogApp, " AFTER \tpEngine->StartEngine();");
}

void RezApp::Register() {
    loadedApps().push_back(this);
    HostScriptThreadCalls_SetDispatcher(&DispatchOneUnlessEnded);
    // the engine's own services; registering one again replaces it by itself
    GetLibManager().AddPlugin(&HostScriptLineCalls_Service());
    GetLibManager().AddPlugin(&HostScriptPlainReads_Service());
}

RezApp::~RezApp() {
    // The application component is in the list once Run has added it; before
    // that it is still ours alone.
    if (pComp != nullptr && std::find(comps_.begin(), comps_.end(), pComp) == comps_.end()) comps_.push_back(pComp);
    if (pEngine) {
        // Instances the collector already found go first, while everything works.
        RunPendingFinalizers();
        FreeProperties();
        for (RezComp* comp : comps_) {
            comp->DestroyingEngine();
            // Destructors may have dropped further instances of later components.
            RunPendingFinalizers();
        }
        // Discarded unrun: the records hold engine values and handler roots, which
        // must go while the engine still exists.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.Discard();
        }
        // Their callers, waiting on other threads, hear that they never run.
        HostScriptThreadCalls_ApplicationEnding(WorkspaceOf(pEngine.get()));
        finalized_ = true;
        for (const PendingFinalizer& pending : pending_) pending.wrapper->Unhold();
        pending_.clear();
        // Event tables hold script handlers; they go now, with the wrappers nothing
        // holds, while the engine can still let go of what they name. Wrappers that
        // outlive the engine keep no handler.
        RezScriptObject::DropEventTables(pEngine.get());
        RezScriptObject::CollectGarbage();
        pEngine->Shutdown();
    }
    for (RezComp* comp : comps_) {
        UnlistComp(comp);
        delete comp;
    }
    comps_.clear();
    pComp = nullptr;
    RezScriptObject::CollectGarbage();
    pEngine.reset();
    auto& apps = loadedApps();
    apps.erase(std::remove(apps.begin(), apps.end(), this), apps.end());
}

void RezApp::SetPath(const sstring& file) {
    const std::string text = file.c_str() ? file.c_str() : "";
    const std::size_t slash = text.rfind('/');
    if (slash != std::string::npos) strPath = sstring(text.substr(0, slash + 1).c_str());
    if (strPath.c_str() == nullptr || strPath.c_str()[0] != '/') strPath = MakeDirPath(GetCurrentDir(), strPath, false);
}

bool RezApp::Run() {
    thread_ = pthread_self();
    if (pComp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    const bool joined = pComp->AddToApp();
    // The top-level code has returned: nobody dispatches events any more, so
    // whatever is posted from now on is refused at once.
    exiting_.store(true);
    if (!joined) {
        // The workspace may have listed the component already.
        UnlistComp(pComp);
        delete pComp;
        pComp = nullptr;
    }
    return true;
}

void RezApp::RegisterComp(RezComp* comp) {
    if (comp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    comps_.push_back(comp);
    ListComp(comp);
}

void RezApp::ListComp(RezComp* comp) {
    if (comp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    if (std::find(listed_.begin(), listed_.end(), comp) != listed_.end()) return;
    listed_.push_back(comp);
    if (Extensions().component_joined != nullptr) Extensions().component_joined(comp);
}

void RezApp::UnlistComp(RezComp* comp) {
    auto found = std::find(listed_.begin(), listed_.end(), comp);
    if (found == listed_.end()) return;
    listed_.erase(found);
    Leaving(comp);
}

bool RezApp::KillComp(RezComp* comp) {
    if (comp == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    auto found = std::find(comps_.begin(), comps_.end(), comp);
    if (found == comps_.end()) return false;
    comps_.erase(found);
    if (comp == pComp) pComp = nullptr;
    UnlistComp(comp);
    delete comp;
    return true;
}

bool RezApp::Enqueue(QueuedEvent& slot) {
    const TriggerInfo& record = slot.record;
    const bool describe = LogAdded(LogEvent);
    if (describe) Log(LogEvent, sstring("Adding event: ") + Describe(record));
    if (Exiting()) {
        if (describe) Log(LogEvent, sstring("Skipping event because app is exiting: ") + Describe(record));
        queue_.Refuse(slot);
        return false;
    }
    queue_.Publish(slot);
    // Only a waiting dispatcher needs the wake-up, and only one producer gives
    // it; one that is busy finds the event when it next looks. The dispatcher
    // says it waits before it looks at the queue a last time (both in one total
    // order), so one of the two sees the other; the lock makes the notification
    // wait until it really waits.
    if (dispatcher_waiting_.load(std::memory_order_seq_cst) &&
        dispatcher_waiting_.exchange(false, std::memory_order_seq_cst)) {
        { std::lock_guard<std::mutex> lock(mutex_); }
        queue_event_.notify_one();
    }
    // The end began between the look above and the push: a script thread that
    // waits for another thread may have found the queue empty meanwhile.
    if (Exiting()) HostScriptThreadCalls_EventQueuedWhileEnding(WorkspaceOf(pEngine.get()));
    return true;
}

bool RezApp::AddQueuedEvent(const sstring& text, const FuncInfo& handler, ScriptArgs& args,
                            ScriptAsyncCallbackFunc callback, void* parameter) {
    auto* host = dynamic_cast<RezScriptArgs*>(&args);
    if (host == nullptr) REZ_PANIC(PANIC_NULL_POINTER);
    return Queue(text, handler, *host, callback, parameter);
}

bool RezApp::QueueEvent(const sstring& event, EventHandler handler, RezScriptArgs& args,
                        ScriptAsyncCallbackFunc callback, void* parameter) {
    return Queue(event, std::move(handler), args, callback, parameter);
}

// The slot keeps the text buffer, argument list and values of the event that
// used it before, so that a queue which keeps up allocates nothing per event.
// Its id is taken: whatever goes wrong, the slot is still handed back.
bool RezApp::Queue(const sstring& text, FuncInfo handler, const RezScriptArgs& args,
                   ScriptAsyncCallbackFunc callback, void* parameter) {
    QueuedEvent& slot = queue_.Claim();
    try {
        TriggerInfo& record = slot.record;
        if (!SameText(record.text, text)) record.text = text;
        record.handler = std::move(handler);
        if (!record.TakePlainArguments(args)) record.args.AssignReusing(args);
        record.callback = callback;
        record.parameter = parameter;
        return Enqueue(slot);
    } catch (...) {
        queue_.Refuse(slot);
        throw;
    }
}

bool RezApp::PostNullEvent() {
    Log(LogEvent, sstring("Posting a NULL event"));
    QueuedEvent& slot = queue_.Claim();
    try {
        TriggerInfo& record = slot.record;
        record.text = sstring();
        record.kind = EventKind::Null;
        record.args = RezScriptArgs(pEngine.get());
        return Enqueue(slot);
    } catch (...) {
        queue_.Refuse(slot);
        throw;
    }
}

bool RezApp::PostQuitEvent(int code) {
    if (LogAdded(LogEvent)) Log(LogEvent, sstring("Posting Quit event with return code ") + code);
    QueuedEvent& slot = queue_.Claim();
    try {
        TriggerInfo& record = slot.record;
        record.text = sstring(kQuitEventText);
        record.kind = EventKind::Quit;
        record.args = RezScriptArgs(pEngine.get());
        record.args.push_back(code);
        return Enqueue(slot);
    } catch (...) {
        queue_.Refuse(slot);
        throw;
    }
}

int RezApp::DispatchEvents(int option) {
    RezScriptValue result(pEngine.get());
    for (;;) {
        RunPendingFinalizers();
        QueuedEvent* taken;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while ((taken = queue_.Pop()) == nullptr) {
                if (Exiting()) return GetExitCode();
                if (option == DISPATCH_NEXT) return -1;
                dispatcher_waiting_.store(true, std::memory_order_seq_cst);
                if (queue_.Peek() == nullptr) queue_event_.wait(lock);
                dispatcher_waiting_.store(false, std::memory_order_relaxed);
            }
        }
        // The record stays in its slot until it is done with, also when this
        // returns for the quit.
        FinishedAtEnd finished(queue_, taken);
        TriggerInfo& event = taken->record;
        ScriptProcess::StressCollect();
        if (LogAdded(LogEvent)) Log(LogEvent, sstring("Dispatching event: ") + Describe(event));
        // The quit, or any event named like it, ends this dispatch with its first
        // argument (0 without one); the application goes on until its top-level
        // code returns.
        if (event.kind == EventKind::Quit || (event.kind == EventKind::Ordinary && IsQuitText(event.text))) {
            RezScriptArgs& arguments = ArgumentsOf(event);
            const int code = arguments.count() > 0 ? arguments.at(0).GetAsInt() : 0;
            exit_code_.store(code);
            return code;
        }
        // A target whose object the collector has freed has no handler to run; its
        // waiting caller still hears back (with the previous result, as for a
        // handler that sets none).
        if (event.kind == EventKind::Ordinary && event.text.getLength() != 0 && event.handler.target != nullptr) {
            if (event.handler.target->GetObj() != nullptr) {
                RezScriptArgs& arguments = ArgumentsOf(event);
                ++dispatch_depth_;
                (void)event.handler.target->CallFunction(event.handler, arguments, result);
                --dispatch_depth_;
                // What a handler put into a reused list must not outlive its call.
                if (&arguments != &event.args) arguments.ResetValues();
            }
            if (event.callback != nullptr) event.callback(result, event.parameter);
        }
        HandlerRoot::ReleaseDropped();
        if (option == DISPATCH_NEXT || option == DISPATCH_ONE) return 0;
    }
}

RezScriptArgs& RezApp::ArgumentsOf(TriggerInfo& event) {
    if (event.plain_count < 0) return event.args;
    // One list per dispatch depth (a handler may dispatch events itself), kept
    // with its values, so the arguments become values without an allocation.
    const std::size_t count = static_cast<std::size_t>(event.plain_count);
    const std::size_t depth = dispatch_depth_;
    if (plain_lists_.size() <= depth) plain_lists_.push_back(std::make_unique<RezScriptArgs>(pEngine.get()));
    RezScriptArgs& list = *plain_lists_[depth];
    if (list.count() != count || list.GetEngine() != pEngine.get()) {
        list = RezScriptArgs(pEngine.get());
        for (std::size_t i = 0; i < count; ++i) list.push_back(0);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const PlainArgument& argument = event.plain[i];
        RezScriptValue& value = list.at(i);
        switch (argument.type) {
            case PlainArgument::Type::Int: value.SetAsInt(argument.number); break;
            case PlainArgument::Type::Bool: value.SetAsBool(argument.flag); break;
            case PlainArgument::Type::Double: value.SetAsDouble(argument.real); break;
        }
    }
    return list;
}

bool RezApp::GetNextEvent(sstring& text) {
    TriggerInfo event;
    bool empty;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const QueuedEvent* next = queue_.Peek();
        empty = next == nullptr;
        if (!empty) event = next->record;
    }
    // Logged after the lock: the mutex is never held while a log line is written.
    if (empty) {
        Log(LogEvent, sstring("GetNextEvent called on an empty event queue\n"));
        return false;
    }
    if (LogAdded(LogEvent)) Log(LogEvent, sstring("Got next event: ") + Describe(event));
    text = event.text;
    return true;
}

bool RezApp::CancelNextEvent() {
    QueuedEvent* event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        event = queue_.Pop();
    }
    if (event == nullptr) {
        Log(LogEvent, sstring("CancelNextEvent called on an empty event queue\n"));
        return false;
    }
    FinishedAtEnd finished(queue_, event);
    if (LogAdded(LogEvent)) Log(LogEvent, sstring("Cancelling next event: ") + Describe(event->record));
    return true;
}

std::size_t RezApp::QueuedEventCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.Count();
}

void RezApp::Exit(int code) {
    exit_code_.store(code);
    exiting_.store(true);
    if (pRezLog != nullptr) pRezLog->Dump();
    std::fflush(nullptr);
    // Called from inside a script: static teardown must not run under the engine.
    std::_Exit(code);
}

sstring RezApp::GetName() const { return pComp != nullptr ? pComp->GetClassName() : sstring(); }
sstring RezApp::GetFilename() const { return pComp != nullptr ? pComp->GetFilename() : sstring(); }

RezApp* RezApp::FindApp(const sstring& name) {
    for (RezApp* app : loadedApps())
        if (app->GetName() == name) return app;
    return nullptr;
}

void RezApp::GetLoadedApps(std::vector<RezApp*>& list) { list = loadedApps(); }

LibManager& RezApp::GetLibManager() { return ::GetLibManager(); }

bool RezApp::ConstructObject(JSContext* context, JS::HandleObject self, const std::u16string& className,
                             const JS::CallArgs& args, JS::MutableHandleValue result) {
    if (Extensions().construct_object != nullptr)
        return Extensions().construct_object(context, self, className, args, result);
    return ScriptHost::ConstructObject(context, self, className, args, result);
}

std::unique_ptr<EngineWorkspace> RezApp::CreateWorkspace(RezScriptEngine& engine) {
    if (Extensions().create_workspace != nullptr) return Extensions().create_workspace(this, engine);
    return AppWorkspace::Create(this, engine);
}

bool RezApp::IsAppThread() { return pthread_equal(pthread_self(), thread_) != 0; }

ScriptComponent* RezApp::FindNativeComp(const std::u16string& className) {
    return RezNativeComp::FindComp(this, ToSstring(className));
}

void RezApp::NoteCollected(RezComp* comp, RezScriptObject* wrapper) { pending_.push_back({comp, wrapper}); }

void RezApp::ForgetPending(RezComp* comp) {
    for (auto pending = pending_.begin(); pending != pending_.end();) {
        if (pending->comp != comp) {
            ++pending;
            continue;
        }
        pending->wrapper->Unhold();
        pending = pending_.erase(pending);
    }
}

void RezApp::AtSafePoint() { RunPendingFinalizers(); }

void RezApp::RunPendingFinalizers() {
    if (finalized_ || !pEngine) return;
    // Taken one at a time: a destructor may call script, collect again and reach
    // this point again, and each instance is finalised exactly once, in order.
    while (!pending_.empty()) {
        PendingFinalizer next = pending_.front();
        pending_.pop_front();
        next.comp->FinalizeCollected(next.wrapper);
    }
    if (RezScriptObject::HasDead()) (void)RezScriptObject::ReapDead();
    // Memory that plug-ins take through the host's memory service (a Blob's bytes)
    // is invisible to the engine's schedule: a loop that drops large native objects
    // would grow without bound before the engine's own heap asked for a collection.
    const std::size_t in_use = HostMemory_BytesInUse();
    const std::uint64_t collections = ScriptProcess::MajorCollections();
    if (collections != collections_seen_) {
        collections_seen_ = collections;
        memory_after_collection_ = in_use;
    } else if (in_use > memory_after_collection_ + PLUGIN_MEMORY_COLLECTION_STEP) {
        memory_after_collection_ = in_use;
        pEngine->GC();
    }
}

bool RezApp::GetPrivateFunction(JSContext* context, int index, const std::u16string& name,
                                JS::MutableHandleValue result) {
    return RezComp_GetPrivateFunction(pEngine.get(), context, index, name, result);
}
