// gui.so under the real rez: the class names in the host's scan, Qt started by an
// include, every end of an application (end of script, quit event, exit) with the
// application's status and nothing on standard error, offscreen and under Xvfb,
// and a refused start without a display.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "gui_rez_support.h"
#include "process/child_run.h"
#include "xvfb/xvfb_server.h"

namespace {

using gui_test::GuiPackage;
using gui_test::Offscreen;
using gui_test::OnDisplay;
using gui_test::EnvironmentWithout;
using gui_test::RunningRez;

// The host lists what it found sorted by name; the plug-in's own order is
// checked through its exports (gui_plugin_test).
TEST(GuiRez, TheScanFindsTheFiveClassesInThePlugin) {
    GuiPackage package;
    const auto outcome = package.Run("CurrentWorkspace.showCompsInPath();", Offscreen());
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    for (const char* name : {"GuiWindow", "GuiControl", "GuiSizePolicy", "GuiToolkit", "GuiImage"})
        EXPECT_NE(outcome.out.find(std::string(name) + " lives in file "), std::string::npos) << name << "\n"
                                                                                              << outcome.out;
    EXPECT_EQ(outcome.err, "");
}

// Each way an application ends, 20 times: its status, at once, nothing on stderr.
const struct Ending {
    const char* name;
    const char* script;
    int status;
    const char* output;
} kEndings[] = {
    {"end of script", "var W = include('GuiWindow'); var C = include('GuiControl'); Console.print('ran');", 0, "ran"},
    {"quit event", "include('GuiWindow'); CurrentWorkspace.postQuitEvent(3); CurrentWorkspace.dispatchEvents();"
                   " Console.print('left');",
     3, "left"},
    {"exit", "include('GuiToolkit'); Console.print('bye'); CurrentWorkspace.exit(4);", 4, "bye"},
};

void RunEndings(const std::vector<std::string>& environment, int atOnce) {
    GuiPackage package;
    for (const Ending& ending : kEndings) {
        SCOPED_TRACE(ending.name);
        const std::string built = package.Package(ending.script);
        ASSERT_FALSE(built.empty());
        // Several at a time where the display allows: the runs are independent.
        for (int done = 0; done < 20; done += atOnce) {
            std::vector<rez_test::ChildResult> results(static_cast<std::size_t>(atOnce));
            std::vector<std::thread> runs;
            for (auto& result : results)
                runs.emplace_back([&] {
                    rez_test::ChildOptions options;
                    options.environment = environment;
                    options.timeout_ms = 120000;
                    result = rez_test::RunChild(package.Command(built), options);
                });
            for (auto& run : runs) run.join();
            for (const auto& result : results) {
                ASSERT_TRUE(result.started);
                ASSERT_FALSE(result.timed_out);
                EXPECT_EQ(result.signal, 0);
                EXPECT_EQ(result.exit_status, ending.status) << result.err;
                EXPECT_EQ(result.out, ending.output);
                EXPECT_EQ(result.err, "");
            }
        }
    }
}

TEST(GuiRez, EveryEndingIsCleanOffscreen) { RunEndings(Offscreen(), 4); }

TEST(GuiRez, EveryEndingIsCleanUnderX) {
    rez_test::XvfbServer server;
    ASSERT_FALSE(server.display().empty());
    // One at a time: one X server serves them all.
    RunEndings(OnDisplay(server.display()), 1);
}

TEST(GuiRez, WithoutADisplayTheIncludeIsRefusedWithOneLine) {
    GuiPackage package;
    const auto outcome = package.Run(
        "Console.print(include('GuiWindow') === null ? 'refused' : 'loaded');",
        EnvironmentWithout());
    ASSERT_TRUE(outcome.started);
    EXPECT_EQ(outcome.out, "refused");
    EXPECT_EQ(outcome.err,
              "guiThread::guiThread() - cannot start the toolkit: no display: DISPLAY is not set and no "
              "QT_QPA_PLATFORM is given\n");
    EXPECT_EQ(outcome.exit_status, 0);
    // A display that cannot be reached is refused the same way.
    auto unreachable = EnvironmentWithout();
    unreachable.push_back("DISPLAY=:59731");
    const auto refused = package.Run("Console.print(include('GuiWindow') === null ? 'refused' : 'loaded');", unreachable);
    EXPECT_EQ(refused.out, "refused");
    EXPECT_EQ(refused.err, "guiThread::guiThread() - cannot start the toolkit: cannot connect to the display \":59731\"\n");
}

TEST(GuiRez, UnderXTheApplicationOwnsTheQtSelectionWindowWhileItRuns) {
    rez_test::XvfbServer server;
    ASSERT_FALSE(server.display().empty());
    GuiPackage package;
    const std::string built = package.Package("include('GuiWindow'); Console.print('ready\\n'); Console.getLine();");
    ASSERT_FALSE(built.empty());
    RunningRez rez(package.Command(built), OnDisplay(server.display()));
    ASSERT_NE(rez.ReadUntil("ready\n", 120000).find("ready"), std::string::npos);
    rez_test::ChildOptions options;
    options.environment = OnDisplay(server.display());
    const auto tree = rez_test::RunChild({"xwininfo", "-root", "-tree"}, options);
    EXPECT_NE(tree.out.find("\"Qt Selection Owner for app\""), std::string::npos) << tree.out;
    rez.Send("\n");
    EXPECT_EQ(rez.Wait(), 0);
    const auto after = rez_test::RunChild({"xwininfo", "-root", "-tree"}, options);
    EXPECT_EQ(after.out.find("Qt Selection Owner"), std::string::npos);
}

}  // namespace
