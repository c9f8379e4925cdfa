/*
 * Checks how a component's own files look through its local VFS, where paths start at the package
 * root. Each test joins a component with a chosen file list to the host, builds a local VFS over
 * it and queries that object. Directories are never declared: they follow from the file paths. The
 * entry count is fetched before the names because the caller supplies the array that getDirEntries
 * fills.
 */
#include "vfs_fixture.h"

TEST_F(VfsTest, LocalPathsAreInsideTheComponentsPackage) {
    VfsTestComp& comp = host.Join(*global, "Pics", {"a.txt", "img/x.png", "img/y.png"});
    RezLocalVFS& local = MakeLocal(comp, "pics");
    std::string root = "vfs://" + A(comp.GetGlobalVfsName());

    EXPECT_TRUE(local.entryExists(S("/")));
    EXPECT_TRUE(local.entryIsDir(S("/")));
    for (const char* path : {"img", "/img"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(local.entryExists(S(path)));
        EXPECT_TRUE(local.entryIsDir(S(path)));
        EXPECT_FALSE(local.entryIsFile(S(path)));
    }
    EXPECT_TRUE(local.entryIsFile(S("img/x.png")));
    EXPECT_EQ(A(local.convertToGlobalPath(S("img/x.png"))), root + "/img/x.png");
    EXPECT_EQ(A(local.convertToGlobalPath(S("/img"))), root + "/img");
    EXPECT_EQ(A(local.convertToGlobalPath(S("nothing"))), "");
    EXPECT_FALSE(local.entryExists(S("nothing")));

    // Starts at -1 so that a call that writes nothing can't pass for an answer.
    int count = -1;
    local.getNumEntries(S("img"), count);
    ASSERT_EQ(count, 2);
    std::vector<sstring> names(2);
    local.getDirEntries(S("img"), names.data());
    EXPECT_EQ(A(names[0]), "x.png");
    EXPECT_EQ(A(names[1]), "y.png");
    // count still holds 2 here, so the 0 expected below must come from this call.
    local.getNumEntries(S("nothing"), count);
    EXPECT_EQ(count, 0);
}

TEST_F(VfsTest, LocalRootListsThePackageTopLevel) {
    VfsTestComp& comp = host.Join(*global, "Top", {"a.txt", "img/x.png"});
    RezLocalVFS& local = MakeLocal(comp, "top");
    int count = 0;
    local.getNumEntries(S("/"), count);
    ASSERT_EQ(count, 2);
    std::vector<sstring> names(2);
    local.getDirEntries(S("/"), names.data());
    EXPECT_EQ(A(names[0]), "a.txt");
    EXPECT_EQ(A(names[1]), "img");
}

TEST_F(VfsTest, ALocalVfsOfAComponentWithoutFilesShowsOnlyItsRoot) {
    VfsTestComp& comp = host.Join(*global, "Native", {});
    RezLocalVFS& local = MakeLocal(comp, "native");
    EXPECT_TRUE(local.entryIsDir(S("/")));
    EXPECT_FALSE(local.entryIsFile(S("/")));
    int count = -1;
    local.getNumEntries(S("/"), count);
    EXPECT_EQ(count, 0);
}
