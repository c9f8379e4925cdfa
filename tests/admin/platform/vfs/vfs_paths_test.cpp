/*
 * Tests the path list behind the VFS and its free helper functions, with no component or script
 * engine involved. Components are added to a list, a snapshot of it is taken as a plain vector,
 * and the entry and listing functions then work on that vector. Directories have no entries of
 * their own, so every answer about them comes from comparing prefixes of full paths. The expected
 * values therefore pin exact spelling, slashes and order.
 */
#include "admin/platform/vfs/vfs_path_list.h"

#include <gtest/gtest.h>

namespace {
// The shared sample: a component with nested files, one without files, which stays in the list as
// its bare root, and one whose paths need their slashes mended.
std::vector<std::u16string> Listed() {
    VfsPathList list;
    list.AddComponent(u"vfs://Demo0", {u"a.txt", u"img/x.png", u"img/y.png", u"docs/readme.txt"});
    list.AddComponent(u"vfs://Empty1", {});
    list.AddComponent(u"vfs://Fake2", {u"\\fake/bmps/a.bmp", u"/fake/index.html"});
    return list.Snapshot();
}
}  // namespace

TEST(VfsPaths, AddingTurnsBackslashesAndJoinsWithOneSlash) {
    EXPECT_EQ(Listed(), (std::vector<std::u16string>{u"vfs://Demo0/a.txt", u"vfs://Demo0/img/x.png",
                                                     u"vfs://Demo0/img/y.png", u"vfs://Demo0/docs/readme.txt",
                                                     u"vfs://Empty1", u"vfs://Fake2/fake/bmps/a.bmp",
                                                     u"vfs://Fake2/fake/index.html"}));
}

TEST(VfsPaths, EntryTestsAnswerByPrefixWithoutNormalising) {
    const auto paths = Listed();
    const struct {
        const char16_t* path;
        bool exists, dir, file;
    } cases[] = {
        {u"vfs://", false, true, false},
        {u"vfs://Demo0", true, true, false},
        {u"vfs://Demo0/", false, false, false},
        {u"vfs://Empty1", true, true, false},
        {u"vfs://Empty1/", false, false, false},
        {u"vfs://Demo0/docs", true, true, false},
        {u"vfs://Demo0/doc", false, false, false},
        {u"vfs://Demo0/Docs", false, false, false},
        {u"vfs://Demo0/docs/readme.txt", true, false, true},
        {u"vfs://Demo0/./a.txt", false, false, false},
        {u"vfs://Demo0//a.txt", false, false, false},
        {u"vfs://Fake2/fake/bmps/a.bmp", true, false, true},
        {u"vfs://Demo", false, false, false},
        {u"", false, false, false},
    };
    for (const auto& c : cases) {
        // Copying char16_t to char one by one keeps the text intact because the sample paths are
        // ASCII.
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(PathListEntryExists(paths, c.path), c.exists);
        EXPECT_EQ(PathListEntryIsDir(paths, c.path), c.dir);
        EXPECT_EQ(PathListEntryIsFile(paths, c.path), c.file);
    }
}

TEST(VfsPaths, ListingsGiveNamesInOrderOfFirstAppearance) {
    const auto paths = Listed();
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(PathListEntries(paths, u"vfs://"), (Names{u"Demo0", u"Empty1", u"Fake2"}));
    EXPECT_EQ(PathListEntries(paths, u"vfs://Demo0"), (Names{u"a.txt", u"img", u"docs"}));
    // Listing accepts a trailing slash, although the entry tests above answer false for the same
    // path.
    EXPECT_EQ(PathListEntries(paths, u"vfs://Demo0/"), (Names{u"a.txt", u"img", u"docs"}));
    EXPECT_EQ(PathListEntries(paths, u"vfs://Demo0/img"), (Names{u"x.png", u"y.png"}));
    EXPECT_EQ(PathListEntries(paths, u"vfs://Empty1"), Names{});
    EXPECT_EQ(PathListEntries(paths, u"vfs://Demo0/a.txt"), Names{});
    EXPECT_EQ(PathListEntries(paths, u""), Names{});
}

TEST(VfsPaths, JoiningAndNextName) {
    EXPECT_EQ(MakeVfsFilePath(u"vfs://N", u"a"), u"vfs://N/a");
    EXPECT_EQ(MakeVfsFilePath(u"vfs://N/", u"a"), u"vfs://N/a");
    EXPECT_EQ(MakeVfsFilePath(u"vfs://N", u"/a"), u"vfs://N/a");
    EXPECT_EQ(MakeVfsFilePath(u"vfs://N/", u"/a"), u"vfs://N/a");
    // The prefix is cut off and the rest ends at the next slash: "img/x.png" gives "img".
    EXPECT_EQ(GetNextInPath(u"vfs://N/img/x.png", u"vfs://N/"), u"img");
    EXPECT_EQ(GetNextInPath(u"vfs://N/a.txt", u"vfs://N/"), u"a.txt");
    EXPECT_EQ(GetNextInPath(u"vfs://N/a.txt", u"vfs://M/"), u"");
}
