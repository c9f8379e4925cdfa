#include "admin/components/timer/timer_component.h"

#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>

#include "admin/components/frame/host_service.h"
#include "admin/components/frame/method_guard.h"
#include "admin/platform/workspace/script_workspace.h"
#include "rez/script_interfaces.h"
#include "rez/services/plugin_platform.h"
#include "rez/services/script_thread_calls.h"
#include "runtime/threads/managed_thread.h"
#include "runtime/threads/rmutex.h"
#include "runtime/threads/timing.h"

namespace {

// The private event a timer thread queues; its native handler fires the
// script's event on the application thread.
constexpr char kFireEvent[] = "timerEvent_private";

struct TIMERDATA {
    ScriptObject* owner = nullptr;
    ScriptPrivate* privateSide = nullptr;
    bool repeats = true;
    std::atomic<bool> restart{false};
    int frequency = 0;
    sstring eventName;
    ScriptArgs* arguments = nullptr;  // the Timer object, then the extra constructor arguments
    std::atomic<bool> running{false};
    ScriptThreadLatch* threadEnded = nullptr;  // raised by the thread as it ends
    std::atomic<bool> done{true};
    int thread = -1;
    bool inHandler = false;  // the script's handler of this timer runs now (application thread)
};

// Shared by every Timer of the process.
struct TimerShared {
    int live = 0;
    rmutex_t lock = nullptr;
    ScriptWorkspace* workspace = nullptr;
    PluginPlatform* platform = nullptr;
    ScriptThreadCalls* calls = nullptr;
    pthread_t applicationThread{};
    bool applicationThreadKnown = false;
};
TimerShared shared;

class SharedLock {
public:
    SharedLock() {
        if (shared.lock != nullptr) (void)rmutex_request(shared.lock);
    }
    ~SharedLock() {
        if (shared.lock != nullptr) (void)rmutex_release(shared.lock);
    }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;
};

bool OnApplicationThread() {
    return shared.applicationThreadKnown && pthread_equal(pthread_self(), shared.applicationThread) != 0;
}

TIMERDATA* timer_getData(ScriptPrivate* side) {
    return side != nullptr ? static_cast<TIMERDATA*>(side->GetPrivateData()) : nullptr;
}

ScriptWorkspace* Workspace() {
    SharedLock guard;
    return shared.workspace;
}

void PostNull() {
    SharedLock guard;
    if (shared.workspace != nullptr) shared.workspace->postNullEvent();
}

// The completion call-back of a firing: the handler has run on the application
// thread; the bridge wakes the timer's thread as soon as this returns.
void timer_AsyncComplete(ScriptValue&, void*) {}

// One firing on the application thread; a timer stopped meanwhile fires no more.
void Fire(TIMERDATA& timer, ScriptArgs& args) {
    if (!timer.running.load() || shared.platform == nullptr) return;
    ScriptValue* result = shared.platform->NewScriptValue(timer.owner->GetEngine());
    if (result == nullptr) return;
    timer.inHandler = true;
    (void)timer.owner->trigger(timer.owner, timer.eventName, args, *result);  // no listener: nothing runs
    timer.inHandler = false;
    shared.platform->DeleteScriptValue(result);
}

// The arguments are copied here, on the application thread: the script values
// they hold (texts, objects) belong to the engine and may not be copied on the
// timer's thread.
void FireWithCopiedArguments(TIMERDATA& timer) {
    PluginPlatform* platform = shared.platform;
    ScriptEngine* engine = timer.owner->GetEngine();
    if (platform == nullptr || engine == nullptr) return;
    ScriptArgs* args = platform->NewScriptArgs(engine);
    if (args == nullptr) return;
    for (int index = 0; index < timer.arguments->size(); ++index) args->push_back(*(*timer.arguments)[index]);
    Fire(timer, *args);
    platform->DeleteScriptArgs(args);
}

void FireEventHandler(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs&, ScriptValue&) {
    if (TIMERDATA* timer = timer_getData(side)) FireWithCopiedArguments(*timer);
}

void timer_CallScript(TIMERDATA& timer) {
    PluginPlatform* platform = shared.platform;
    ScriptEngine* engine = timer.owner->GetEngine();
    if (platform == nullptr || engine == nullptr) return;
    if (OnApplicationThread()) {
        FireWithCopiedArguments(timer);
    } else if (ScriptArgs* none = platform->NewScriptArgs(engine)) {
        // The thread waits until the handler has run; when nothing was queued
        // (or the application ended first) the firing is over and the thread goes on.
        if (shared.calls != nullptr)
            (void)shared.calls->CallOnScriptThread(timer.owner, sstring(kFireEvent), *none, &timer_AsyncComplete,
                                                   nullptr, nullptr, nullptr);
        platform->DeleteScriptArgs(none);
    }
    PostNull();
}

void timer_threadproc(void* argument) {
    auto& timer = *static_cast<TIMERDATA*>(argument);
    bool one_shot_ended = false;
    while (timer.running.load()) {
        (void)millisleep(static_cast<unsigned>(timer.frequency > 0 ? timer.frequency : 0));
        if (!timer.running.load()) break;
        timer.restart.store(false);
        timer_CallScript(timer);
        if (!timer.repeats && !timer.restart.load()) {
            one_shot_ended = true;
            break;
        }
    }
    if (one_shot_ended) timer.running.store(false);
    timer.done.store(true);
    timer.threadEnded->Set();
    PostNull();
}

// The wait of stop: the application thread keeps the events flowing (the
// timer's thread may be waiting there for its handler); any other thread waits
// for the thread's end.
void timer_block(TIMERDATA& timer) {
    if (OnApplicationThread() && shared.calls != nullptr)
        shared.calls->WaitOnScriptThread(Workspace(), timer.threadEnded);
    else
        timer.threadEnded->Wait();
    if (timer.thread != -1) (void)pthread_join_managed(timer.thread);
    timer.thread = -1;
}

void timer_start(TIMERDATA& timer) {
    if (timer.threadEnded == nullptr && shared.calls != nullptr) timer.threadEnded = shared.calls->NewLatch();
    if (timer.threadEnded == nullptr) return;
    if (timer.thread != -1) (void)pthread_join_managed(timer.thread);  // the last run has ended: reap it
    timer.threadEnded->Reset();
    timer.done.store(false);
    timer.running.store(true);
    timer.thread = pthread_create_managed(&timer_threadproc, &timer);
    if (timer.thread != -1) return;
    timer.running.store(false);
    timer.done.store(true);
}

void timer_stop(ScriptPrivate* side) {
    TIMERDATA* timer = timer_getData(side);
    if (timer == nullptr || !timer->running.load()) return;
    timer->running.store(false);
    // From the timer's own handler the thread waits for this very handler:
    // it ends when the handler returns, so stop returns at once.
    if (timer->inHandler) return;
    timer_block(*timer);
}

void timer_restart(ScriptPrivate* side) {
    TIMERDATA* timer = timer_getData(side);
    if (timer == nullptr) return;
    if (timer->running.load()) {
        if (!timer->repeats) timer->restart.store(true);  // one more period
        return;
    }
    if (!timer->done.load()) {
        if (timer->inHandler) {
            // stopped and restarted by its own handler: the thread simply goes on
            timer->restart.store(true);
            timer->running.store(true);
            return;
        }
        timer_block(*timer);
    }
    timer_start(*timer);
}

bool NoArguments(ScriptArgs& args) { return args.size() == 0; }

void Restart(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (NoArguments(args)) timer_restart(side);
}

void Stop(LibManager&, ScriptPrivate* side, ScriptObject*, ScriptArgs& args, ScriptValue&) {
    if (NoArguments(args)) timer_stop(side);
}

void timer_onCreate(LibManager& libs, ScriptPrivate* side, ScriptObject* self, ScriptArgs& args, ScriptValue& result) {
    result.SetAsBool(true);
    if (self == nullptr || side == nullptr) return;
    self->AddRef();
    {
        SharedLock guard;
        if (shared.lock == nullptr) {
            shared.lock = rmutex_create();
            // Kept for the life of the process on purpose: a timer thread may still
            // take it while the plug-in is unloaded, which also drops this pointer.
#if defined(__SANITIZE_ADDRESS__)
            __lsan_ignore_object(shared.lock);
#endif
        }
    }
    {
        SharedLock guard;
        if (shared.live++ == 0) {
            shared.workspace = self->GetWorkspace();
            shared.platform = FindHostService<PluginPlatform>(libs, PLUGIN_PLATFORM_GUID);
            shared.calls = FindHostService<ScriptThreadCalls>(libs, SCRIPT_THREAD_CALLS_GUID);
        }
    }
    const bool valid = args.size() >= 3 && args[0]->IsString() && (args[1]->IsInt() || args[1]->IsDouble()) &&
                       args[2]->IsString();
    if (!valid || shared.platform == nullptr || shared.calls == nullptr) return;  // an object that does nothing
    auto* timer = new TIMERDATA();
    timer->owner = self;
    timer->privateSide = side;
    timer->repeats = !(args[0]->GetAsString() == sstring("ONCE"));
    timer->frequency = args[1]->IsInt() ? args[1]->GetAsInt() : static_cast<int>(args[1]->GetAsDouble());
    timer->eventName = args[2]->GetAsString();
    timer->arguments = shared.platform->NewScriptArgs(self->GetEngine());
    if (timer->arguments == nullptr) {
        delete timer;
        return;
    }
    timer->arguments->push_back(*self);
    for (int index = 3; index < args.size(); ++index) timer->arguments->push_back(*args[index]);
    side->SetPrivateData(timer);
    self->listen(sstring(kFireEvent), &FireEventHandler);
    timer_start(*timer);
}

void timer_onDestroy(LibManager&, ScriptPrivate* side, ScriptObject* self, ScriptArgs&, ScriptValue& result) {
    result.SetAsBool(true);
    if (TIMERDATA* timer = timer_getData(side)) {
        timer_stop(side);
        if (timer->thread != -1 && timer->done.load()) (void)pthread_join_managed(timer->thread);
        if (shared.platform != nullptr) shared.platform->DeleteScriptArgs(timer->arguments);
        if (timer->threadEnded != nullptr) shared.calls->DeleteLatch(timer->threadEnded);
        side->SetPrivateData(nullptr);
        delete timer;
    }
    {
        SharedLock guard;
        if (--shared.live == 0) {
            shared.workspace = nullptr;
            shared.platform = nullptr;
            shared.calls = nullptr;
        }
    }
    if (self != nullptr) self->ReleaseRef();
}

sstring NameOf(const ScriptValue& name) {
    if (!name.IsString()) return sstring();
    bool failed = false;
    sstring text = name.GetAsString(nullptr, &failed);
    return failed ? sstring() : text;
}

bool IsStaticName(const sstring& name) { return name == sstring("ONCE") || name == sstring("REPEAT"); }
bool IsInstanceName(const sstring& name) { return name == sstring("frequency") || name == sstring("repeats"); }

bool timer_onAddProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue& name, bool onClassObject) {
    const sstring text = NameOf(name);
    return onClassObject ? IsStaticName(text) : IsInstanceName(text);
}

