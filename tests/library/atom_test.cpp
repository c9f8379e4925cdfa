// Atoms and anchors.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/ht_alloc.h"
#include "library/text/strings.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// Checks that one name gives one shared atom, even when many threads ask for it at once, whereas
// an anchor is made anew for each request and carries the thread record it was asked with. The
// atom tests start the library first and then compare pointers, not texts. The anchor test works
// on a thread record of its own and follows one anchor from creation through its setters to
// deletion.
TEST(Atom, GlobalAtomsAreTheUniqueAtomsOfTheirNames) {
    weblib_test::StartLibrary();
    EXPECT_EQ(HTAtom_for("text/html"), WWW_HTML);
    EXPECT_EQ(HTAtom_for("text/html"), WWW_HTML);
    EXPECT_NE(HTAtom_for("TEXT/HTML"), WWW_HTML);
    EXPECT_STREQ(HTAtom_getName(WWW_SOURCE), "*/*");
    EXPECT_STREQ(HTAtom_getName(nullptr), "NULL");
    EXPECT_EQ(WWW_HTML->length, 9u);
    const int chain = ElfHash(HT_ATOM_CHAINS, "text/html");
    EXPECT_EQ(HTAtom_lookup("text/html", chain), WWW_HTML);
    // A lookup searches just the chain it is given, so a neighbouring chain must not find the
    // name. The modulo keeps the number in range when the name hashes to the last chain.
    EXPECT_EQ(HTAtom_lookup("text/html", (chain + 1) % HT_ATOM_CHAINS), nullptr);
    EXPECT_EQ(HTAtom_lookup("never/made", ElfHash(HT_ATOM_CHAINS, "never/made")), nullptr);
    // HT_ATOM_CHAINS is one past the last chain and must give null.
    EXPECT_EQ(HTAtom_lookup("text/html", HT_ATOM_CHAINS), nullptr);
    // Here the caller picks chain 5 instead of hashing the name; asking again with the same chain
    // must return the same atom.
    HTAtom *made = HTAtom_hardlookup("made/here", 5);
    EXPECT_EQ(HTAtom_hardlookup("made/here", 5), made);
    EXPECT_EQ(Atom_https, HTAtom_for("https"));
}

TEST(Atom, ThreadsAskingForTheSameNewNamesShareTheirAtoms) {
    weblib_test::StartLibrary();
    constexpr int kThreads = 8;
    constexpr int kNames = 200;
    std::vector<std::vector<HTAtom *>> seen(kThreads, std::vector<HTAtom *>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            for (int n = 0; n < kNames; ++n) {
                // 7 and 200 share no factor, so each thread visits all 200 names once, in its own
                // order: thread 0 starts 0, 7, 14 and thread 1 starts 1, 8, 15.
                const std::string name = "x-type/" + std::to_string((n * 7 + t) % kNames);
                seen[t][(n * 7 + t) % kNames] = HTAtom_for(name.c_str());
            }
        });
    for (std::thread &thread : threads) thread.join();
    for (int n = 0; n < kNames; ++n)
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(seen[t][n], seen[0][n]) << n;
    // Taken after the joins, so that no other worker's allocation can disturb the count.
    const unsigned long before = HTAlloc_callCount();
    for (int n = 0; n < kNames; ++n) HTAtom_for(("x-type/" + std::to_string(n)).c_str());
    EXPECT_EQ(HTAlloc_callCount(), before) << "known atoms are found without allocating";
}

TEST(Anchor, EveryAddressMakesANewPooledAnchor) {
    ThreadRecord thread;
    HTAnchor *first = HTAnchor_findAddress("http://h/p", thread.get());
    HTAnchor *second = HTAnchor_findAddress("http://h/p", thread.get());
    EXPECT_NE(first, second);
    EXPECT_STREQ(HTAnchor_address(first), "http://h/p");
    EXPECT_EQ(first->owner, thread.get());
    EXPECT_EQ(HTAnchor_title(first), nullptr);
    HTAnchor_appendTitle(first, "Title");
    EXPECT_STREQ(HTAnchor_title(first), "Title");
    HTAnchor_appendTitle(first, " two");
    EXPECT_STREQ(HTAnchor_title(first), "Title two");
    HTAnchor_setPhysical(first, "http://proxy/p", thread.get());
    EXPECT_STREQ(HTAnchor_physical(first), "http://proxy/p");
    HTAnchor_setFormat(first, WWW_HTML);
    EXPECT_EQ(HTAnchor_format(first), WWW_HTML);
    EXPECT_EQ(HTAnchor_format(nullptr), nullptr);
    HTAnchor_setFormat(nullptr, WWW_HTML);
    EXPECT_EQ(HTAnchor_title(nullptr), nullptr);
    EXPECT_EQ(HTAnchor_delete(first), 1);
}

}  // namespace
