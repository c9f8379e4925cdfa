/*
 * Exercises the loader that keeps one counted record per plug-in or package path, along with the
 * library path file it reads beside a plug-in. The tests put files into fixture directories, load
 * them through the RezLoader functions and check handles, record counts, log lines and the calls
 * that the plug-in itself noted. A plug-in's users call shutdown before unload, and its record
 * goes with the last unload; a package needs only its unloads.
 */
#include "app_fixture.h"

#include "admin/platform/app/rez_loader.h"
#include "admin/platform/package/radiz.h"
#include "admin/platform/hostlog/rez_log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

class Loader : public AppFixture {};

TEST_F(Loader, SecondLoadCountsAndOnlyTheLastReleaseShutsDownAndCloses) {
    const std::string plugin = InstallPlugin(MakeDir("lib"), "libcounter.so");
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_TRUE(RezLoader_LoadDll(S(plugin), first));
    ASSERT_TRUE(RezLoader_LoadDll(S(plugin), second));
    EXPECT_EQ(first, second);
    // Init runs for the first load only: the second finds the record, raises its count and hands
    // out the same handle.
    EXPECT_EQ(PluginCount("init"), 1);

    // Both users shut down, then both unload: the second shutdown calls Shutdown,
    // the first unload closes, the second finds no record.
    EXPECT_TRUE(RezLoader_ShutdownDll(first));
    // Two loads need two shutdowns. The first only lowers the count, so the plug-in's own Shutdown
    // must not have run yet.
    EXPECT_EQ(PluginCount("shutdown"), 0);
    EXPECT_TRUE(RezLoader_UnloadDll(first));  // still in use: nothing happens
    EXPECT_EQ(RezLoader_DllRecordCount(), 1);
    EXPECT_TRUE(RezLoader_ShutdownDll(second));
    EXPECT_EQ(PluginCount("shutdown"), 1);
    EXPECT_TRUE(RezLoader_UnloadDll(second));
    EXPECT_EQ(RezLoader_DllRecordCount(), 0);
    EXPECT_FALSE(RezLoader_UnloadDll(second));
    EXPECT_FALSE(RezLoader_ShutdownDll(second));

    // A fresh load after the close runs Init again.
    void* again = nullptr;
    ASSERT_TRUE(RezLoader_LoadDll(S(plugin), again));
    EXPECT_EQ(PluginCount("init"), 2);
}

TEST_F(Loader, RefusalsCloseTheObjectAndLeaveNoRecord) {
    EnableLog("Loader");
    const std::string dir = MakeDir("lib");
    void* handle = nullptr;
    const std::string missing = dir + "/libmissing.so";
    EXPECT_FALSE(RezLoader_LoadDll(S(missing), handle));
    bool logged = false;
    // The line ends with a reason that is not compared, so it is searched for by its fixed start.
    for (const std::string& line : LogLines())
        logged |= line.find("Error occurred while trying to load the dll " + missing + ": ") != std::string::npos;
    EXPECT_TRUE(logged);

    const std::string bare = InstallPlugin(dir, "libbare.so", APP_TEST_PLUGIN_BARE);
    EXPECT_FALSE(RezLoader_LoadDll(S(bare), handle));  // no Init

    const std::string refusing = InstallPlugin(dir, "librefuse.so");
    ::setenv("REZ_TEST_PLUGIN_REFUSE", "1", 1);
    EXPECT_FALSE(RezLoader_LoadDll(S(refusing), handle));
    ::unsetenv("REZ_TEST_PLUGIN_REFUSE");
    EXPECT_EQ(RezLoader_DllRecordCount(), 0);
    ASSERT_TRUE(RezLoader_LoadDll(S(refusing), handle));  // tries again from the start
    // The refused load ran Init once and the accepted one ran it again, which makes 2. Had the
    // refusal left a record, the later load would only have been counted and Init would not have
    // run.
    EXPECT_EQ(PluginCount("init"), 2);
}

