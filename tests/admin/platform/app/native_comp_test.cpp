/*
 * Runs whole applications whose scripts include the components of a test plug-in, and checks them
 * from two sides: values left in the script's scope, and lines the plug-in wrote to its own log. A
 * test builds the application from script text, runs it, reads variables back by evaluating
 * expressions, and may then destroy it to see destructors and Shutdown at work. Reading back needs
 * the application component, which is null after a failed script, so tests assert it first. The
 * later tests drop instances and force collections to check when native destructors run.
 */
#include "app_fixture.h"

#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_app_extensions.h"
#include "admin/platform/app/rez_native_comp.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/engine/rez_script_engine.h"
#include "admin/platform/engine/rez_script_value.h"
#include "rez/services/lib_manager.h"

#include <cstdlib>

// Common ground for tests that run a script against the plug-in. The two directory members are
// filled by MakeApp and stay empty until then.
class NativeComp : public AppFixture {
protected:
    // An application package in app/ whose script uses the plug-ins in plugins/.
    std::unique_ptr<RezApp> MakeApp(const std::string& script) {
        app_dir = MakeDir("app");
        plugin_dir = MakeDir("plugins");
        InstallPlugin(plugin_dir, "libtestcomps.so");
        const std::string package = WritePackage(app_dir, "App.radiz", "App", script);
        // The script does not run here: tests call Run themselves, and owning the application lets
        // them destroy it early to look at the teardown.
        return std::make_unique<RezApp>(S(package), std::vector<sstring>{}, std::vector<sstring>{S(plugin_dir)});
    }
    // A value of the application's script after it ran, as text.
    std::string Eval(RezApp& app, const char* expression) {
        // The realm is entered before anything is rooted on its context, and scope and value stay
        // rooted because evaluating can trigger a collection. Names resolve against the
        // application's script object, which is how a test sees the variables its script declared.
        // GetComp must not be null here.
        RezScriptEngine* engine = app.GetEngine();
        EngineRealm realm(engine);
        JS::RootedObject scope(realm.context(), app.GetComp()->GetScriptObject());
        JS::RootedValue value(realm.context());
        if (!engine->ExecuteScript(scope, sstring(expression), &value)) return "<failed>";
        RezScriptValue host(engine, value);
        // The text is copied into the returned std::string before the temporary sstring goes away.
        return host.GetAsString().c_str();
    }
    std::string app_dir;
    std::string plugin_dir;
};

TEST_F(NativeComp, ScriptUsesAPluginClassAndItsThreadWaitsForCallbacks) {
    EnableLog("Loader");
    EnableLog("SearchPaths");
    EnableLog("ScriptObj");
    auto app = MakeApp(R"(
        var Counter = include("Counter");
        var c = new Counter(5);
        var added = c.add(2, 3);
        var version = Counter.version();
        Counter.p_s = 3;
        var onClass = Counter.p_s;
        c.p_x = 4;
        var px = c.p_x;
        c.plain = "kept";
        var plain = c.plain;
        var ticks = [];
        c.listen("tick", function (n) { ticks.push(n); return n * 10; });
        c.startWorker(3);
        while (ticks.length < 3) CurrentWorkspace.dispatchOneEvent();
        var callbacks = c.joinWorker();
        var other = new Counter(1);
        var stray = c.add.call({}, 1);
    )");
    ASSERT_TRUE(app->Run());
    // Run answers true even when the script failed, so the missing component is the sign of
    // failure. The log is then added to the report to tell the reason.
    if (app->GetComp() == nullptr)
        for (const std::string& line : LogLines()) ADD_FAILURE() << line;
    ASSERT_NE(app->GetComp(), nullptr) << "the application script failed";
    // The constructor's 5 plus 2 and 3.
    EXPECT_EQ(Eval(*app, "added"), "10");
    EXPECT_EQ(Eval(*app, "version"), "counter-1");
    // Stored as 4 but read as 40, because the plug-in's getter multiplies by ten; a plain script
    // property would have given 4.
    EXPECT_EQ(Eval(*app, "px"), "40");
    EXPECT_EQ(Eval(*app, "plain"), "kept");
    EXPECT_EQ(Eval(*app, "ticks.join(',')"), "1,2,3");
    EXPECT_EQ(Eval(*app, "callbacks"), "3");
    // Calling add on an object that is not a Counter gives null and leaves c alone, whose
    // destructor still reports 10 below.
    EXPECT_EQ(Eval(*app, "stray === null"), "true");
    // The handler returned 3 * 10 for the last tick, and that return value reached the completion
    // callback.
    EXPECT_EQ(PluginCount("callback 30"), 1);
    EXPECT_EQ(PluginCount("worker done"), 1);
    EXPECT_EQ(PluginCount("add p_x instance"), 1);
    EXPECT_EQ(PluginCount("add p_s static"), 1);
    EXPECT_EQ(PluginCount("static on Counter"), 1);
    EXPECT_TRUE(LogHas("Native component Counter with class name Counter has been loaded from file libtestcomps.so"));

    app.reset();
    // Every instance's destructor and the plug-in's Shutdown ran exactly once.
    EXPECT_EQ(PluginCount("init"), 1);
    // The destructor notes the value an instance ended with, so 10 is c after its add and 1 is
    // other.
    EXPECT_EQ(PluginCount("destroy 10"), 1);
    EXPECT_EQ(PluginCount("destroy 1"), 1);
    EXPECT_EQ(PluginCount("shutdown"), 1);
}

