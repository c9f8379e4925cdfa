// Values, lists and arrays built on component threads hold host-side data only and
// become engine values on the application thread when their event is delivered.
#include "engine_harness.h"

#include "admin/platform/engine/root_registry.h"
#include "rez/services/plugin_platform.h"
#include "rez/services/service_guids.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {
// The events of the test: argument lists handed from the threads to the app thread.
class EventQueue {
public:
    // Takes over the argument list; whoever pops it must delete it. The push happens under the
    // lock, so a waiter in Pop cannot miss it between its check and its sleep.
    void Push(ScriptArgs* args) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(args);
        ready_.notify_one();
    }
    // Waits until an event is there (or the timeout passes: NULL).
    ScriptArgs* Pop() {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is checked again on every wake-up, so a false wake-up does not end the
        // wait. The lock is held again on return, which makes the front and pop below one step.
        if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return !events_.empty(); })) return nullptr;
        ScriptArgs* args = events_.front();
        events_.pop_front();
        return args;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    // First in, first out, so one thread's events keep their order while those of different
    // threads mix freely.
    std::deque<ScriptArgs*> events_;
};
}  // namespace

// Eight threads build 200 argument lists each through the platform and queue them. The application
// thread delivers all 1600 to a script function and frees them. Totals kept on both sides then
// show whether anything was lost, mixed up or altered on the way.
TEST_F(EngineTest, ValuesBuiltOnEightThreadsAreDeliveredOnTheAppThread) {
    constexpr int THREADS = 8;
    constexpr int EVENTS_PER_THREAD = 200;
    auto* platform = static_cast<PluginPlatform*>(GetLibManager().GetPlugin(PLUGIN_PLATFORM_GUID));
    // The platform plugin may not be registered yet, so the library manager is initialised on
    // demand and asked once more.
    if (platform == nullptr) {
        InitLibManager();
        platform = static_cast<PluginPlatform*>(GetLibManager().GetPlugin(PLUGIN_PLATFORM_GUID));
    }
    ASSERT_NE(platform, nullptr);
    ASSERT_TRUE(Run("var seen = 0, total = 0, texts = {}, target = {name: 'target'};"
                    "function deliver(thread, n, half, flag, text, object, list) {"
                    "  seen++; total += n + half * 2 + (flag ? 1 : 0) + list.length;"
                    "  texts[text] = true;"
                    "  if (object !== target) throw new Error('wrong object');"
                    "  return seen; }"));
    ScriptObject* target = Eval("target").GetAsObject();
    ASSERT_NE(target, nullptr);
    target->AddRef();  // the threads hold it beyond this call
    // Taken after the target has been referenced and before a thread starts, so later changes come
    // from the events alone.
    std::size_t roots_before = RootRegistry::Instance().Count();

    EventQueue queue;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs;
        // everything else is shared by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < EVENTS_PER_THREAD; ++i) {
                ScriptArgs* args = platform->NewScriptArgs(engine.get());
                args->push_back(t);
                args->push_back(i);
                args->push_back(0.5);
                args->push_back(i % 2 == 0);
                // One text per thread, ending in A for thread 0 up to H for thread 7, so the
                // script collects exactly eight different keys. The non-Latin part checks that the
                // text survives the handover.
                args->push_back(ToSstring(u"\u65E5\u672C-" + std::u16string(1, static_cast<char16_t>(u'A' + t))));
                args->push_back(*target);
                ScriptArray* list = platform->NewScriptArray(engine.get());
                // Only indexes 0 and 3 are filled, so the script must see a length of 4 with holes
                // in between.
                list->insert(0ul, 1);
                list->insert(3ul, sstring("x"));
                ScriptValue* list_value = platform->NewScriptValue(engine.get());
                list_value->SetAsArray(*list);
                args->push_back(*list_value);
                // The value and the list are deleted before the event is queued, so the argument
                // list has to hold its own copy of the data.
                platform->DeleteScriptValue(list_value);
                platform->DeleteScriptArray(list);
                queue.Push(args);
            }
        });
    }
    RezScriptValue result(engine.get());
    long long expected_total = 0;
    for (int delivered = 0; delivered < THREADS * EVENTS_PER_THREAD; ++delivered) {
        ScriptArgs* args = queue.Pop();
        ASSERT_NE(args, nullptr) << "no event after " << delivered;
        // Mirrors the script's sum: n, plus 0.5 * 2 = 1, plus 1 for even n, plus the list length
        // 4. Event n = 6 therefore adds 12, and the full run adds 168000.
        expected_total += (*args)[1]->GetAsInt() + 1 + ((*args)[3]->GetAsBool() ? 1 : 0) + 4;
        ASSERT_TRUE(engine->GetGlobalObj()->CallMethod(sstring("deliver"), *args, result, false));
        // The script returns its running count, so each delivery must have run exactly once and
        // without an exception.
        ASSERT_EQ(result.GetAsInt(), delivered + 1);
        platform->DeleteScriptArgs(args);
    }
    for (auto& thread : threads) thread.join();
    result.SetAsNull();
    EXPECT_EQ(RootRegistry::Instance().Count(), roots_before);  // the threads rooted nothing
    EXPECT_EQ(Eval("total").GetAsDouble(), static_cast<double>(expected_total));
    EXPECT_EQ(Eval("Object.keys(texts).length").GetAsInt(), THREADS);
    EXPECT_TRUE(Eval("texts['\\u65E5\\u672C-A'] && texts['\\u65E5\\u672C-H']").GetAsBool());
    target->ReleaseRef();
}

TEST_F(EngineTest, EngineValuesRefuseTheComponentThreads) {
    RezScriptValue text = Eval("'engine string'");
    // The engine runs helper threads: the child re-runs the test instead of forking mid-run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Copying an engine string on another thread must end the process with this message. The join
    // keeps the child inside the statement until the copy has been tried.
    EXPECT_DEATH(
        {
            std::thread thread([&] { RezScriptValue copy(text); });
            thread.join();
        },
        "engine value used off the application thread");
}
