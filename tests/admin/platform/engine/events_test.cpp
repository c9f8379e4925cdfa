// Event tables of wrappers: listeners, synchronous triggers, queued triggers and the
// release of script handlers dropped on other threads.
#include "engine_harness.h"

#include "admin/platform/engine/root_registry.h"

#include <thread>

namespace {
// Exercises events between wrappers that belong to a component: a caller triggers an event on a
// target, and the target's listener either runs at once or is handed to the host's queue. The
// native handler notes its calls in these globals, of which only the counter is reset before each
// test. The host keeps queued events without running them, so tests can inspect the entries.
// Teardown empties that queue before the engine shuts down.
int g_handled = 0;
int g_last_argument = 0;
ScriptObject* g_this = nullptr;

// Doubles the first argument into the result, so 21 comes back as 42, and records -1 when there
// are no arguments.
void Handler(LibManager&, ScriptPrivate*, ScriptObject* object, ScriptArgs& args, ScriptValue& result) {
    ++g_handled;
    g_this = object;
    g_last_argument = args.size() > 0 ? args[0]->GetAsInt() : -1;
    result.SetAsInt(g_last_argument * 2);
}

// An application whose queue is a vector: enough to see what was queued.
class QueueHost : public TestHost {
public:
    struct Queued {
        std::u16string event;
        EventHandler handler;
        RezScriptArgs args;
    };
    bool QueueEvent(const sstring& event, EventHandler handler, RezScriptArgs& args, ScriptAsyncCallbackFunc,
                    void*) override {
        // The list is copied because the entry outlives the call, and the caller may destroy its
        // own list as soon as triggering returns.
        queued.push_back(Queued{ToUtf16(event), handler, RezScriptArgs(args)});
        return true;
    }
    std::vector<Queued> queued;
};
}  // namespace

class EventTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<RezScriptEngine>(&host);
        ASSERT_TRUE(engine->StartEngine());
        component = std::make_unique<TestComponent>(engine.get());
        g_handled = 0;
    }
    void TearDown() override {
        // The queued argument lists hold values of this engine, so they are dropped while it is
        // still running; the wrappers are collected last.
        host.queued.clear();
        engine->Shutdown();
        RezScriptObject::CollectGarbage();
    }
    // Setting the component is what lets the wrapper take part in events; a wrapper straight from
    // NewScriptObject is turned away.
    RezScriptObject* ComponentObject() {
        ScriptObject* object = engine->NewScriptObject();
        RezScriptObject* wrapper = AsRezScriptObject(object);
        wrapper->SetComp(component.get());
        return wrapper;
    }
    // Members are destroyed in reverse order, so the component goes before the engine it was built
    // with, and the host goes last.
    QueueHost host;
    std::unique_ptr<RezScriptEngine> engine;
    std::unique_ptr<TestComponent> component;
};

TEST_F(EventTest, NativeListenersRunOnTrigger) {
    RezScriptObject* caller = ComponentObject();
    RezScriptObject* target = ComponentObject();
    RezScriptArgs args(engine.get());
    args.push_back(21);
    RezScriptValue result(engine.get());
    EXPECT_FALSE(caller->trigger(target, sstring("ping"), args, result));  // nobody listens
    target->listen(sstring("ping"), &Handler);
    EXPECT_TRUE(target->isListeningForEvent(sstring("ping")));
    EXPECT_TRUE(caller->trigger(target, sstring("ping"), args, result));
    EXPECT_EQ(g_handled, 1);
    // The handler sees the target as its object, not the wrapper that did the triggering.
    EXPECT_EQ(g_this, target);
    EXPECT_EQ(result.GetAsInt(), 42);
    target->unlisten(sstring("ping"));
    EXPECT_FALSE(target->isListeningForEvent(sstring("ping")));
    EXPECT_FALSE(caller->trigger(target, sstring("ping"), args, result));

    // Objects of no component take part in no event.
    ScriptObject* loose = engine->NewScriptObject();
    loose->listen(sstring("ping"), &Handler);
    EXPECT_FALSE(caller->trigger(loose, sstring("ping"), args, result));
}

TEST_F(EventTest, QueuedTriggersCarryACopyOfTheirArguments) {
    RezScriptObject* caller = ComponentObject();
    RezScriptObject* target = ComponentObject();
    target->listen(sstring("later"), &Handler);
    {
        RezScriptArgs args(engine.get());
        args.push_back(sstring("copied"));
        EXPECT_TRUE(caller->triggerAsync(target, sstring("later"), args));
    }  // the caller's list is gone; the queue has its own
    ASSERT_EQ(host.queued.size(), 1u);
    EXPECT_EQ(host.queued[0].event, u"later");
    EXPECT_EQ(host.queued[0].handler.target, target);
    EXPECT_EQ(ToUtf8(ToUtf16(host.queued[0].args[0]->GetAsString())), "copied");
}

TEST_F(EventTest, ScriptHandlersStayAliveAndMayBeDroppedOnAnyThread) {
    RezScriptObject* caller = ComponentObject();
    RezScriptObject* target = ComponentObject();
    JSFunction* function = nullptr;
    {
        EngineRealm realm(engine.get());
        JS::RootedObject global(realm.context(), engine->GetGlobal());
        JS::RootedValue value(realm.context());
        ASSERT_TRUE(engine->ExecuteScript(global, sstring("(function (n) { return n + 1; })"), &value));
        // This is a bare pointer that no root protects. It has to reach the listener table before
        // the value goes out of scope, and it is not used again after the collection, which may
        // move the function.
        function = JS_ValueToFunction(realm.context(), value);
        ASSERT_NE(function, nullptr);
        target->listen(sstring("inc"), function);
    }
    engine->ShrinkingGC();  // only the listener table keeps the function
    RezScriptArgs args(engine.get());
    args.push_back(4);
    RezScriptValue result(engine.get());
    EXPECT_TRUE(caller->trigger(target, sstring("inc"), args, result));
    EXPECT_EQ(result.GetAsInt(), 5);

    std::size_t roots = engine->CountRoots();
    // Joining at once makes sure the removal has finished before the roots are counted.
    std::thread([&] { target->unlisten(sstring("inc")); }).join();
    EXPECT_EQ(engine->CountRoots(), roots);  // released on the engine thread, not there
    // Running a script on the engine's own thread gives it the chance to carry out the pending
    // release, so the count then falls by one.
    EXPECT_TRUE(caller->ExecuteScript(sstring("1")));
    EXPECT_EQ(engine->CountRoots(), roots - 1);
}
