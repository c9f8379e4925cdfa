// The bridge to the script thread, with a real application and its queue: the
// test's main thread is the script thread, other threads are the callers.
#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/engine/rez_script_args.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_object.h"
#include "admin/platform/engine/script_host.h"
#include "admin/platform/hostlog/rez_log.h"
#include "admin/platform/services/host_script_thread_calls.h"
#include "admin/platform/workspace/rez_app_workspace.h"
#include "admin/platform/workspace/script_workspace.h"
#include "rez/services/lib_manager.h"
#include "rez/services/script_thread_calls.h"
#include "rez/services/service_guids.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The application's real workspace, as rez gives it, with its dispatch methods.
std::unique_ptr<EngineWorkspace> CreateWorkspace(RezApp* app, RezScriptEngine& engine) {
    return std::make_unique<RezAppWorkspace>(app, engine);
}

void Listener(LibManager&, ScriptPrivate*, ScriptObject*, ScriptArgs&, ScriptValue& result) { result.SetAsInt(7); }

struct Work {
    std::atomic<int> runs{0};
    pthread_t ranOn{};
    int handlerResult = 0;
};

void RecordWork(ScriptValue& result, void* parameter) {
    auto* work = static_cast<Work*>(parameter);
    work->ranOn = pthread_self();
    work->handlerResult = result.GetAsInt();
    work->runs.fetch_add(1);
}

// A caller's own loop: each turn blocks until woken; the first turn tells the
// test that the call is queued (turns only come once it is).
struct TestLoop {
    std::mutex lock;
    std::condition_variable changed;
    int wakes = 0;
    int turns = 0;
    std::promise<void> queued;

    static void Turn(void* self) {
        auto* loop = static_cast<TestLoop*>(self);
        std::unique_lock<std::mutex> guard(loop->lock);
        if (loop->turns++ == 0) loop->queued.set_value();
        const int seen = loop->wakes;
        loop->changed.wait(guard, [&] { return loop->wakes != seen; });
    }
    static void Wake(void* self) {
        auto* loop = static_cast<TestLoop*>(self);
        std::lock_guard<std::mutex> guard(loop->lock);
        ++loop->wakes;
        loop->changed.notify_all();
    }
    ScriptThreadLoop Hooks() { return ScriptThreadLoop{&Turn, &Wake, this}; }
};

class ScriptThreadCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (pRezLog == nullptr) {
            ASSERT_TRUE(InitRezLog());
        }
        InitLibManager();
        RezAppExtensions extensions;
        extensions.create_workspace = &CreateWorkspace;
        RezApp_SetExtensions(extensions);
        calls = static_cast<ScriptThreadCalls*>(GetLibManager().GetPlugin(SCRIPT_THREAD_CALLS_GUID));
        ASSERT_NE(calls, nullptr);
        app = std::make_unique<RezApp>(sstring("BridgeApp"), sstring("var started = true;"), std::vector<sstring>{},
                                       false);
        // The test plays the application's top-level code, which has not returned.
        ASSERT_TRUE(app->GetComp()->AddToApp());
        self = RezScriptObject::GetRezScriptObject(app->GetComp(), app->GetComp()->GetScriptObject());
        self->listen(sstring("bridge"), &Listener);
        workspace = self->GetWorkspace();
        ASSERT_NE(workspace, nullptr);
    }
    void TearDown() override { app.reset(); }

    // A call from another thread; its outcome arrives in the future.
    std::future<int> CallFromOtherThread(Work& work, const ScriptThreadLoop* loop = nullptr,
                                         ScriptThreadLatch* abandon = nullptr) {
        return std::async(std::launch::async, [this, &work, loop, abandon] {
            RezScriptArgs none(app->GetEngine());
            return calls->CallOnScriptThread(self, sstring("bridge"), none, &RecordWork, &work, loop, abandon);
        });
    }

    ScriptThreadCalls* calls = nullptr;
    std::unique_ptr<RezApp> app;
    RezScriptObject* self = nullptr;
    ScriptWorkspace* workspace = nullptr;
};

TEST_F(ScriptThreadCallsTest, WorkRunsOnTheScriptThreadAfterTheHandlerAndTheWaiterWakes) {
    Work blocking;
    std::future<int> first = CallFromOtherThread(blocking);
    EXPECT_EQ(app->DispatchOneEvent(), 0);  // waits for the call's event
    EXPECT_EQ(first.get(), ScriptThreadCalls::CALL_RAN);
    EXPECT_EQ(blocking.runs.load(), 1);
    EXPECT_NE(pthread_equal(blocking.ranOn, pthread_self()), 0);
    EXPECT_EQ(blocking.handlerResult, 7) << "the work sees the handler's result";

    // A caller that turns its own loop is woken through it.
    Work pumping;
    TestLoop loop;
    const ScriptThreadLoop hooks = loop.Hooks();
    std::future<int> second = CallFromOtherThread(pumping, &hooks);
    loop.queued.get_future().wait();
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(second.get(), ScriptThreadCalls::CALL_RAN);
    EXPECT_EQ(pumping.runs.load(), 1);
    std::lock_guard<std::mutex> guard(loop.lock);
    EXPECT_GE(loop.wakes, 1);
}

