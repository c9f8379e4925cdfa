/*
 * Runs four reader threads against one path list while the main thread adds 300 components to it.
 * The readers repeat until a stop flag is set, and a latch holds back the additions until each of
 * them has finished one round. A component seen at the root must already show its complete
 * listing.
 */
#include "admin/platform/vfs/vfs_path_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

// Plug-in threads list and test paths while the application thread adds components.
TEST(VfsPathListThreads, ReadersSeeWholeComponentsWhileOthersAreAdded) {
    VfsPathList list;
    list.AddComponent(u"vfs://Base0", {u"a/b.txt"});
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    std::atomic<long> reads{0};
    std::latch reading(4);
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            bool counted = false;
            while (!stop.load()) {
                std::vector<std::u16string> roots = list.Entries(u"vfs://");
                // Base0 was added before the threads started, so no reader may find the root
                // empty.
                EXPECT_FALSE(roots.empty());
                for (const std::u16string& root : roots) {
                    // A component is listed with all its files or not at all.
                    if (root == u"Base0") continue;
                    // The two entries are x.txt and the directory y.
                    EXPECT_EQ(list.Entries(u"vfs://" + root).size(), 2u);
                }
                EXPECT_TRUE(list.EntryIsFile(u"vfs://Base0/a/b.txt"));
                ++reads;
                if (!counted) reading.count_down();
                counted = true;
            }
        });
    }
    reading.wait();  // every reader is at work before the additions start
    for (int i = 1; i <= 300; ++i) {
        // Three characters make each name unique: i = 1 gives More1aa and i = 300 gives More0eb.
        std::u16string root = u"vfs://More" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + i / 10 % 26)) +
                              std::u16string(1, static_cast<char16_t>(u'a' + i / 260));
        list.AddComponent(root, {u"x.txt", u"y/z.txt"});
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    // Base0 plus the 300 additions.
    EXPECT_EQ(list.Entries(u"vfs://").size(), 301u);
    EXPECT_GT(reads.load(), 0);
}
