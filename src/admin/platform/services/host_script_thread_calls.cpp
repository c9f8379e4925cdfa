#include "admin/platform/services/host_script_thread_calls.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "admin/platform/workspace/script_workspace.h"
#include "rez/script_args.h"
#include "rez/script_object.h"
#include "rez/script_value.h"
#include "rez/services/service_guids.h"
#include "runtime/text/sstring.h"

namespace {

// One call from its queuing to the end of its wait. The queued event carries
// the call's number, never its address: a completion that comes after the
// waiter has gone (abandoned, or the application ended) finds nothing.
struct PendingCall {
    enum class State { Queued, Running, Ran, NotRun, Abandoned };
    ScriptAsyncCallbackFunc work = nullptr;
    void* parameter = nullptr;
    const ScriptThreadLoop* loop = nullptr;
    ScriptWorkspace* workspace = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    State state = State::Queued;

    bool Over() const { return state != State::Queued && state != State::Running; }
    // With lock held. The loop's wake runs under the lock: the waiter cannot
    // see the end, return and drop its loop before the wake has been posted.
    void Finish(State outcome) {
        state = outcome;
        changed.notify_all();
        if (loop != nullptr) loop->wake(loop->loop);
    }
    // A call that has not started ends without running; a running one ends
    // when its work returns.
    void EndUnlessStarted(State outcome) {
        std::lock_guard<std::mutex> guard(lock);
        if (state == State::Queued) Finish(outcome);
    }
};

struct CallTable {
    std::mutex lock;
    std::map<std::uint64_t, std::shared_ptr<PendingCall>> calls;
    std::uint64_t next = 1;

    static CallTable& Get() {
        static auto* table = new CallTable();  // outlives every plug-in thread
        return *table;
    }
    std::uint64_t Add(const std::shared_ptr<PendingCall>& call) {
        std::lock_guard<std::mutex> guard(lock);
        const std::uint64_t id = next++;
        calls[id] = call;
        return id;
    }
    std::shared_ptr<PendingCall> Find(std::uint64_t id) {
        std::lock_guard<std::mutex> guard(lock);
        auto found = calls.find(id);
        return found == calls.end() ? nullptr : found->second;
    }
    void Remove(std::uint64_t id) {
        std::lock_guard<std::mutex> guard(lock);
        calls.erase(id);
    }
    std::vector<std::shared_ptr<PendingCall>> Of(ScriptWorkspace* workspace) {
        std::vector<std::shared_ptr<PendingCall>> found;
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [id, call] : calls)
            if (call->workspace == workspace) found.push_back(call);
        return found;
    }
};

std::atomic<ScriptThreadDispatchFunc> dispatcher{nullptr};

bool DispatchOne(ScriptWorkspace* workspace) {
    if (ScriptThreadDispatchFunc dispatch = dispatcher.load()) return dispatch(workspace);
    (void)workspace->dispatchOneEvent();
    return true;
}

class HostLatch;

// The script threads inside WaitOnScriptThread, each with its workspace and
// latch. An entry lives as long as its wait, so its workspace is alive while it
// is listed. Recursive: a null event posted from here may come back through the
// queue's arrival note.
struct ScriptWaits {
    std::recursive_mutex lock;
    std::vector<std::pair<ScriptWorkspace*, HostLatch*>> entries;

    static ScriptWaits& Get() {
        static auto* waits = new ScriptWaits();  // outlives every plug-in thread
        return *waits;
    }
    void Add(ScriptWorkspace* workspace, HostLatch* latch) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        entries.emplace_back(workspace, latch);
    }
    void Remove(ScriptWorkspace* workspace, HostLatch* latch) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        auto found = std::find(entries.begin(), entries.end(), std::make_pair(workspace, latch));
        if (found != entries.end()) entries.erase(found);
    }
};

class HostLatch final : public ScriptThreadLatch {
public:
    void Set() override {
        std::vector<std::shared_ptr<PendingCall>> watching;
        {
            std::lock_guard<std::mutex> guard(lock_);
            set_ = true;
            changed_.notify_all();
            watching = watching_;
        }
        // A script thread waiting on this latch may sit in a dispatch that
        // waits for an event: a null event ends it.
        {
            ScriptWaits& waits = ScriptWaits::Get();
            std::lock_guard<std::recursive_mutex> guard(waits.lock);
            for (const auto& [workspace, latch] : waits.entries)
                if (latch == this) workspace->postNullEvent();
        }
        for (const auto& call : watching) call->EndUnlessStarted(PendingCall::State::Abandoned);
    }
    void Reset() override {
        std::lock_guard<std::mutex> guard(lock_);
        set_ = false;
    }
    bool IsSet() override {
        std::lock_guard<std::mutex> guard(lock_);
        return set_;
    }
    void Wait() override {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return set_; });
    }

    // An event queued for the waiting script thread: a wait that began before
    // it (nudges read before the queue was found empty) returns to dispatch it.
    std::uint64_t Nudges() {
        std::lock_guard<std::mutex> guard(lock_);
        return nudges_;
    }
    void Nudge() {
        std::lock_guard<std::mutex> guard(lock_);
        ++nudges_;
        changed_.notify_all();
    }
    void WaitSetOrNudged(std::uint64_t seen) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this, seen] { return set_ || nudges_ != seen; });
    }

    // False when the latch is raised already: the call is abandoned before it is queued.
    bool Watch(const std::shared_ptr<PendingCall>& call) {
        std::lock_guard<std::mutex> guard(lock_);
        if (set_) return false;
        watching_.push_back(call);
        return true;
    }
    void Unwatch(const std::shared_ptr<PendingCall>& call) {
        std::lock_guard<std::mutex> guard(lock_);
        watching_.erase(std::remove(watching_.begin(), watching_.end(), call), watching_.end());
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
    std::uint64_t nudges_ = 0;
    std::vector<std::shared_ptr<PendingCall>> watching_;
};

