// The linear hash table, its atom list and the lookup2 hash functions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/tables/lhash.h"

namespace {

// Counts blocks handed out and not yet given back. The counter is static, so every test that
// passes these callbacks shares it; a test that checks for zero must reset it first.
struct Allocator {
    static long live;
    static void *allocate(size_t size) {
        ++live;
        return std::malloc(size);
    }
    static void release(void *memory, size_t) {
        --live;
        std::free(memory);
    }
};
long Allocator::live = 0;

// Compares the ints behind both pointers, so a search matches by value; the address of the key may
// differ from the stored one.
int same_value(const void *key_data, const void *stored) {
    return *static_cast<const int *>(key_data) == *static_cast<const int *>(stored);
}

TEST(LookupHash, DefinedValuesAndSensitivity) {
    const char text[] = "Four score and seven years ago";
    EXPECT_NE(orl_HashBytes(text, 30, 0), orl_HashBytes(text, 30, 1)) << "the initial value counts";
    EXPECT_NE(orl_HashBytes(text, 30, 0), orl_HashBytes(text, 29, 0)) << "the length counts";
    // Every byte of a tail group reaches the result.
    for (size_t length = 1; length <= 30; ++length) {
        std::string changed(text, length);
        // Flipping the lowest bit of the last byte keeps the length equal, so a different result
        // can come from that byte alone. Lengths 1 to 30 move it through each position of the
        // 12-byte groups that lookup2 reads.
        changed[length - 1] ^= 1;
        EXPECT_NE(orl_HashBytes(text, length, 0), orl_HashBytes(changed.data(), length, 0)) << length;
    }
    EXPECT_EQ(orl_HashBytes("", 0, 0), orl_HashWords3(0, 0, 0)) << "the empty string is the final mix alone";
    // The word form over little-endian words equals the byte form over the same bytes
    // only in its mixing, not its tail; it is checked against itself split two ways.
    const uint32_t words[] = {1, 2, 3, 4, 5};
    EXPECT_NE(orl_HashWords(words, 5, 0), orl_HashWords(words, 4, 0));
    // With a count of 0 the words go unused and only the initial value 7 takes part.
    EXPECT_EQ(orl_HashWords(words, 0, 7), orl_HashWords3(0, 0, 7));
    EXPECT_NE(orl_HashString("abc", 0), orl_HashString("abd", 0));
    EXPECT_EQ(orl_HashString("", 5), orl_HashWords3(0, 0, 5));
}

TEST(LinearHash, SplitsOneBucketAtATime) {
    Allocator::live = 0;
    orl_lhash *table = orl_lhash_create(same_value, Allocator::allocate, Allocator::release);
    ASSERT_NE(table, nullptr);
    std::vector<int> values(2000);
    // Each value also serves as its own hash, which makes the buckets predictable. The vector has
    // its full size from the start because the table keeps pointers into it.
    for (int i = 0; i < 2000; ++i) values[i] = i;
    // 80 entries in 16 buckets are exactly 5 per bucket, which does not split yet; one more passes
    // that load.
    for (int i = 0; i < 80; ++i) ASSERT_EQ(orl_lhash_enter(table, values[i], &values[i]), 0);
    EXPECT_EQ(table->buckets, 16u);
    EXPECT_EQ(table->split, 0u);
    ASSERT_EQ(orl_lhash_enter(table, values[80], &values[80]), 0);
    EXPECT_EQ(table->buckets, 17u) << "the 81st entry splits bucket 0 into bucket 16";
    EXPECT_EQ(table->split, 1u);
    for (int i = 81; i < 2000; ++i) ASSERT_EQ(orl_lhash_enter(table, values[i], &values[i]), 0);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(orl_lhash_rosearch(table, values[i], &values[i]), &values[i]) << i;
        ASSERT_EQ(orl_lhash_bucket_of(table, values[i]) < table->buckets, true);
    }
    orl_lhash_stats stats;
    ASSERT_EQ(orl_lhash_stat(table, &stats), 0);
    EXPECT_EQ(stats.entries, 2000);
    EXPECT_EQ(stats.buckets, static_cast<long>(table->buckets));
    // Buckets still waiting for their split hold about twice as many entries as split ones, so the
    // longest chain may exceed the load of 5.
    EXPECT_LE(stats.longest, 12);
    EXPECT_EQ(orl_lhash_stat(table, nullptr), -1);
    int missing = 5000;
    EXPECT_EQ(orl_lhash_remove(table, missing, &missing), nullptr);
    EXPECT_EQ(table->entries, 2000u);
    EXPECT_EQ(orl_lhash_remove(table, values[7], &values[7]), &values[7]);
    EXPECT_EQ(orl_lhash_search(table, values[7], &values[7]), nullptr);
    EXPECT_EQ(table->entries, 1999u);
    orl_lhash_destroy(table);
    EXPECT_EQ(Allocator::live, 0) << "every block went back through the release function";
}

