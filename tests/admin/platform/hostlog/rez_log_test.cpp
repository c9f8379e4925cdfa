/*
 * Drives the logging front end through its whole sequence: start the writer, enable types or
 * components, add outputs, then log. Messages reach an output only if their type is enabled and,
 * once a component filter exists, their component is listed. Stream output is checked by
 * redirecting the descriptor into a temp file, file output by reading the file back. Calls that
 * end the process run inside EXPECT_EXIT, which executes them in a child and matches its exit
 * status and standard error.
 */
#include "admin/platform/hostlog/rez_log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "child_run.h"
#include "stream_capture.h"

// Every test runs in a process of its own (one CTest test each), so the front
// end's process-wide tables start empty in each.
namespace {

TEST(RezLog, KeywordsNameTypesInAnyCase) {
    ASSERT_TRUE(InitRezLog());
    EXPECT_TRUE(AddLogType("gC"));
    EXPECT_TRUE(LogAdded(LogGC));
    EXPECT_TRUE(AddLogType("SEARCHPATHS"));
    EXPECT_TRUE(LogAdded(LogSearchPaths));
    EXPECT_TRUE(AddLogType("gen"));
    EXPECT_TRUE(AddLogType("Gen"));  // enabling twice registers once, and still succeeds
    // Unknown and empty keywords are refused with false and do not end the process.
    EXPECT_FALSE(AddLogType("bogus"));
    EXPECT_FALSE(AddLogType(""));
    EXPECT_FALSE(LogAdded(LogStartup));
    EXPECT_FALSE(LogAdded(LogErr));
}

TEST(RezLog, PlatEnablesThePlatformTypesOnly) {
    ASSERT_TRUE(InitRezLog());
    EXPECT_TRUE(AddLogType("PLAT"));
    // The loop relies on the platform types being numbered without gaps from 0 to LogSearchPaths.
    // A type inserted into that range is expected to be enabled by PLAT as well.
    for (unsigned long type = 0; type <= LogSearchPaths; ++type) EXPECT_TRUE(LogAdded(type)) << type;
    EXPECT_FALSE(LogAdded(LogErr));
    EXPECT_FALSE(LogAdded(LogGen));
    EXPECT_FALSE(LogAdded(LogDev));
}

TEST(RezLog, AllEnablesEverySixteen) {
    ASSERT_TRUE(InitRezLog());
    EXPECT_TRUE(AddLogType("all"));
    for (unsigned long type = 0; type < REZ_LOG_TYPE_COUNT; ++type) EXPECT_TRUE(LogAdded(type)) << type;
}

TEST(RezLog, StdoutLinesShowTheTypeNameAndAreRoutedForLateTypes) {
    ASSERT_TRUE(InitRezLog());
    ASSERT_TRUE(AddLogType("startup"));
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(AddLogOutput("StdOut"));
    ASSERT_TRUE(AddLogOutput("STDOUT"));  // the same output again changes nothing
    Log(LogStartup, "ready");
    // Err is not enabled yet, so this line is dropped for good; it does not appear when the type
    // is enabled below.
    Log(LogErr, "not enabled");
    ASSERT_TRUE(AddLogType("err"));  // enabled after the output exists: routed at once
    Log(LogErr, "now enabled");
    // Each message appears once although the output was added twice, so a repeated output must not
    // be registered a second time.
    EXPECT_EQ(out.Take(), "Startup:ready\nErr:now enabled\n");
}

TEST(RezLog, StderrOutputTakesAnyCase) {
    ASSERT_TRUE(InitRezLog());
    ASSERT_TRUE(AddLogType("dev"));
    StreamCapture err(STDERR_FILENO);
    ASSERT_TRUE(AddLogOutput("StdErr"));
    Log(LogDev, "to stderr");
    EXPECT_EQ(err.Take(), "Dev:to stderr\n");
}

TEST(RezLog, ComponentFilterPassesOnlyTheNamedComponentsExactly) {
    ASSERT_TRUE(InitRezLog());
    AddLogComp("Foo");
    AddLogComp("Bar");
    // Naming a component has switched on the Gen type by itself, without a call to AddLogType, and
    // has left Err off.
    EXPECT_TRUE(LogAdded(LogGen));
    EXPECT_FALSE(LogAdded(LogErr));
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(AddLogOutput("stdout"));
    LogCompMsg("Foo", LogGen, "hello");
    LogCompMsg("foo", LogGen, "case differs");
    LogCompMsg("Other", LogGen, "not listed");
    // The component filter does not replace the type check: Foo is listed, but its message is
    // dropped because Err is off.
    LogCompMsg("Foo", LogErr, "Err is off");
    LogCompMsg("Bar", LogGen, "second");
    EXPECT_EQ(out.Take(), "Gen: (Foo) hello\nGen: (Bar) second\n");
}

TEST(RezLog, WithoutAFilterEveryComponentPasses) {
    ASSERT_TRUE(InitRezLog());
    ASSERT_TRUE(AddLogType("gen"));
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(AddLogOutput("stdout"));
    LogCompMsg("Any", LogGen, "x");
    EXPECT_EQ(out.Take(), "Gen: (Any) x\n");
}

TEST(RezLog, MethodUsageErrorNamesTheMethodTwiceAndAlwaysFails) {
    ASSERT_TRUE(InitRezLog());
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(AddLogOutput("stdout"));
    // The result is false whether or not anything is logged, so a caller can return it directly as
    // its own failure.
    EXPECT_FALSE(MethodUsageError("open", "path, mode"));  // Err off: nothing written
    ASSERT_TRUE(AddLogType("err"));
    EXPECT_FALSE(MethodUsageError("open", "path, mode"));
    EXPECT_EQ(out.Take(),
              "Err:The method open was used incorrectly.  The correct usage is: open(path, mode)\n");
}

TEST(RezLog, FileOutputIsReplacedAndUnopenableOnesAreRefused) {
    TempDir dir;
    const std::string path = dir.File("rez.log");
    WriteWholeFile(path, "old\n");
    ASSERT_TRUE(InitRezLog());
    ASSERT_TRUE(AddLogType("startup"));
    // An output that cannot be opened returns false and leaves the log usable; the valid path
    // below is still accepted.
    EXPECT_FALSE(AddLogOutput(dir.File("missing/dir/x.log").c_str()));
    ASSERT_TRUE(AddLogOutput(path.c_str()));
    Log(LogStartup, "fresh");
    const std::string content = ReadWholeFile(path);
    // Adding a file output discards what the file held before.
    EXPECT_EQ(content.find("old"), std::string::npos);
    // File lines carry the time, which varies from run to run, so only the start and the end are
    // compared. rfind with position 0 tests for a prefix.
    EXPECT_EQ(content.rfind("Startup: ", 0), 0u);
    EXPECT_NE(content.find(": fresh\n"), std::string::npos);
}

TEST(RezLog, LogErrorHandsTheValueBack) {
    ASSERT_TRUE(InitRezLog());
    // LogScriptObj was never enabled, so the third argument must come back even when the message
    // is dropped. The pointer case shows that the value keeps its identity.
    EXPECT_TRUE(LogError(LogScriptObj, "logged", true));
    int value = 3;
    EXPECT_EQ(LogError(LogScriptObj, "logged", &value), &value);
}

TEST(RezLog, PanicIsAFatalInternalError) {
    EXPECT_EXIT(REZ_PANIC(PANIC_NULL_POINTER), ::testing::ExitedWithCode(255),
                "^FATAL ERROR: INTERNAL ERROR: .*rez_log_test.cpp [0-9]+ NULL pointer detected\n$");
}

TEST(RezLog, LoggingWithoutTheWriterIsAnInternalError) {
    // InitRezLog is left out on purpose: both Log and AddLogType must stop the process when there
    // is no writer.
    EXPECT_EXIT(Log(LogGen, "x"), ::testing::ExitedWithCode(255), "INTERNAL ERROR: .* NULL pointer detected");
    EXPECT_EXIT((void)AddLogType("gen"), ::testing::ExitedWithCode(255), "NULL pointer detected");
}

TEST(RezLog, FatalErrorLogsWhenEnabledAndExitsWithTheCode) {
    // Unlike Log, FatalError has to work before the writer is started: it still reports on
    // standard error and exits with the given code.
    EXPECT_EXIT(FatalError(LogStartup, "no writer needed", 3), ::testing::ExitedWithCode(3),
                "^FATAL ERROR: no writer needed\n$");
    TempDir dir;
    const std::string path = dir.File("fatal.log");
    // The block runs in the child, which writes the log file, and the parent reads it afterwards.
    // A code of -1 is seen as 255 because an exit status keeps only its low 8 bits.
    EXPECT_EXIT(
        {
            InitRezLog();
            (void)AddLogType("startup");
            (void)AddLogOutput(path.c_str());
            FatalError(LogStartup, "stopping", -1);
        },
        ::testing::ExitedWithCode(255), "FATAL ERROR: stopping");
    EXPECT_NE(ReadWholeFile(path).find(": stopping\n"), std::string::npos);
}

}  // namespace
