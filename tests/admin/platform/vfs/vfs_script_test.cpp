/*
 * Drives the VFS through the script objects that applications see, evaluating snippets in the
 * engine and comparing results as text. The fixture's host joins components to the global VFS,
 * which scripts reach as CurrentWorkspace.vfs, while a local VFS hangs on a component's object.
 * The two offer different methods: getCompInfo belongs to the global object and
 * convertToGlobalPath to the local one. Later tests cover wrong arguments, a wrong receiver and a
 * garbage collection.
 */
#include "vfs_fixture.h"

#include "child_process.h"

TEST_F(VfsTest, GlobalVfsObjectAnswersWithGlobalPaths) {
    VfsTestComp& comp = host.Join(*global, "Demo", {"a.txt", "img/x.png"});
    std::string root = "vfs://" + A(comp.GetGlobalVfsName());
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getDirEntries('vfs://').join(',')"), A(comp.GetGlobalVfsName()));
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getDirEntries('" + root + "').join(',')"), "a.txt,img");
    // An unknown path and a file both list as null rather than as an empty array, whereas
    // getNumEntries answers 0 for the unknown path.
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getDirEntries('')"), "null");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getDirEntries('" + root + "/a.txt')"), "null");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getNumEntries('')"), "0");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getNumEntries('" + root + "/img')"), "1");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.entryIsDir('vfs://') + ',' + CurrentWorkspace.vfs.entryExists('vfs://')"),
              "true,false");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.entryIsFile('" + root + "/img/x.png')"), "true");
    // Two elements come back: the component's name and the path of its package.
    EXPECT_EQ(Eval("var i = CurrentWorkspace.vfs.getCompInfo('" + root + "'); i.length + ':' + i.join('|')"),
              "2:Demo|/apps/Demo.radiz");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getCompInfo('vfs://Nobody12/x')"), "null");
    EXPECT_EQ(Eval("typeof CurrentWorkspace.vfs.convertToGlobalPath"), "undefined");
    EXPECT_EQ(Eval("typeof String(CurrentWorkspace.vfs)"), "string");
}

TEST_F(VfsTest, LocalVfsObjectAnswersWithLocalPaths) {
    VfsTestComp& comp = host.Join(*global, "Pics", {"img/x.png"});
    MakeLocal(comp, "pics");
    EXPECT_EQ(Eval("pics.vfs.entryIsDir('/')"), "true");
    EXPECT_EQ(Eval("pics.vfs.convertToGlobalPath('img/x.png')"), "vfs://" + A(comp.GetGlobalVfsName()) + "/img/x.png");
    EXPECT_EQ(Eval("pics.vfs.convertToGlobalPath('missing.png')"), "");
    EXPECT_EQ(Eval("pics.vfs.getDirEntries('img').join(',')"), "x.png");
    EXPECT_EQ(Eval("typeof pics.vfs.getCompInfo"), "undefined");
}

TEST_F(VfsTest, MisuseIsAUsageErrorThatAbandonsTheScript) {
    radiz_test::TempDir dir;
    std::string log = dir.File("err.log");
    // The log must be set up before the first wrong call, since the usage messages are read back
    // from this file.
    ASSERT_TRUE(AddLogType(S("Err")));
    ASSERT_TRUE(AddLogOutput(S(log)));
    host.Join(*global, "Demo", {"a.txt"});
    // Covers too few arguments, too many, a String object in place of a primitive string, and a
    // number.
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"CurrentWorkspace.vfs.entryExists()", "The method entryExists was used incorrectly.  The correct usage is: "
                                               "entryExists(file or dir name)"},
        {"CurrentWorkspace.vfs.entryIsDir('a', 'b')", "entryIsDir(file or dir name)"},
        {"CurrentWorkspace.vfs.entryIsFile(new String('vfs://'))", "entryIsFile(file or dir name)"},
        {"CurrentWorkspace.vfs.getDirEntries(7)", "getDirEntries(dir name)"},
        {"CurrentWorkspace.vfs.getNumEntries()", "getNumEntries(dir name)"},
        {"CurrentWorkspace.vfs.getCompInfo()", "getCompInfo(component path in vfs)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // A catch clause must not see the failure, and nothing after it runs.
        EXPECT_EQ(Eval(std::string("var after = 0; try { ") + c.call + "; } catch (e) { after = 2; } after = 1;"),
                  "<failed>");
        // Still 0 means that neither the catch clause nor the last assignment ran, and that the
        // engine can evaluate again after an abandoned script.
        EXPECT_EQ(Eval("after"), "0");
        // The log is searched as a whole, which works because each message names its own method,
        // so an earlier case can't satisfy a later one.
        EXPECT_NE(radiz_test::ReadWholeFile(log).find(c.message), std::string::npos);
    }
}

TEST_F(VfsTest, AMethodCopiedToAnotherObjectFailsWithoutEndingTheProgram) {
    host.Join(*global, "Demo", {"a.txt"});
    // Called through o, the method gets a plain object as its receiver. Unlike wrong arguments,
    // this raises an exception that the script can catch.
    EXPECT_EQ(Eval("var o = { f: CurrentWorkspace.vfs.entryExists }; var r; "
                   "try { o.f('vfs://'); r = 'no error'; } catch (e) { r = 'caught'; } r"),
              "caught");
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.entryExists('vfs://')"), "false");
}

TEST_F(VfsTest, VfsObjectSurvivesACompactingCollection) {
    host.Join(*global, "Demo", {"a.txt"});
    // A shrinking collection may move objects in memory, so the call below checks that the VFS
    // object still works afterwards.
    engine->ShrinkingGC();
    EXPECT_EQ(Eval("CurrentWorkspace.vfs.getDirEntries('vfs://').length"), "1");
}
