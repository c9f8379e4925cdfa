/*
 * Checks components through a RezApp: how they are named, which friends and included components
 * they know, and how a script ends the process. The fixture's application owns the component
 * numbered 0, and the expected names count on from there, so they hold only while each test has a
 * process to itself. Log lines are compared through the base fixture, which therefore has to be
 * set up before the application is built.
 */
#include "app_fixture.h"

#include "admin/platform/app/rez_app.h"
#include "admin/platform/app/rez_script_comp.h"
#include "admin/platform/base/rez_paths.h"

#include <unistd.h>

class Comp : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The first component of the process: the test application's own.
        app = std::make_unique<RezApp>(sstring("CompApp"), sstring(""), std::vector<sstring>{}, false);
    }
    void TearDown() override {
        // The application goes first, while the directory and the log file in it still exist.
        app.reset();
        AppFixture::TearDown();
    }
    std::unique_ptr<RezApp> app;
};

TEST_F(Comp, GlobalNamesNumberComponentsInConstructionOrder) {
    EXPECT_EQ(app->GetComp()->GetGlobalVfsID(), 0);
    RezScriptComp first(app.get(), sstring("Console"), sstring(""), {}, false);
    RezScriptComp second(app.get(), sstring("Console"), sstring(""), {}, false);
    EXPECT_STREQ(first.GetGlobalVfsName().c_str(), "Console1");
    EXPECT_STREQ(second.GetGlobalVfsName().c_str(), "Console2");
    {
        // Takes number 3 and is destroyed at once, so the next component shows whether the number
        // comes back.
        RezScriptComp gone(app.get(), sstring("Gone"), sstring(""), {}, false);
    }
    RezScriptComp later(app.get(), sstring("Later"), sstring(""), {}, false);
    EXPECT_STREQ(later.GetGlobalVfsName().c_str(), "Later4");  // numbers are never reused
    EXPECT_STREQ(later.GetFilename().c_str(), "no file");
    EXPECT_STREQ(later.GetDesc().c_str(), "Later with class name Later");
}

TEST_F(Comp, FriendsAreKeyedByPathAndFileAndLogged) {
    EnableLog("Friends");
    RezComp& comp = *app->GetComp();
    const std::string own = std::string(GetCurrentDir().c_str()) + "no file";
    EXPECT_EQ(std::string(comp.GetPathWithFilename().c_str()), own);
    EXPECT_TRUE(comp.HasFriend(comp.GetPathWithFilename()));

    comp.AddFriend(sstring("/x/Other.radiz"));
    comp.AddFriend(sstring("/x/Other.radiz"));
    EXPECT_TRUE(LogHas("Adding /x/Other.radiz as a friend of CompApp0"));
    EXPECT_TRUE(LogHas("/x/Other.radiz is already a friend of CompApp0"));
    // The component's own key and the one added; the second AddFriend left the set as it was and
    // only logged.
    EXPECT_EQ(comp.GetFriends().size(), 2u);
    EXPECT_TRUE(comp.RemoveFriend(sstring("/x/Other.radiz")));
    EXPECT_FALSE(comp.RemoveFriend(sstring("/x/Other.radiz")));
    EXPECT_TRUE(LogHas("/x/Other.radiz is no longer a friend of CompApp0"));
    EXPECT_TRUE(LogHas("/x/Other.radiz is not a friend of CompApp0"));

    // Its own key can go too; SetPath moves the directory but not the key.
    EXPECT_TRUE(comp.RemoveFriend(comp.GetPathWithFilename()));
    EXPECT_FALSE(comp.HasFriend(comp.GetPathWithFilename()));
    comp.SetPath(S(temp_ + "/"));
    EXPECT_EQ(std::string(comp.GetPathWithFilename().c_str()), own);
}

TEST_F(Comp, IncludedComponentsAreKnownByGlobalName) {
    RezComp& comp = *app->GetComp();
    RezScriptComp other(app.get(), sstring("Console"), sstring(""), {}, false);
    comp.AddIncludedComp(&other);
    EXPECT_TRUE(comp.HasIncludedComp(&other));
    EXPECT_TRUE(comp.HasIncludedComp(other.GetGlobalVfsName()));
    EXPECT_FALSE(comp.HasIncludedComp(sstring("Console")));  // a class name is no global name
    // The class name is looked up separately: it is in use although the included component answers
    // only to its numbered global name.
    EXPECT_TRUE(comp.ClassNameInUse(sstring("Console")));
}

TEST_F(Comp, ExitEndsTheProcessWithTheCode) {
    // The block runs in a child process. The script's exit(3) has to end it inside Run; if Run
    // came back, _Exit(0) would give code 0 and the test would fail.
    EXPECT_EXIT(
        {
            RezApp exiting(sstring("Exiting"), sstring("CurrentWorkspace.exit(3); var after = 1;"),
                           std::vector<sstring>{}, false);
            (void)exiting.Run();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}