TEST(LinearHash, SixteenSplitsDoubleTheBase) {
    orl_lhash *table = orl_lhash_create(same_value, Allocator::allocate, Allocator::release);
    // Split n comes with entry 5 * (15 + n) + 1: the first with entry 81, the sixteenth with entry
    // 156.
    std::vector<int> values(5 * 31 + 1);  // the entry that makes the 16th split
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<int>(i);
        orl_lhash_enter(table, values[i], &values[i]);
    }
    // Once all 16 old buckets have been split, the base doubles to 32 and the split position
    // starts again at 0.
    EXPECT_EQ(table->base, 32u);
    EXPECT_EQ(table->split, 0u);
    EXPECT_EQ(table->buckets, 32u);
    for (int b = 0; b < 32; ++b) EXPECT_NE(orl_lhash_search_bucket(table, b), nullptr) << "key " << b;
    orl_lhash_destroy(table);
}

TEST(LinearHash, SearchMovesHitsToTheFront) {
    orl_lhash *table = orl_lhash_create(same_value, Allocator::allocate, Allocator::release);
    int a = 1, b = 1 + 1048583;  // same bucket
    orl_lhash_enter(table, a, &a);
    orl_lhash_enter(table, b, &b);
    // A new entry goes to the front of its chain, so b hides a until a search finds a and moves it
    // ahead.
    EXPECT_EQ(orl_lhash_search_bucket(table, a), &b);
    EXPECT_EQ(orl_lhash_search(table, a, &a), &a);
    EXPECT_EQ(orl_lhash_search_bucket(table, a), &a);
    EXPECT_EQ(orl_lhash_rosearch(table, b, &b), &b);
    EXPECT_EQ(orl_lhash_search_bucket(table, a), &a) << "the read-only search changes nothing";
    orl_lhash_destroy(table);
}

TEST(AtomList, ElementSizesAndBlocks) {
    orl_atomlist *list = orl_atomlist_create(10, 4096, Allocator::allocate, Allocator::release);
    ASSERT_NE(list, nullptr);
    // The 10 bytes asked for are rounded up to 12, and 341 * 12 = 4092 is the most that fits in
    // 4096.
    EXPECT_EQ(list->element_size, 12u);
    EXPECT_EQ(list->per_block, 341u);
    std::vector<void *> taken;
    // Two blocks hold 682 elements, so 700 make the list fetch a third.
    for (int i = 0; i < 700; ++i) taken.push_back(orl_atomlist_get(list));
    for (size_t i = 1; i < taken.size(); ++i) EXPECT_NE(taken[i], taken[i - 1]);
    for (void *element : taken) orl_atomlist_put(list, element);
    EXPECT_EQ(orl_atomlist_get(list), taken.back()) << "the free list is last in, first out";
    orl_atomlist_destroy(list);
    // A 12-byte block is refused, although one rounded element would fill it exactly.
    EXPECT_EQ(orl_atomlist_create(10, 12, Allocator::allocate, Allocator::release), nullptr);
}

}  // namespace