// A method's arguments are the call's own: a handler run inside the call that calls
// methods of the component again, with other arguments, and collects, leaves them
// as they were.
TEST_F(NativeComp, ArgumentsStayIntactAcrossNestedMethodCalls) {
    auto app = MakeApp(R"(
        var Counter = include("Counter");
        var c = new Counter(0);
        var depth = 0;
        c.listen("relay", function (text) {
            if (++depth > 2) return "end";
            var nested = c.relay("inner" + depth, {n: 100 + depth});
            c.add(7, 8, 9);
            CurrentWorkspace.gc();
            return nested;
        });
        var outer = c.relay("outer" + String(1), {n: 42});
    )");
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr) << "the application script failed";
    // Each level reads its own arguments after the nested call has returned. The third handler
    // call stops the recursion with "end", the inner levels put inner2/102 and inner1/101 in front
    // of it, and the outermost adds outer1/42. If calls shared their arguments, an inner text or
    // number would turn up in an outer place.
    EXPECT_EQ(Eval(*app, "outer"), "outer1/42/inner1/101/inner2/102/end");
}

TEST_F(NativeComp, UsageErrorsAreReportedInTheExactFormAndEndTheScript) {
    EnableLog("Err");
    auto app = MakeApp(R"(
        var Counter = include("Counter");
        var c = new Counter(2);
        c.trigger(c);
        var reached = true;
    )");
    ASSERT_TRUE(app->Run());
    EXPECT_EQ(app->GetComp(), nullptr);  // the failed script leaves no application component
    EXPECT_TRUE(LogHas("The method trigger was used incorrectly.  The correct usage is: "
                       "trigger(object to trigger, event, arg1, ..., argn)"));
    app.reset();
    // The instance made before the error must still be destroyed, once, when the application goes.
    EXPECT_EQ(PluginCount("destroy 2"), 1);
    EXPECT_EQ(PluginCount("shutdown"), 1);
}

TEST_F(NativeComp, PrivateFunctionsNeedTheComponentOrAFriend) {
    EnableLog("Friends");
    auto app = MakeApp(R"(
        var Alpha = include("Alpha");
        var Beta = include("Beta");
        var a = new Alpha();
        var b = new Beta();
        b.befriend("App");
        b.setPrivateData(7);
        if (b.getPrivateData() !== 7) throw new Error("private data lost");
        a.setPrivateData(1);
        var reached = true;
    )");
    ASSERT_TRUE(app->Run());
    EXPECT_EQ(app->GetComp(), nullptr);  // the refused call ended the script
    // A friend is recorded by the path of its package and not by the name App that the script
    // passed to befriend.
    const std::string key = app_dir + "/App.radiz";
    EXPECT_TRUE(LogHas("Request received to add component App as a friend to component Beta2"));
    EXPECT_TRUE(LogHas("Component App found in the search path at " + key));
    EXPECT_TRUE(LogHas("Adding " + key + " as a friend of Beta2"));
    // The two allowed calls are setPrivateData and getPrivateData on b. The single call on a is
    // rejected, because only b made App its friend.
    EXPECT_EQ(LogCount("Attempt by App with class name App to call a private method of Beta with class name Beta: "
                       "allowed"),
              2);
    EXPECT_EQ(LogCount("Attempt by App with class name App to call a private method of Alpha with class name Alpha: "
                       "rejected"),
              1);
}