void timer_onGetProp(LibManager&, ScriptPrivate* side, ScriptObject*, const ScriptValue& name, ScriptValue& value,
                     bool onClassObject) {
    const sstring text = NameOf(name);
    if (onClassObject) {
        if (IsStaticName(text)) value.SetAsString(text);
        return;
    }
    TIMERDATA* timer = timer_getData(side);
    if (timer == nullptr) {
        if (IsInstanceName(text)) value.SetAsNull();
        return;
    }
    if (text == sstring("frequency")) value.SetAsInt(timer->frequency);
    if (text == sstring("repeats")) value.SetAsBool(timer->repeats);
}

void timer_onSetProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, const ScriptValue&, bool) {}
void timer_onDelProp(LibManager&, ScriptPrivate*, ScriptObject*, const ScriptValue&, bool) {}

}  // namespace

bool timer_onConfigure(ScriptClass& scriptClass) {
    (void)scriptClass.SetConstructor(&GuardedMethod<&timer_onCreate>);
    (void)scriptClass.SetDestructor(&GuardedMethod<&timer_onDestroy>);
    (void)scriptClass.SetPropHandlers(&timer_onAddProp, &timer_onGetProp, &timer_onSetProp, &timer_onDelProp);
    (void)scriptClass.AddMethod(sstring("restart"), &GuardedMethod<&Restart>);
    (void)scriptClass.AddMethod(sstring("stop"), &GuardedMethod<&Stop>);
    shared.applicationThread = pthread_self();
    shared.applicationThreadKnown = true;
    return true;
}
