/*
 * Checks the global VFS from the side of its C++ callers: listing, component lookup, the hand-out
 * and return of file data, and use from several threads. A test joins components, builds paths
 * from their generated root names and compares the answers. Data is followed at both ends, by the
 * VFS's count of owners and by the component's count of frees. That owner count is static, so a
 * test that reads data has to give it all back or it would upset the counts in later tests.
 */
#include "vfs_fixture.h"

#include <thread>

TEST_F(VfsTest, ComponentsOfOneClassGetTheirOwnRootsAndNeverMix) {
    VfsTestComp& first = host.Join(*global, "Demo", {"a.txt"});
    VfsTestComp& second = host.Join(*global, "Demo", {"b.txt"});
    ASSERT_NE(A(first.GetGlobalVfsName()), A(second.GetGlobalVfsName()));
    std::vector<sstring> roots;
    global->GetDirEntries(S("vfs://"), roots);
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(A(roots[0]), A(first.GetGlobalVfsName()));
    EXPECT_EQ(A(roots[1]), A(second.GetGlobalVfsName()));
    sstring first_root = sstring("vfs://") + first.GetGlobalVfsName();
    EXPECT_TRUE(global->entryIsFile(first_root + "/a.txt"));
    EXPECT_FALSE(global->entryIsFile(first_root + "/b.txt"));
    // No listing can yield -1, so the 1 expected below must have been written by the call.
    int count = -1;
    global->getNumEntries(first_root, count);
    EXPECT_EQ(count, 1);
}

TEST_F(VfsTest, CompInfoNamesTheLoadedComponentWhateverTheRestOfThePath) {
    VfsTestComp& comp = host.Join(*global, "Clock", {"face.png"});
    sstring root = sstring("vfs://") + comp.GetGlobalVfsName();
    sstring class_name("unchanged");
    sstring file("unchanged");
    sstring found_root;
    // The path names no listed file: the root alone decides which component is found.
    ASSERT_TRUE(global->getCompInfo(root + "/anything/at/all", class_name, file, &found_root));
    EXPECT_EQ(A(class_name), "Clock");
    EXPECT_EQ(A(file), "/apps/Clock.radiz");
    EXPECT_EQ(A(found_root), A(comp.GetGlobalVfsName()));

    // Put back so that the two failed lookups can be seen to leave the output alone. One has an
    // unknown root, the other a different scheme.
    class_name = "unchanged";
    EXPECT_FALSE(global->getCompInfo(S("vfs://Nobody7/x"), class_name, file, nullptr));
    EXPECT_FALSE(global->getCompInfo(S("file://Clock/x"), class_name, file, nullptr));
    EXPECT_EQ(A(class_name), "unchanged");
}

TEST_F(VfsTest, FileDataComesFromItsComponentAndGoesBackOnce) {
    VfsTestComp& comp = host.Join(*global, "Docs", {"docs/readme.txt"});
    comp.contents["docs/readme.txt"] = "read me\n";
    sstring root = sstring("vfs://") + comp.GetGlobalVfsName();
    int length = 0;
    const unsigned char* data = global->getFileData(root + "/docs/readme.txt", length);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), "read me\n");
    // One buffer is out, so one owner is on record; returning it must reach the component once and
    // drop the record.
    EXPECT_EQ(RezGlobalVFS::CountDataOwners(), 1u);
    global->freeFileData(data);
    EXPECT_EQ(comp.frees, 1);
    EXPECT_EQ(RezGlobalVFS::CountDataOwners(), 0u);

    length = 5;
    // Neither an unlisted file nor an unknown root may leave an owner behind, since a null result
    // gives the caller nothing to return.
    EXPECT_EQ(global->getFileData(root + "/docs/missing.txt", length), nullptr);
    EXPECT_EQ(global->getFileData(S("vfs://Nobody9/docs/readme.txt"), length), nullptr);
    EXPECT_EQ(RezGlobalVFS::CountDataOwners(), 0u);
}