TEST_F(NativeComp, IncludeOfAnUnknownOrFailingComponentGivesNull) {
    EnableLog("ScriptObj");
    // A package component whose class this runtime cannot install is made, run
    // and removed again; nothing of it may stay reachable.
    WritePackage(MakeDir("plugins"), "Widget.radiz", "Widget", "var built = 1;");
    auto app = MakeApp(R"(
        var widget = include("Widget");
        var none = include("NoSuchComponent");
        var same1 = include("Counter");
        var same2 = include("Counter");
        var identical = same1 === same2;
    )");
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr);
    EXPECT_EQ(Eval(*app, "none === null"), "true");
    EXPECT_EQ(Eval(*app, "widget === null"), "true");
    std::vector<RezComp*> comps;
    app->GetLoadedComps(comps);
    EXPECT_EQ(comps.size(), 2u);  // the application and Counter
    EXPECT_EQ(Eval(*app, "identical"), "true");
    EXPECT_EQ(Eval(*app, "typeof same1"), "function");
    EXPECT_EQ(Eval(*app, "new same1(3).value()"), "3");
    // The second include is answered from the component already loaded, so the class is configured
    // once and both variables hold the same constructor.
    EXPECT_EQ(PluginCount("config Counter"), 1);
}

TEST_F(NativeComp, SynchronousTriggerOffTheApplicationThreadEndsTheProgram) {
    // This style runs the death test in a freshly started copy of the test program, which matters
    // because the plug-in starts a thread of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // If the trigger returned, the statement would go on to _Exit(0), and exit code 0 would fail
    // the test. Expecting 255 together with the message ties the end of the program to the refused
    // trigger.
    EXPECT_EXIT(
        {
            auto app = MakeApp(R"(
                var Counter = include("Counter");
                var c = new Counter(1);
                c.listen("tick", function () { return 1; });
                c.triggerFromThread();
            )");
            (void)app->Run();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "FATAL ERROR: trigger called by a thread other than the app's thread");
}

TEST_F(NativeComp, PrivateObjectsAreReadOnlyByTheirOwnComponent) {
    auto app = MakeApp(R"(
        var secret = 42;
        var Counter = include("Counter");
        var mine = rez_GetPrivateFunction(0, "secret");
        var outside = rez_GetPrivateFunction(99, "secret");
        var refused = "no";
        try { rez_GetPrivateFunction(1, "add"); } catch (e) { refused = String(e); }
        var miscount = "no";
        try { rez_GetPrivateFunction(0); } catch (e) { miscount = "refused"; }
    )");
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr);
    // Index 0 reaches the script's own variable, index 99 gives null and index 1 throws. Both
    // caught results start out as "no", so an exception that did not come would show.
    EXPECT_EQ(Eval(*app, "mine"), "42");
    EXPECT_EQ(Eval(*app, "outside === null"), "true");
    EXPECT_NE(Eval(*app, "refused").find("refused"), std::string::npos);
    EXPECT_EQ(Eval(*app, "miscount"), "refused");
}

TEST_F(NativeComp, InstanceFunctionsOnAPrivateObjectAreAFatalMisuse) {
    EnableLog("Err");
    auto app = MakeApp(R"(
        var name = getCompName();
        trigger(null, "x");
        var reached = true;
    )");
    // The message must arrive twice, on stderr and in the log, so stderr is captured around the
    // run in which the script fails.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(app->Run());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app->GetComp(), nullptr);
    const std::string text = "FATAL ERROR: Attempt to call the component instance function trigger on a component's "
                             "private object.  This error was performed by component App with class name App.";
    EXPECT_NE(errors.find(text + "\n"), std::string::npos) << errors;
    EXPECT_TRUE(LogHas(text));
}

