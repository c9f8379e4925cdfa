/*
 * Drives the workspace object as scripts see it: arguments, the event queue, the last error,
 * platform flags, usage errors and exit. Tests prepare app first, call Start(), and then compare
 * the text that Eval gives for a script's result. Events posted through app.Post and quit events
 * posted by script share one queue, which the dispatch calls empty in order. Where the C++ methods
 * answer differently from the script ones, both are checked.
 */
#include "workspace_fixture.h"

#include "child_process.h"

#include <thread>

TEST_F(WorkspaceTest, CommandLineArguments) {
    app.args = {"a", "", "third word"};
    Start();
    EXPECT_EQ(Eval("CurrentWorkspace.numCmdLineArgs()"), "3");
    EXPECT_EQ(Eval("CurrentWorkspace.getCmdLineArg(0)"), "a");
    EXPECT_EQ(Eval("CurrentWorkspace.getCmdLineArg(2)"), "third word");
    // Index 1 is in range, but its argument is the empty string, which a script sees as null, just
    // like an index that is negative, too high, fractional or not a number.
    for (const char* index : {"1", "-1", "3", "'x'", "0.5"}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Eval(std::string("CurrentWorkspace.getCmdLineArg(") + index + ")"), "null");
    }
    EXPECT_EQ(Eval("JSON.stringify(CurrentWorkspace.getCmdLineArgs())"), "[\"a\",\"\",\"third word\"]");
    // The C++ method answers an empty string where the script method answers null.
    EXPECT_EQ(A(Workspace().getCmdLineArg(-1)), "");
    EXPECT_EQ(A(Workspace().getCmdLineArg(3)), "");
}

TEST_F(WorkspaceTest, NoArgumentsGiveAnEmptyList) {
    Start();
    EXPECT_EQ(Eval("CurrentWorkspace.getCmdLineArg(0)"), "null");
    EXPECT_EQ(Eval("CurrentWorkspace.getCmdLineArgs().length"), "0");
}

TEST_F(WorkspaceTest, QuitCodeEndsTheDispatchLoopAndLaterEventsStayQueued) {
    Start();
    int ran = 0;
    app.Post({"first", [&] { ++ran; }});
    EXPECT_EQ(Eval("CurrentWorkspace.postQuitEvent(4)"), "true");
    app.Post({"after", [&] { ran += 10; }});
    // The loop runs "first", which makes ran 1, then meets the quit event and returns its code 4.
    // "after" was queued behind the quit and is still there.
    EXPECT_EQ(Eval("CurrentWorkspace.dispatchEvents()"), "4");
    EXPECT_EQ(ran, 1);
    // This call names the waiting event without removing it; the dispatch below then runs it, and
    // ran goes from 1 to 11.
    EXPECT_EQ(Eval("CurrentWorkspace.getNextEvent()"), "after");
    EXPECT_EQ(Eval("CurrentWorkspace.dispatchNextEvent()"), "0");
    EXPECT_EQ(ran, 11);
}