TEST_F(ScriptThreadCallsTest, ACallQueuedWhenTheApplicationEndsIsReportedAsNotRun) {
    auto work = std::make_unique<Work>();
    TestLoop loop;
    const ScriptThreadLoop hooks = loop.Hooks();
    std::future<int> outcome = CallFromOtherThread(*work, &hooks);
    loop.queued.get_future().wait();
    app.reset();  // the queue goes unrun
    EXPECT_EQ(outcome.get(), ScriptThreadCalls::CALL_NOT_RUN);
    EXPECT_EQ(work->runs.load(), 0);
    work.reset();  // the caller's own again: nothing of the host still points at it

    // Nobody listens: refused, nothing waits.
    SetUp();
    Work unheard;
    RezScriptArgs none(app->GetEngine());
    EXPECT_EQ(calls->CallOnScriptThread(self, sstring("nobody-listens"), none, &RecordWork, &unheard, nullptr, nullptr),
              ScriptThreadCalls::CALL_NOT_RUN);
    EXPECT_EQ(unheard.runs.load(), 0);
}

TEST_F(ScriptThreadCallsTest, AnAbandonSignalledByAnotherThreadEndsTheWaitAndTheWorkNeverRuns) {
    ScriptThreadLatch* abandon = calls->NewLatch();
    Work work;
    TestLoop loop;
    const ScriptThreadLoop hooks = loop.Hooks();
    std::future<int> outcome = CallFromOtherThread(work, &hooks, abandon);
    loop.queued.get_future().wait();
    std::thread([abandon] { abandon->Set(); }).join();
    EXPECT_EQ(outcome.get(), ScriptThreadCalls::CALL_ABANDONED);
    // Its event still comes round; the work it carried does not run.
    EXPECT_EQ(app->DispatchOneEvent(), 0);
    EXPECT_EQ(work.runs.load(), 0);

    // A latch raised before the call: nothing is queued.
    Work late;
    EXPECT_EQ(CallFromOtherThread(late, nullptr, abandon).get(), ScriptThreadCalls::CALL_ABANDONED);
    EXPECT_EQ(app->QueuedEventCount(), 0u);
    calls->DeleteLatch(abandon);
}

// The script thread waits for another thread and its events run meanwhile.
TEST_F(ScriptThreadCallsTest, TheScriptThreadWaitDispatchesOtherEventsMeanwhile) {
    ScriptThreadLatch* done = calls->NewLatch();
    Work work;
    std::thread other([&] {
        RezScriptArgs none(app->GetEngine());
        // This call can only run while the script thread waits below.
        EXPECT_EQ(calls->CallOnScriptThread(self, sstring("bridge"), none, &RecordWork, &work, nullptr, nullptr),
                  ScriptThreadCalls::CALL_RAN);
        done->Set();
    });
    calls->WaitOnScriptThread(workspace, done);
    other.join();
    EXPECT_TRUE(done->IsSet());
    EXPECT_EQ(work.runs.load(), 1);
    EXPECT_NE(pthread_equal(work.ranOn, pthread_self()), 0);
    calls->DeleteLatch(done);
}

TEST_F(ScriptThreadCallsTest, WhileTheApplicationEndsTheScriptThreadWaitsOnTheLatch) {
    RezApp ended(sstring("EndedBridgeApp"), sstring("var started = true;"), std::vector<sstring>{}, false);
    ASSERT_TRUE(ended.Run());
    ASSERT_TRUE(ended.Exiting());
    ScriptObject* object = RezScriptObject::GetRezScriptObject(ended.GetComp(), ended.GetComp()->GetScriptObject());
    ScriptThreadLatch* done = calls->NewLatch();
    std::thread other([done] { done->Set(); });
    calls->WaitOnScriptThread(object->GetWorkspace(), done);
    other.join();
    EXPECT_TRUE(done->IsSet());
    calls->DeleteLatch(done);
}

// An event that got into the queue as the application began to end (its
// producer had looked just before): the script thread, waiting on its latch
// since it found the queue empty, goes back to dispatch it. The dispatch is
// counted here: each round finds the queue empty again.
std::atomic<int> dispatchRounds{0};
std::mutex roundsLock;
std::condition_variable roundsChanged;

bool CountedEmptyDispatch(ScriptWorkspace*) {
    std::lock_guard<std::mutex> guard(roundsLock);
    dispatchRounds.fetch_add(1);
    roundsChanged.notify_all();
    return false;
}

void AwaitRounds(int rounds) {
    std::unique_lock<std::mutex> guard(roundsLock);
    roundsChanged.wait(guard, [rounds] { return dispatchRounds.load() >= rounds; });
}

TEST_F(ScriptThreadCallsTest, AnEventQueuedAsTheApplicationEndsSendsTheWaitingScriptThreadBackToDispatch) {
    RezApp ended(sstring("EndingBridgeApp"), sstring("var started = true;"), std::vector<sstring>{}, false);
    ASSERT_TRUE(ended.Run());
    ScriptWorkspace* endedWorkspace =
        RezScriptObject::GetRezScriptObject(ended.GetComp(), ended.GetComp()->GetScriptObject())->GetWorkspace();
    dispatchRounds.store(0);
    HostScriptThreadCalls_SetDispatcher(&CountedEmptyDispatch);
    ScriptThreadLatch* done = calls->NewLatch();
    std::thread other([&] {
        AwaitRounds(1);
        HostScriptThreadCalls_EventQueuedWhileEnding(endedWorkspace);
        AwaitRounds(2);
        done->Set();
    });
    calls->WaitOnScriptThread(endedWorkspace, done);
    other.join();
    HostScriptThreadCalls_SetDispatcher(nullptr);
    EXPECT_GE(dispatchRounds.load(), 2);
    calls->DeleteLatch(done);
}

}  // namespace