namespace {
// The hooks are plain functions without state of their own, so they record into this global. Class
// names are copied as strings because the components are gone by the time the list is compared.
std::vector<std::string> g_membership;
void Joined(RezComp* comp) { g_membership.push_back(std::string("+") + comp->GetClassName().c_str()); }
void Leaving(RezComp* comp) { g_membership.push_back(std::string("-") + comp->GetClassName().c_str()); }
}  // namespace

TEST_F(NativeComp, ExtensionsHearEveryComponentJoinAndLeave) {
    RezAppExtensions extensions;
    extensions.component_joined = &Joined;
    extensions.component_leaving = &Leaving;
    // Set before the application is built, so that the joining of App itself is heard.
    RezApp_SetExtensions(extensions);
    WritePackage(MakeDir("plugins"), "Widget.radiz", "Widget", "var built = 1;");
    auto app = MakeApp(R"(
        var Counter = include("Counter");
        var widget = include("Widget");
    )");
    ASSERT_TRUE(app->Run());
    // Counter and App leave only now, so the extensions must stay in place until the application
    // is destroyed. Setting them names no application, and clearing them afterwards keeps these
    // hooks out of later tests.
    app.reset();
    RezApp_SetExtensions(RezAppExtensions{});
    // The application component is listed before its script runs (its code reads
    // its own files at start); Widget joins, cannot be installed and leaves at once.
    EXPECT_EQ(g_membership, (std::vector<std::string>{"+App", "+Counter", "+Widget", "-Widget", "-Counter", "-App"}));
}

// Instances that scripts drop are finalised while the application runs: the
// collector finds them, their destructors run on the application thread at the
// next safe point, once each.
class Finalization : public NativeComp {
protected:
    void SetUp() override {
        NativeComp::SetUp();
        InitLibManager();  // Tally takes its bytes from the host's memory service
    }
    // Numbers come back from Eval as text. atoi gives 0 for text that does not start with a
    // number, "<failed>" included.
    int Int(RezApp& app, const char* expression) { return std::atoi(Eval(app, expression).c_str()); }
};

// 10^5 instances; under the sanitizers (where each takes a hundred times longer)
// 5,000, with the same ten kept.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kDroppedLoop = 5000;
#else
constexpr int kDroppedLoop = 100000;
#endif

TEST_F(Finalization, DroppedInstancesAreFinalisedAfterACollection) {
    // For 100000 instances this is 10000: those made at i = 0, 10000 and so on up to 90000 are
    // kept, and the other 99990 are dropped. The script clears t before collecting, because t
    // still holds the last instance made.
    const int every = kDroppedLoop / 10;
    const std::string script = "var Tally = include('Tally'); var kept = [];"
                               " for (var i = 0; i < " + std::to_string(kDroppedLoop) + "; ++i) {"
                               " var t = new Tally(); if (i % " + std::to_string(every) + " == 0) kept.push(t); }"
                               " t = null; CurrentWorkspace.gc();"
                               " var made = Tally.made(); var destroyed = Tally.destroyed();"
                               " var serials = kept.map(function (k) { return k.serial(); }).join(',');";
    auto app = MakeApp(script);
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr) << "the application script failed";
    EXPECT_EQ(Int(*app, "made"), kDroppedLoop);
    EXPECT_EQ(Int(*app, "destroyed"), kDroppedLoop - 10);
    std::string serials;
    // Serials start at 1 while i starts at 0, so the kept instances are k * every + 1: 1, 10001
    // and so on up to 90001. A kept instance that was collected by mistake would break the list.
    for (int k = 0; k < 10; ++k) serials += (k > 0 ? "," : "") + std::to_string(k * every + 1);
    EXPECT_EQ(Eval(*app, "serials"), serials);
    // Finalisers wait between the collection that finds them and the safe point that runs them;
    // none may be left waiting once the script has ended.
    EXPECT_EQ(app->PendingFinalizerCount(), 0u);
    app.reset();
    // The ten kept ones go with the application; none is destroyed twice.
    const std::string all = std::to_string(kDroppedLoop);
    EXPECT_EQ(PluginCount("tally made " + all + " destroyed " + all), 1);
    EXPECT_EQ(PluginCount("tally destroyed twice"), 0);
}

