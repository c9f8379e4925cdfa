/*
 * Checks how the workspace builds its sets of search paths and resolves component names through
 * them. Each test fills the fields of app it needs before Start(), then evaluates script calls or
 * asks Workspace() directly. Path lists are compared as joined strings, so order counts as well as
 * content.
 */
#include "workspace_fixture.h"

TEST_F(WorkspaceTest, SearchPathSetsStartWithTheirDirectories) {
    app.paths = {"/extra/one", "rel/two"};
    Start();
    std::string cwd = A(GetCurrentDir());
    EXPECT_EQ(Eval("CurrentWorkspace.getRuntimeSearchPaths().join(',')"), "/apps/ws/");
    // A relative path is taken from the application's directory: rel/two becomes
    // /apps/ws/rel/two/.
    EXPECT_EQ(Eval("CurrentWorkspace.getCmdLineSearchPaths().join(',')"), "/apps/ws/,/extra/one/,/apps/ws/rel/two/");
    // The current directory is listed once, so it drops out when it equals /opt/rez/bin/.
    std::string expected_default = "/opt/rez/bin/," + (cwd == "/opt/rez/bin/" ? "" : cwd + ",") + "/opt/rez/runtime/";
    EXPECT_EQ(Eval("CurrentWorkspace.getDefaultSearchPaths().join(',')"), expected_default);
}

TEST_F(WorkspaceTest, ANameKnownToSeveralSetsResolvesInTheRuntimeSet) {
    app.provided["/opt/rez/bin/"]["Clock"] = "/opt/rez/bin/Clock.radiz";
    app.provided["/late/"]["Clock"] = "/late/Clock.radiz";
    app.provided["/late/"]["Late"] = "/late/Late.radiz";
    Start();
    sstring file("unchanged");
    ASSERT_TRUE(Workspace().GetCompFilename(S("Clock"), file));
    EXPECT_EQ(A(file), "/opt/rez/bin/Clock.radiz");
    EXPECT_EQ(Eval("CurrentWorkspace.addSearchPath('/late')"), "true");
    ASSERT_TRUE(Workspace().GetCompFilename(S("Clock"), file));
    EXPECT_EQ(A(file), "/late/Clock.radiz");
    file = "unchanged";
    // Lookup minds case, and a failed one leaves the output string alone.
    EXPECT_FALSE(Workspace().GetCompFilename(S("clock"), file));
    EXPECT_EQ(A(file), "unchanged");
}

TEST_F(WorkspaceTest, AddingPathsFromScript) {
    Start();
    // Each argument is one path: a comma is part of the name.
    EXPECT_EQ(Eval("CurrentWorkspace.addSearchPath('/a,b')"), "true");
    // Arguments are taken in order up to the first duplicate: /c goes in, /a,b is already there,
    // /d is not reached.
    EXPECT_EQ(Eval("CurrentWorkspace.addSearchPath('/c', '/a,b', '/d')"), "false");
    EXPECT_EQ(Eval("CurrentWorkspace.prependSearchPath('/first')"), "true");
    EXPECT_EQ(Eval("CurrentWorkspace.getRuntimeSearchPaths().join(';')"), "/first/;/apps/ws/;/a,b/;/c/");
}

TEST_F(WorkspaceTest, ShowCompsInPathPrintsTheThreeSetsInOrder) {
    Start();
    testing::internal::CaptureStdout();
    EXPECT_EQ(Eval("CurrentWorkspace.showCompsInPath()"), "null");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Comps in paths added at runtime:\n(Workspace runtime paths)\n"
              "Comps in paths on the command line:\n(Workspace command line paths)\n"
              "Comps in the default paths:\n(Workspace default paths)\n");
}
