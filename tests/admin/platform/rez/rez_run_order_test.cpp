// rez built with stand-in application and shell hooks: the order of the run, the
// shell, the timing line, the exit code and the shut-down log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_run.h"

namespace {

// faketime preloads a library ahead of the AddressSanitizer runtime, which would otherwise refuse
// to start; verify_asan_link_order=0 turns that check off. TZ fixes the zone in which the frozen
// time is read.
const std::vector<std::string> kChildEnvironment = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1",
                                                    "TZ=UTC"};

class RezRunOrder : public ::testing::Test {
protected:
    void SetUp() override {
        WriteWholeFile(dir_.File("seven.radiz"), "exit 7\n");
        WriteWholeFile(dir_.File("broken.radiz"), "throw Cannot access file broken.radiz\n");
    }
    // Runs the hooked rez with its clock frozen, so elapsed times are exact.
    ChildResult Rez(std::vector<std::string> arguments) {
        // These go in front because faketime is the program started, and it runs rez with the
        // test's own arguments. A plain timestamp after -f stops the clock, hence the 0 seconds in
        // the timing line.
        arguments.insert(arguments.begin(), {FAKETIME_BINARY, "-f", "2003-03-07 14:05:09", REZ_HOOKED_BINARY});
        ChildOptions options;
        options.working_directory = dir_.path();
        options.extra_environment = kChildEnvironment;
        return RunChild(arguments, options);
    }
    TempDir dir_;
};

// -path takes the next word even when it starts with a dash. Words after the application's name
// belong to the application, so -l is passed on here and not read as rez's log option.
TEST_F(RezRunOrder, ApplicationRunsAndItsExitCodeIsRezs) {
    ChildResult result = Rez({"-path", "p1", "-path", "-p2", "seven", "a", "-l", "b"});
    EXPECT_EQ(result.out, "app ran: args=[a -l b] paths=[p1 -p2]\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 7);
}

// The application's code 7 is kept while the shell runs after it.
TEST_F(RezRunOrder, StartupLogFollowsTheRunToTheEnd) {
    ChildResult result = Rez({"-l", "startup", "-t", "-sh", "seven.radiz"});
    EXPECT_EQ(result.out,
              "app ran: args=[] paths=[]\n"
              "Execution time of app seven.radiz: 0 seconds\n"
              "Startup:Starting the vurodira shell\n"
              "shell ran\n"
              "Startup:The vurodira shell has terminated\n"
              "Startup:App seven.radiz exiting with code 7\n"
              "Startup:shutting down...LibDERU_ShutDown() \n");
    EXPECT_EQ(result.exit_status, 7);
}

TEST_F(RezRunOrder, ShellAloneEndsWithZero) {
    ChildResult result = Rez({"-sh"});
    EXPECT_EQ(result.out, "shell ran\n");
    EXPECT_EQ(result.exit_status, 0);
}

// -lo stderr moves the log there, so the text appears twice: as a log line and as the fatal error.
TEST_F(RezRunOrder, ApplicationThatCannotStartIsAFatalErrorWithItsText) {
    ChildResult result = Rez({"-l", "startup", "-lo", "stderr", "broken"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Startup:Failed to start app broken.radiz: Cannot access file broken.radiz\n"
              "FATAL ERROR: Failed to start app broken.radiz: Cannot access file broken.radiz\n");
    EXPECT_EQ(result.exit_status, 255);
}

}  // namespace