TEST_F(Finalization, ADestructorMayCallScriptAndMakeObjects) {
    auto app = MakeApp(R"(
        var Tally = include("Tally");
        var gone = [];
        var born = [];
        function onGone(serial) {
            gone.push(serial);
            born.push(new Tally());
            CurrentWorkspace.gc();  // a collection inside a destructor finds nothing twice
        }
        (function () { new Tally().whenGone(onGone); new Tally().whenGone(onGone); })();
        CurrentWorkspace.gc();
        var seen = gone.slice().sort().join(",");
        var newborn = born.map(function (b) { return b.serial(); }).sort().join(",");
        var destroyed = Tally.destroyed();
    )");
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr) << "the application script failed";
    // Which of the two instances is destroyed first is left open, so the script sorts both lists
    // before joining them. Serials 1 and 2 are the dropped instances, and 3 and 4 are the ones
    // their callbacks made and keep in born.
    EXPECT_EQ(Eval(*app, "seen"), "1,2");
    EXPECT_EQ(Eval(*app, "newborn"), "3,4");
    EXPECT_EQ(Int(*app, "destroyed"), 2);
    app.reset();
    // The two newborn instances have no whenGone function, so their own destruction makes no
    // further ones and both counts end at 4.
    EXPECT_EQ(PluginCount("tally made 4 destroyed 4"), 1);
}

TEST_F(Finalization, AnInstanceHeldOnlyByAQueuedEventLivesUntilTheEventHasRun) {
    auto app = MakeApp(R"(
        var Tally = include("Tally");
        var holder = new Tally();
        var carried = -1;
        holder.listen("carry", function (t) { carried = t.serial(); });
        (function () { holder.triggerAsync(holder, "carry", new Tally()); })();
        CurrentWorkspace.gc();
        var before = Tally.destroyed();
        CurrentWorkspace.dispatchNextEvent();
        CurrentWorkspace.gc();
        var after = Tally.destroyed();
    )");
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr) << "the application script failed";
    // During the first collection only the queue holds the argument, so nothing may be destroyed
    // yet. holder took serial 1 and the argument serial 2; after the event has run, the second
    // collection takes the argument alone.
    EXPECT_EQ(Int(*app, "before"), 0);
    EXPECT_EQ(Int(*app, "carried"), 2);
    EXPECT_EQ(Int(*app, "after"), 1);
}

// A dispatched event's record waits in its block for reuse; what it named (the
// handler's object, its arguments) must not live on with it.
TEST_F(Finalization, AnEventThatHasRunHoldsNeitherItsTargetNorItsArguments) {
    auto app = MakeApp(R"(
        var Tally = include("Tally");
        var ran = 0;
        function onOnce(t) { ran += t.serial(); }
        var target = new Tally();
        target.listen("once", onOnce);
        (function () { target.triggerAsync(target, "once", new Tally()); })();
        CurrentWorkspace.dispatchNextEvent();
        target = null;
        CurrentWorkspace.gc();
        var after = Tally.destroyed();
    )");
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr) << "the application script failed";
    // target took serial 1, so the argument adds 2. After the dispatch and target = null neither
    // is held by the script, and both must have been destroyed.
    EXPECT_EQ(Int(*app, "ran"), 2);
    EXPECT_EQ(Int(*app, "after"), 2);
}

// Bytes taken through the host's memory service count: dropping large native
// objects in a loop that never asks for a collection still gets them collected.
TEST_F(Finalization, PluginMemoryGrowthAsksForACollection) {
    auto app = MakeApp(R"(
        var Tally = include("Tally");
        var most = 0;
        for (var i = 0; i < 300; ++i) {
            new Tally(1048576);
            most = Math.max(most, Tally.bytesHeld());
        }
        var destroyed = Tally.destroyed();
    )");
    ASSERT_TRUE(app->Run());
    ASSERT_NE(app->GetComp(), nullptr) << "the application script failed";
    // Each round takes 1 MiB, so without a collection the total would climb to 300 MiB. The
    // bounds, at least 200 destroyed and less than 96 MiB held at once, leave open when exactly
    // the collections happen.
    EXPECT_GE(Int(*app, "destroyed"), 200);
    EXPECT_LT(std::atof(Eval(*app, "most").c_str()), 96.0 * 1048576);
}
