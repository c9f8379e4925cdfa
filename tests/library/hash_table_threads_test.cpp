// Striped and single-lock tables under eight threads.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "library/core/ht_alloc.h"
#include "library/tables/hash_table.h"

namespace {

struct Key {
    int value;
};
// Compares values and not addresses, so a lookup returns whichever equal key is stored. The
// pointer checks in churn rely on no two keys having the same value.
int equal_keys(const void *stored, const void *key) {
    return static_cast<const Key *>(stored)->value == static_cast<const Key *>(key)->value ? 0 : 1;
}
int hash_key(int rows, const void *key) { return static_cast<const Key *>(key)->value % rows; }

// Each thread works on 64 keys of its own, thread 3 for instance on 3000 to 3063, so whatever the
// others do, a lookup or removal must return exactly its own key. Failures are counted atomically
// and checked after the join.
void churn(HashTable *table, int thread_number, std::atomic<int> *failures) {
    std::vector<Key> keys(64);
    for (int i = 0; i < 64; ++i) keys[i].value = thread_number * 1000 + i;
    for (int round = 0; round < 300; ++round) {
        for (Key &key : keys) HashAdd(table, &key);
        for (Key &key : keys)
            if (HashLookup(table, &key) != &key) failures->fetch_add(1);
        for (Key &key : keys)
            if (HashRemove(table, &key) != &key) failures->fetch_add(1);
    }
}

TEST(HashTableThreads, EightThreadsOnStripedAndSingleLockTables) {
    struct Setup {
        int locks, freelist;
    };
    // Seven locks run without a free list, one lock with 600 entries. Eight threads with 64 keys
    // hold at most 512 entries at once, so 600 are enough to keep the allocator out of it.
    for (const Setup setup : {Setup{7, 0}, Setup{1, 600}}) {
        SCOPED_TRACE(setup.locks);
        HashTable *table = HashCreate(97, equal_keys, hash_key, setup.locks);
        HashSetFreelistLength(table, setup.freelist);
        HashPreallocate(table);
        std::atomic<int> failures{0};
        const unsigned long before = HTAlloc_callCount();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) threads.emplace_back(churn, table, t, &failures);
        for (std::thread &thread : threads) thread.join();
        EXPECT_EQ(failures.load(), 0);
        if (setup.freelist > 0) {
            EXPECT_EQ(HTAlloc_callCount(), before) << "a free list serves the churn";
        }
        // Each round removes what it added, so an entry left here would mean that a removal or a
        // chain link was lost between threads.
        HashCursor *cursor = HashStartEnumeration(table);
        EXPECT_EQ(HashEnumerateNext(table, cursor), nullptr);
        HashEndEnumeration(table, cursor);
        HashDestroy(table);
    }
}

}  // namespace