TEST_F(Loader, DpsFileExtendsTheLibrarySearchPathOncePerOpening) {
    const std::string dir = MakeDir("lib");
    const std::string plugin = InstallPlugin(dir, "libpaths.so");
    std::ofstream(dir + "/libpaths.dps") << "/opt/lib\nsecond line ignored\n";
    ::unsetenv("LD_LIBRARY_PATH");
    void* handle = nullptr;
    ASSERT_TRUE(RezLoader_LoadDll(S(plugin), handle));
    // Only the first line of the file is taken, and with the variable unset it stands alone,
    // without a leading colon.
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/opt/lib");
    ASSERT_TRUE(RezLoader_LoadDll(S(plugin), handle));  // counted only: not read again
    // A second reading would have appended the entry again and given "/opt/lib:/opt/lib".
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/opt/lib");

    ::setenv("LD_LIBRARY_PATH", "/usr/lib", 1);
    // Called directly, because a further load of a plug-in already on record would not read the
    // file. The new entry goes behind the existing one, so /usr/lib is still searched first.
    EXPECT_TRUE(ProcessDllPathsFile(S(plugin)));
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/usr/lib:/opt/lib");
    // The last "." may stand in a directory name: /x/comp.d/libx looks for /x/comp.dps.
    const std::string dotted = MakeDir("comp.d");
    std::ofstream(temp_ + "/comp.dps") << "/from/dir/dot";
    ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_TRUE(ProcessDllPathsFile(S(dotted + "/libx")));
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/from/dir/dot");

    // Library paths that the group may write are taken, ones that any other user
    // could have written are not.
    EnableLog("Loader");
    ::chmod((temp_ + "/comp.dps").c_str(), 0664);
    ::unsetenv("LD_LIBRARY_PATH");
    // Modes 0664 and 0666 differ only in the write bit for others, so the two cases pin down which
    // bit decides. The variable is unset before each, or a value from the case before could pass
    // for a new one.
    EXPECT_TRUE(ProcessDllPathsFile(S(dotted + "/libx")));
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/from/dir/dot");
    ::chmod((temp_ + "/comp.dps").c_str(), 0666);
    ::unsetenv("LD_LIBRARY_PATH");
    EXPECT_FALSE(ProcessDllPathsFile(S(dotted + "/libx")));
    EXPECT_EQ(std::getenv("LD_LIBRARY_PATH"), nullptr);
    EXPECT_TRUE(LogHas("Ignoring library paths from \"" + temp_ + "/comp.dps\": writable by others"));
}

TEST_F(Loader, PackagesAreSharedPerPathAndDeletedByTheLastRelease) {
    EnableLog("Loader");
    const std::string dir = MakeDir("apps");
    const std::string path = WritePackage(dir, "App.radiz", "App", "var x = 1;");
    RADIZ* first = nullptr;
    RADIZ* second = nullptr;
    ASSERT_TRUE(RezLoader_LoadRadiz(S(path), first));
    ASSERT_TRUE(RezLoader_LoadRadiz(S(path), second));
    EXPECT_EQ(first, second);
    // Read while both uses are still held, since the last release deletes the object that first
    // and second share.
    EXPECT_STREQ(first->ComponentID().c_str(), "App");
    EXPECT_TRUE(RezLoader_UnloadRadiz(first));
    EXPECT_EQ(RezLoader_RadizRecordCount(), 1);
    EXPECT_TRUE(RezLoader_UnloadRadiz(second));
    EXPECT_EQ(RezLoader_RadizRecordCount(), 0);
    EXPECT_FALSE(RezLoader_UnloadRadiz(second));

    const std::string broken = dir + "/Broken.radiz";
    std::ofstream(broken) << "not a package";
    RADIZ* none = nullptr;
    EXPECT_FALSE(RezLoader_LoadRadiz(S(broken), none));
    EXPECT_EQ(RezLoader_RadizRecordCount(), 0);
    bool logged = false;
    for (const std::string& line : LogLines())
        logged |= line.find("Exception occurred while trying to load the radiz file " + broken + ": ") !=
                  std::string::npos;
    EXPECT_TRUE(logged);
}
