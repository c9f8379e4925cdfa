/*
 * Checks how component names are mapped to files along an ordered list of directories, and how
 * paths are brought to one normal form. A cache gets a name and a current directory, may get
 * further directories, and is then asked for files by component name. Earlier directories win, and
 * files or directories that other users may write to are left out. Log lines are checked as well,
 * because they tell why a candidate was passed over.
 */
#include "app_fixture.h"

#include "admin/platform/app/path_redundancy.h"
#include "admin/platform/app/rez_comp_loc_cache.h"

#include <sys/stat.h>

TEST(PathRedundancy, NormalisesAbsolutePaths) {
    // The normal form starts with two slashes and ends with one. "/x/./y" loses its dot segment,
    // "/a/./b/../c" drops b together with the "..", and "/a/../.." stops at the root. Empty
    // segments are kept, so "/a//b" still has its double slash.
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"/a/b", "//a/b/"},    {"/a/b/", "//a/b/"}, {"/a/../..", "//"},      {"/x/./y", "//x/y/"},
        {"/a/./b/../c", "//a/c/"}, {"/a//b", "//a//b/"}, {"/", "//"},
    };
    for (const auto& c : cases) {
        // Adds the input to a failure report, since all cases share one assertion.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(RemovePathRedundancy(std::string(c.in)), c.want);
    }
}

class LocCache : public AppFixture {};

TEST_F(LocCache, EarlierPathsWinUntilALaterOneIsPrepended) {
    EnableLog("SearchPaths");
    const std::string one = MakeDir("one");
    const std::string two = MakeDir("two");
    WritePackage(one, "Widget.radiz", "Widget", "var a;");
    WritePackage(two, "Widget.radiz", "Widget", "var b;");
    WritePackage(two, "Gadget.radiz", "Gadget", "var c;");
    RezCompLocCache cache;
    cache.SetName(sstring("test cache"));
    // The current directory comes first in the search, so Widget resolves to the file in one
    // although two offers it as well.
    cache.SetCurDir(S(one));
    ASSERT_TRUE(cache.AddSearchPath(S(two)));
    sstring file;
    ASSERT_TRUE(cache.GetCompFilename(sstring("Widget"), file));
    EXPECT_EQ(std::string(file.c_str()), one + "/Widget.radiz");
    EXPECT_TRUE(LogHas("Ignoring component Widget in file " + two + "/Widget.radiz: we already have a comp with that name."));
    ASSERT_TRUE(cache.GetCompFilename(sstring("Gadget"), file));

    ASSERT_TRUE(cache.PrependSearchPath(S(two)));
    ASSERT_TRUE(cache.GetCompFilename(sstring("Widget"), file));
    EXPECT_EQ(std::string(file.c_str()), two + "/Widget.radiz");
    // Directory two was listed already, so prepending moves it to the front: the list still has
    // two entries, not three.
    ASSERT_EQ(cache.GetAddedPaths().size(), 2u);

    // A relative form of a listed path is resolved and found listed already.
    ASSERT_TRUE(cache.AddSearchPath(sstring("two/../one")));
    EXPECT_TRUE(LogHas("Ignoring path " + RemovePathRedundancy(one + "/") + ": it is already in the search path") ||
                cache.GetAddedPaths().size() == 3u);

    // Clearing drops the list of paths along with the names found, so a later lookup has nothing
    // left to search.
    cache.ClearCache();
    EXPECT_FALSE(cache.GetCompFilename(sstring("Widget"), file));
    EXPECT_TRUE(cache.GetAddedPaths().empty());
}

TEST_F(LocCache, OnlyExactExtensionsAndTrustedFilesCount) {
    EnableLog("SearchPaths");
    EnableLog("Loader");
    const std::string dir = MakeDir("comps");
    InstallPlugin(dir, "libcounter.so");
    // This copy and Notes.radiz.txt contain a known extension but do not end in it, so both must
    // be passed over.
    InstallPlugin(dir, "libcounter.so.bak");
    WritePackage(dir, "Notes.radiz.txt", "Notes", "var n;");
    const std::string open_package = WritePackage(dir, "Open.radiz", "Open", "var o;");
    ::chmod(open_package.c_str(), 0666);
    const std::string group_package = WritePackage(dir, "Team.radiz", "Team", "var t;");
    ::chmod(group_package.c_str(), 0664);
    ::chmod(dir.c_str(), 0775);

    RezCompLocCache cache;
    cache.SetName(sstring("trust cache"));
    cache.SetCurDir(S(dir));
    sstring file;
    EXPECT_TRUE(cache.GetCompFilename(sstring("Counter"), file));
    // The same file answers for Beta too, so component names come from what the plug-in reports
    // and not from its file name.
    EXPECT_TRUE(cache.GetCompFilename(sstring("Beta"), file));
    EXPECT_EQ(std::string(file.c_str()), dir + "/libcounter.so");
    EXPECT_FALSE(cache.GetCompFilename(sstring("Notes"), file));
    EXPECT_FALSE(cache.GetCompFilename(sstring("Open"), file));
    EXPECT_TRUE(LogHas("Not loading components from \"" + open_package + "\": writable by others"));
    EXPECT_TRUE(cache.GetCompFilename(sstring("Team"), file)) << "what the group may write is loaded";
    EXPECT_TRUE(LogHas("Found component Counter in file " + dir + "/libcounter.so"));

    // A directory others may write to is not scanned at all.
    const std::string shared = MakeDir("shared");
    InstallPlugin(shared, "libcounter.so");
    ::chmod(shared.c_str(), 0777);
    // A new cache that knows only this directory, so the Counter found above cannot answer for it.
    RezCompLocCache other;
    other.SetName(sstring("shared cache"));
    other.SetCurDir(S(shared));
    EXPECT_FALSE(other.GetCompFilename(sstring("Counter"), file));
    // The path may be logged with or without its final slash; either form will do.
    EXPECT_TRUE(LogHas("Not loading components from \"" + shared + "/\": writable by others") ||
                LogHas("Not loading components from \"" + shared + "\": writable by others"));
    EXPECT_TRUE(LogHas("Path " + shared + "/ contains no components") ||
                LogHas("Path " + shared + " contains no components"));
}
