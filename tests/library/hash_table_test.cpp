// The chained hash table under both name sets.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/core/ht_alloc.h"
#include "library/tables/hash_table.h"

namespace {

// The row says which chain an item lands in and the id tells items of one chain apart, so a test
// can cause collisions at will.
struct Item {
    int row;  // the row the test wants it in
    int id;
};

// Follows the table's convention, as strcmp does: 0 means equal, anything else means different.
int equal_row_and_id(const void *stored, const void *key) {
    const auto *a = static_cast<const Item *>(stored);
    const auto *b = static_cast<const Item *>(key);
    return a->row == b->row && a->id == b->id ? 0 : 1;
}
// Ignores the number of rows it is offered and returns the item's own value.
// HashOutsideTheRowsIsReduced relies on this to hand the table hashes outside its range.
int row_of(int, const void *key) { return static_cast<const Item *>(key)->row; }

// Tries the lock without waiting and gives it back at once, so the check itself leaves the lock as
// it was.
bool lock_is_free(pthread_mutex_t *lock) {
    if (pthread_mutex_trylock(lock) != 0) return false;
    pthread_mutex_unlock(lock);
    return true;
}

// Both items compare equal, so only their addresses tell them apart. Looking up "older" must
// return the newer one, and the older becomes visible again once the newer is removed. An item in
// the same row with another id is not found.
TEST(HashTable, EqualObjectsStackAndRemoveNewestFirst) {
    HashTable *table = HashCreate(10, equal_row_and_id, row_of, 0);
    Item older{3, 1}, newer{3, 1};
    EXPECT_EQ(HashAdd(table, &older), 0);
    EXPECT_EQ(HashAdd(table, &newer), 0);
    EXPECT_EQ(HashLookup(table, &older), &newer);
    EXPECT_EQ(HashRemove(table, &older), &newer);
    EXPECT_EQ(HashLookup(table, &older), &older);
    Item missing{3, 2};
    EXPECT_EQ(HashLookup(table, &missing), nullptr);
    EXPECT_EQ(HashRemove(table, &missing), nullptr);
    EXPECT_EQ(HashRemove(table, &older), &older);
    HashDestroy(table);
}

// A length below ten is raised to ten, so 5 yields 10 free entries, but 0 switches the list off
// and preallocates nothing.
TEST(HashTable, PreallocateFillsTheFreeListWithAtLeastTen) {
    const struct {
        int length, free_after;
    } cases[] = {{20, 20}, {5, 10}, {0, 0}};
    for (const auto &c : cases) {
        HashTable *table = HashCreate(8, equal_row_and_id, row_of, 1);
        HashSetFreelistLength(table, c.length);
        HashPreallocate(table);
        EXPECT_EQ(table->free_count, c.free_after) << c.length;
        HashDestroy(table);
    }
}

// At most 30 entries are in use at a time and 40 are ready, so 100 rounds of adding and removing
// must not reach the allocator. With 30 items over 16 rows, rows 0 to 13 hold two each, so chains
// are covered too.
TEST(HashTable, FreeListRecyclesEntriesWithoutTheAllocator) {
    HashTable *table = HashCreate(16, equal_row_and_id, row_of, 1);
    HashSetFreelistLength(table, 40);
    HashPreallocate(table);
    std::vector<Item> items(30);
    for (int i = 0; i < 30; ++i) items[i] = Item{i % 16, i};
    // Counted only after the preallocation, whose own allocations would otherwise spoil the
    // comparison.
    const unsigned long before = HTAlloc_callCount();
    for (int round = 0; round < 100; ++round) {
        for (Item &item : items) ASSERT_EQ(HashAdd(table, &item), 0);
        for (Item &item : items) ASSERT_EQ(HashRemove(table, &item), &item);
    }
    EXPECT_EQ(HTAlloc_callCount(), before);
    HashDestroy(table);
}

// The order follows the rows and not the time of adding: row 3 comes before row 7 although 7 was
// added first, and within row 3 the newer item leads.
TEST(HashTable, EnumerationGoesRowByRowNewestFirst) {
    HashTable *table = HashCreate(10, equal_row_and_id, row_of, 0);
    Item in7{7, 1}, in3_old{3, 2}, in3_new{3, 3};
    HashAdd(table, &in7);
    HashAdd(table, &in3_old);
    HashAdd(table, &in3_new);
    HashCursor *cursor = HashStartEnumeration(table);
    std::vector<Item *> order;
    while (void *object = HashEnumerateNext(table, cursor)) order.push_back(static_cast<Item *>(object));
    HashEndEnumeration(table, cursor);
    EXPECT_EQ(order, (std::vector<Item *>{&in3_new, &in3_old, &in7}));
    HashDestroy(table);
}

// The enumeration is ended after one of three items, while it may still hold a lock. Ending it
// must release that lock with a single lock as well as with several.
TEST(HashTable, EnumerationLocksAreAllFreeAfterAnEarlyEnd) {
    for (int locks : {1, 3}) {
        SCOPED_TRACE(locks);
        HashTable *table = HashCreate(12, equal_row_and_id, row_of, locks);
        Item items[] = {{1, 1}, {5, 2}, {9, 3}};
        for (Item &item : items) HashAdd(table, &item);
        HashCursor *cursor = HashStartEnumeration(table);
        EXPECT_EQ(HashEnumerateNext(table, cursor), &items[0]);
        HashEndEnumeration(table, cursor);
        for (int i = 0; i < locks; ++i) EXPECT_TRUE(lock_is_free(&table->locks[i])) << i;
        HashDestroy(table);
    }
}

// Runs without and with a free list, because a wiped entry goes a different way in each case. An
// item added again after the wipe must be found, so the rows have to be left in a usable state.
TEST(HashTable, WipeEmptiesAndTheTableStaysUsable) {
    for (int freelist : {0, 20}) {
        HashTable *table = HashCreate(4, equal_row_and_id, row_of, 1);
        HashSetFreelistLength(table, freelist);
        Item items[] = {{0, 1}, {1, 2}, {1, 3}};
        for (Item &item : items) HashAdd(table, &item);
        HashWipe(table);
        for (Item &item : items) EXPECT_EQ(HashLookup(table, &item), nullptr);
        EXPECT_EQ(HashAdd(table, &items[2]), 0);
        EXPECT_EQ(HashLookup(table, &items[2]), &items[2]);
        HashDestroy(table);
    }
}

// How an entry is released must depend on where it came from and not on the present setting. Each
// of the two is therefore removed while the free list is in the opposite state to the one it was
// added under.
TEST(HashTable, FreeListSwitchedOnAndOffWhileEntriesLive) {
    HashTable *table = HashCreate(4, equal_row_and_id, row_of, 1);
    Item heap_entry{0, 1}, block_entry{1, 2};
    HashAdd(table, &heap_entry);        // entry of its own
    HashSetFreelistLength(table, 10);
    HashAdd(table, &block_entry);       // entry from a block
    HashSetFreelistLength(table, 0);
    EXPECT_EQ(HashRemove(table, &block_entry), &block_entry);  // back to the block, not freed
    HashSetFreelistLength(table, 10);
    EXPECT_EQ(HashRemove(table, &heap_entry), &heap_entry);
    HashDestroy(table);  // ASan checks every entry is freed once, the right way
}

// With five rows, 12 lies past the end and -3 before the start. The negative one matters because
// the C++ remainder of a negative number is not positive and could not serve as an index by
// itself.
TEST(HashTable, HashOutsideTheRowsIsReduced) {
    HashTable *table = HashCreate(5, equal_row_and_id, row_of, 0);
    Item far{12, 1}, negative{-3, 2};
    HashAdd(table, &far);
    HashAdd(table, &negative);
    EXPECT_EQ(HashLookup(table, &far), &far);
    EXPECT_EQ(HashLookup(table, &negative), &negative);
    HashDestroy(table);
    EXPECT_EQ(HashCreate(0, equal_row_and_id, row_of, 0), nullptr);
}

// Runs the second set of names through a whole life cycle. Note the opposite results for success:
// StrongHash_Insert gives a true value where HashAdd gives 0.
TEST(StrongHash, CatalogueNamesOnTheSameTable) {
    StrongHash *table = StrongHash_Create(256, equal_row_and_id, row_of, 1);
    ASSERT_NE(table, nullptr);
    StrongHash_SetFreelistLength(table, 512);
    StrongHash_Preallocate(table);
    EXPECT_EQ(table->free_count, 512);
    Item first{10, 1}, second{200, 2};
    EXPECT_TRUE(StrongHash_Insert(table, &first));
    EXPECT_TRUE(StrongHash_Insert(table, &second));
    EXPECT_EQ(StrongHash_FindObject(table, &second), &second);
    StrongHashEnum *enumeration = StrongHash_StartEnum(table);
    EXPECT_FALSE(lock_is_free(&table->locks[0])) << "a single-lock enumeration holds the lock";
    EXPECT_EQ(StrongHash_EnumNext(enumeration), &first);
    EXPECT_EQ(StrongHash_EnumNext(enumeration), &second);
    EXPECT_EQ(StrongHash_EnumNext(enumeration), nullptr);
    // Reaching the null at the end does not replace this call: the enumeration still has to be
    // finished, and the lock is checked as free only after that.
    StrongHash_FinishEnum(enumeration);
    EXPECT_TRUE(lock_is_free(&table->locks[0]));
    StrongHash_Enter(table);
    EXPECT_FALSE(lock_is_free(&table->locks[0]));
    StrongHash_Leave(table);
    EXPECT_EQ(StrongHash_Remove(table, &first), &first);
    StrongHash_RemoveAll(table);
    EXPECT_EQ(StrongHash_FindObject(table, &second), nullptr);
    StrongHash_Destroy(table);
}

}  // namespace