HostLatch* AsHostLatch(ScriptThreadLatch* latch) { return static_cast<HostLatch*>(latch); }

// The completion of every queued call, on the script thread after the handler.
void CallComplete(ScriptValue& result, void* parameter) {
    const auto id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(parameter));
    std::shared_ptr<PendingCall> call = CallTable::Get().Find(id);
    if (!call) return;
    {
        std::lock_guard<std::mutex> guard(call->lock);
        if (call->state != PendingCall::State::Queued) return;
        call->state = PendingCall::State::Running;
    }
    try {
        call->work(result, call->parameter);
    } catch (...) {
        // nothing may cross back into the dispatcher; the work has had its turn
    }
    std::lock_guard<std::mutex> guard(call->lock);
    call->Finish(PendingCall::State::Ran);
}

void AwaitEnd(PendingCall& call) {
    std::unique_lock<std::mutex> guard(call.lock);
    if (call.loop == nullptr) {
        call.changed.wait(guard, [&call] { return call.Over(); });
        return;
    }
    while (!call.Over()) {
        guard.unlock();
        call.loop->turn(call.loop->loop);
        guard.lock();
    }
}

}  // namespace

const char* HostScriptThreadCalls::GetGuid() { return SCRIPT_THREAD_CALLS_GUID; }

const sstring& HostScriptThreadCalls::GetDesc() {
    static const sstring description(
        "ScriptThreadCalls:  This plugin runs work on the script thread and wakes whoever waits for it");
    return description;
}

ScriptThreadLatch* HostScriptThreadCalls::NewLatch() { return new HostLatch(); }

void HostScriptThreadCalls::DeleteLatch(ScriptThreadLatch* latch) { delete AsHostLatch(latch); }

int HostScriptThreadCalls::CallOnScriptThread(ScriptObject* target, const sstring& event, ScriptArgs& args,
                                              ScriptAsyncCallbackFunc work, void* parameter,
                                              const ScriptThreadLoop* loop, ScriptThreadLatch* abandon) {
    if (target == nullptr || work == nullptr) return CALL_NOT_RUN;
    auto call = std::make_shared<PendingCall>();
    call->work = work;
    call->parameter = parameter;
    call->loop = loop;
    call->workspace = target->GetWorkspace();
    HostLatch* watch = AsHostLatch(abandon);
    if (watch != nullptr && !watch->Watch(call)) return CALL_ABANDONED;
    CallTable& table = CallTable::Get();
    const std::uint64_t id = table.Add(call);
    const bool queued = target->triggerAsyncWithCallback(target, event, args, &CallComplete,
                                                         reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    if (queued) {
        AwaitEnd(*call);
    } else {
        call->EndUnlessStarted(PendingCall::State::NotRun);
    }
    table.Remove(id);
    if (watch != nullptr) watch->Unwatch(call);
    std::lock_guard<std::mutex> guard(call->lock);
    switch (call->state) {
        case PendingCall::State::Ran: return CALL_RAN;
        case PendingCall::State::Abandoned: return CALL_ABANDONED;
        default: return CALL_NOT_RUN;
    }
}

void HostScriptThreadCalls::WaitOnScriptThread(ScriptWorkspace* workspace, ScriptThreadLatch* latch) {
    HostLatch* waited = AsHostLatch(latch);
    if (waited == nullptr) return;
    if (workspace == nullptr) return waited->Wait();
    ScriptWaits& waits = ScriptWaits::Get();
    waits.Add(workspace, waited);
    for (;;) {
        const std::uint64_t seen = waited->Nudges();
        if (waited->IsSet()) break;
        if (DispatchOne(workspace)) continue;
        waited->WaitSetOrNudged(seen);
    }
    waits.Remove(workspace, waited);
}

void HostScriptThreadCalls_SetDispatcher(ScriptThreadDispatchFunc dispatch) { dispatcher.store(dispatch); }

void HostScriptThreadCalls_ApplicationEnding(ScriptWorkspace* workspace) {
    if (workspace == nullptr) return;
    for (const auto& call : CallTable::Get().Of(workspace)) call->EndUnlessStarted(PendingCall::State::NotRun);
}

void HostScriptThreadCalls_EventQueuedWhileEnding(ScriptWorkspace* workspace) {
    ScriptWaits& waits = ScriptWaits::Get();
    std::lock_guard<std::recursive_mutex> guard(waits.lock);
    for (const auto& [waiting, latch] : waits.entries)
        if (waiting == workspace) latch->Nudge();
}