TEST_F(WorkspaceTest, QuitCodeIsTakenOnlyFromIntegers) {
    Start();
    // A computed whole number such as 6/2 counts as an integer. Fractions, strings and null fall
    // back to code 0.
    const struct {
        const char* call;
        const char* code;
    } cases[] = {
        {"CurrentWorkspace.postQuitEvent()", "0"},        {"CurrentWorkspace.postQuitEvent(2.5)", "0"},
        {"CurrentWorkspace.postQuitEvent('4')", "0"},     {"CurrentWorkspace.postQuitEvent(null)", "0"},
        {"CurrentWorkspace.postQuitEvent(7)", "7"},       {"CurrentWorkspace.postQuitEvent(6/2)", "3"},
        {"CurrentWorkspace.postQuitEvent(-1)", "-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Eval(c.call), "true");
        // Taking the quit event out here also leaves the queue empty for the next case.
        EXPECT_EQ(Eval("CurrentWorkspace.dispatchOneEvent()"), c.code);
    }
}

TEST_F(WorkspaceTest, EmptyQueueAnswersAtOnce) {
    Start();
    EXPECT_EQ(Eval("CurrentWorkspace.getNextEvent()"), "null");
    EXPECT_EQ(Eval("CurrentWorkspace.cancelNextEvent()"), "false");
    // The answer -1 stands for an empty queue, so it can be told from 0, which an ordinary event
    // gives.
    EXPECT_EQ(Eval("CurrentWorkspace.dispatchNextEvent()"), "-1");
    sstring text("unchanged");
    EXPECT_FALSE(Workspace().getNextEvent(text));
    EXPECT_EQ(A(text), "unchanged");
}

TEST_F(WorkspaceTest, CancelledEventNeverRuns) {
    Start();
    int ran = 0;
    app.Post({"skipped", [&] { ran = 1; }});
    EXPECT_EQ(Eval("CurrentWorkspace.cancelNextEvent()"), "true");
    EXPECT_EQ(Eval("CurrentWorkspace.dispatchNextEvent()"), "-1");
    EXPECT_EQ(ran, 0);
}

// The main thread blocks inside the script's dispatch while a second thread posts. The null event
// makes that dispatch return 0 and leaves nothing in the queue.
TEST_F(WorkspaceTest, NullEventFromAnotherThreadWakesAWaitingDispatch) {
    Start();
    ScriptWorkspace* workspace = Workspace().GetScriptWorkspace();
    std::thread poster([&] {
        // Post only once the script is waiting, so the dispatch really waits.
        {
            std::unique_lock lock(app.mutex);
            ASSERT_TRUE(app.waiting.wait_for(lock, std::chrono::seconds(30), [&] { return app.waits > 0; }));
        }
        workspace->postNullEvent();
    });
    EXPECT_EQ(Eval("CurrentWorkspace.dispatchOneEvent()"), "0");
    poster.join();
    EXPECT_EQ(app.QueueLength(), 0u);
}

TEST_F(WorkspaceTest, LastErrorKeepsWhatWasSet) {
    Start();
    EXPECT_EQ(Eval("CurrentWorkspace.getLastError()"), "null");
    EXPECT_EQ(Eval("CurrentWorkspace.setLastError('disk full')"), "true");
    EXPECT_EQ(Eval("CurrentWorkspace.getLastError()"), "disk full");
    // The workspace must hold the error object itself: once e is null, nothing else in the script
    // keeps it alive through the collection.
    EXPECT_EQ(Eval("var e = { code: 5 }; CurrentWorkspace.setLastError(e); e = null; CurrentWorkspace.gc();"
                   "CurrentWorkspace.getLastError().code"),
              "5");
    // Identity is checked, so a copy with equal contents would not pass.
    EXPECT_EQ(Eval("var f = {}; CurrentWorkspace.setLastError(f); CurrentWorkspace.getLastError() === f"), "true");
    EXPECT_EQ(Eval("CurrentWorkspace.setLastError(12); typeof CurrentWorkspace.getLastError()"), "number");
}

TEST_F(WorkspaceTest, PlatformPropertiesAreReadOnly) {
    Start();
    EXPECT_EQ(Eval("[CurrentWorkspace.isWindows, CurrentWorkspace.isLinux, CurrentWorkspace.isSolaris,"
                   " CurrentWorkspace.isHPUX, CurrentWorkspace.isHemlar, CurrentWorkspace.isUnix,"
                   " CurrentWorkspace.isPPC, CurrentWorkspace.isZerbin].join(',')"),
              "false,true,false,false,false,true,false,false");
    EXPECT_EQ(Eval("CurrentWorkspace.isWindows = true; CurrentWorkspace.isWindows"), "false");
    // The assignment raises no error under the strict directive either: the script runs on and
    // reads the old value.
    EXPECT_EQ(Eval("'use strict'; CurrentWorkspace.isLinux = false; CurrentWorkspace.isLinux"), "true");
    EXPECT_EQ(Eval("Object.keys(CurrentWorkspace).join(',')"),
              "isWindows,isLinux,isSolaris,isHPUX,isHemlar,isUnix,isPPC,isZerbin,app");
    EXPECT_EQ(Eval("CurrentWorkspace.app"), "null");
}

TEST_F(WorkspaceTest, HostDirectoryAndComponentNames) {
    Start();
    EXPECT_EQ(Eval("CurrentWorkspace.getRezPath()"), "/opt/rez/bin/");
    EXPECT_EQ(Eval("CurrentWorkspace.getCompName(new Object())"), "object");
    EXPECT_EQ(Eval("CurrentWorkspace.getCompName(5)"), "null");
    EXPECT_EQ(Eval("typeof CurrentWorkspace.vfs.getCompInfo"), "function");
    EXPECT_NE(Workspace().GetVFS(), nullptr);
}

TEST_F(WorkspaceTest, WrongArgumentCountsAreUsageErrors) {
    radiz_test::TempDir dir;
    std::string log = dir.File("err.log");
    ASSERT_TRUE(AddLogType(S("Err")));
    ASSERT_TRUE(AddLogOutput(S(log)));
    Start();
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"CurrentWorkspace.postQuitEvent(1, 2)",
         "The method postQuitEvent was used incorrectly.  The correct usage is: postQuitEvent(optional quit code)"},
        {"CurrentWorkspace.getRuntimeSearchPaths(1)", "getRuntimeSearchPaths()"},
        {"CurrentWorkspace.addSearchPath()", "addSearchPath(comma seperated list of search paths to add)"},
        {"CurrentWorkspace.prependSearchPath()", "prependSearchPath(search path to prepend)"},
        {"CurrentWorkspace.getCmdLineArg()", "getCmdLineArg(index of arg to return)"},
        {"CurrentWorkspace.exit(1, 2)", "exit(optional exit code)"},
        {"CurrentWorkspace.setLastError()", "setLastError(error code (can be a number, string, or object))"},
        {"CurrentWorkspace.getCompName()", "getCompName(component object to get the name of)"},
        {"CurrentWorkspace.dispatchEvents(1)", "dispatchEvents()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A usage error ends the whole script and cannot be caught. Neither the catch block nor
        // the statement behind it runs, so after keeps the 0 it was given first.
        EXPECT_EQ(Eval(std::string("var after = 0; try { ") + c.call + "; } catch (e) { after = 2; } after = 1;"),
                  "<failed>");
        EXPECT_EQ(Eval("after"), "0");
        EXPECT_NE(radiz_test::ReadWholeFile(log).find(c.message), std::string::npos);
    }
}

TEST_F(WorkspaceTest, MethodsOnAnotherObjectAreRefused) {
    Start();
    // Unlike a usage error, a call on a foreign object can be caught by the script. The property
    // getter in the next check raises nothing and gives null.
    EXPECT_EQ(Eval("var r; try { CurrentWorkspace.numCmdLineArgs.call({}); r = 'ran'; } catch (e) { r = 'caught'; } r"),
              "caught");
    EXPECT_EQ(Eval("Object.getOwnPropertyDescriptor(CurrentWorkspace, 'isLinux').get.call({})"), "null");
}

using WorkspaceDeathTest = WorkspaceTest;

TEST_F(WorkspaceDeathTest, ExitEndsTheProcessWithTheCode) {
    // The threadsafe style runs the test binary afresh for the child. Start() stands inside the
    // statement, so the application is started in that child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT({ Start(); (void)Eval("CurrentWorkspace.exit(3)"); }, ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT({ Start(); (void)Eval("CurrentWorkspace.exit()"); }, ::testing::ExitedWithCode(0), "");
}