// VfsTestComp returns the same address for both reads, so a record kept merely per address would
// be used up by the first return. The owners must go 2, 1, 0 with one free passed on each time.
TEST_F(VfsTest, TheSameDataHandedOutTwiceGoesBackTwice) {
    VfsTestComp& comp = host.Join(*global, "Twice", {"shared.txt"});
    comp.contents["shared.txt"] = "shared";
    sstring path = sstring("vfs://") + comp.GetGlobalVfsName() + "/shared.txt";
    int length = 0;
    const unsigned char* first = global->getFileData(path, length);
    const unsigned char* second = global->getFileData(path, length);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(RezGlobalVFS::CountDataOwners(), 2u);
    global->freeFileData(first);
    EXPECT_EQ(RezGlobalVFS::CountDataOwners(), 1u);
    global->freeFileData(second);  // the second reader's turn: no panic
    EXPECT_EQ(comp.frees, 2);
    EXPECT_EQ(RezGlobalVFS::CountDataOwners(), 0u);
}

TEST_F(VfsTest, PathsOfAGoneComponentStayListedButServeNothing) {
    VfsTestComp& comp = host.Join(*global, "Gone", {"f.txt"});
    comp.contents["f.txt"] = "x";
    sstring path = sstring("vfs://") + comp.GetGlobalVfsName() + "/f.txt";
    // Destroys the component, which also leaves the registry. The reference comp is dead from here
    // on, which is why the path was built beforehand.
    host.comps.clear();
    // The listing is kept in the global VFS itself and survives, whereas details and data need the
    // live component.
    EXPECT_TRUE(global->entryIsFile(path));
    sstring class_name, file;
    EXPECT_FALSE(global->getCompInfo(path, class_name, file, nullptr));
    int length = 0;
    EXPECT_EQ(global->getFileData(path, length), nullptr);
}

using VfsDeathTest = VfsTest;

TEST_F(VfsDeathTest, FreeingDataThatWasNotHandedOutIsAnInternalError) {
    // This style runs the test binary afresh for the child process instead of continuing from a
    // bare fork, which matters in a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    static const unsigned char stray[] = "x";
    // Each call must end the child with code 255 and print the matching text to stderr; the parent
    // process carries on. A stray address and a null pointer are told apart by their messages.
    EXPECT_EXIT(global->freeFileData(stray), ::testing::ExitedWithCode(255), "Invariant condition violated");
    EXPECT_EXIT(global->freeFileData(nullptr), ::testing::ExitedWithCode(255), "NULL pointer detected");
}

TEST_F(VfsTest, PluginThreadsReadWhileComponentsJoin) {
    // Joined before any reader starts, so a reader may expect at least one root from its first
    // pass.
    host.Join(*global, "Base", {"a/b/c.txt"});
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        // The lambda captures locals by reference, so the threads must be joined before the test
        // returns.
        readers.emplace_back([&] {
            while (!stop.load()) {
                int count = 0;
                global->getNumEntries(S("vfs://"), count);
                EXPECT_GE(count, 1);
                ++reads;
            }
        });
    }
    // Joining stays on the test's own thread, as host.comps has no lock; the readers touch just
    // the global VFS, whose listing grows under them.
    for (int i = 0; i < 200; ++i) host.Join(*global, "More", {"x.txt", "y/z.txt"});
    stop = true;
    for (auto& reader : readers) reader.join();
    int count = 0;
    global->getNumEntries(S("vfs://"), count);
    // The "Base" root plus 200 separate "More" roots, each with its own id, make 201.
    EXPECT_EQ(count, 201);
}

TEST_F(VfsTest, DumpWritesOneNameALine) {
    VfsTestComp& comp = host.Join(*global, "Dump", {"a.txt", "img/x.png", "img/y.png"});
    testing::internal::CaptureStdout();
    global->DumpDirEntries(sstring("vfs://") + comp.GetGlobalVfsName());
    // The two images share one directory, so "img" appears once, and its contents are not listed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a.txt\nimg\n");
}
