// Eight threads churn lists, pools, chunks, hash tables and atoms at once; in
// steady state none of them reaches the allocator.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/ht_alloc.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/tables/hash_table.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// Checks that request work on eight threads makes no allocator calls after a warm-up. Each thread
// owns a record and forty keys and repeats one_request, while the hash table and the error counter
// are shared. The main thread steers through atomics: it waits for the warm-up, reads the
// allocator's call count, releases the measured rounds and reads the count again while the records
// still exist. Failures inside the threads go into the counter and are asserted after the join.
struct Key {
    int value;
};
// Returns 0 for equal keys, as strcmp does, not a boolean.
int equal_keys(const void *stored, const void *key) {
    return static_cast<const Key *>(stored)->value == static_cast<const Key *>(key)->value ? 0 : 1;
}
// Values must not be negative, since % would then give a negative row. Here they run from 0 to
// 739.
int hash_key(int rows, const void *key) { return static_cast<const Key *>(key)->value % rows; }

// One request's worth of work on the calling thread's record.
void one_request(ThreadRecord &thread, HashTable *table, std::vector<Key> &keys, std::atomic<int> &errors) {
    HTThdGlobals *record = thread.get();
    HTList *list = HTList_new(record);
    HTQueue *queue = HTQueue_new(record);
    for (Key &key : keys) {
        HTList_addObject(list, &key, record);
        HTQueue_push(queue, &key, record);
    }
    if (HTList_count(list) != static_cast<int>(keys.size())) errors.fetch_add(1);
    while (HTQueue_pop(queue, record) != nullptr) {
    }
    HTList_delete(list, record);
    HTQueue_delete(queue, record);

    HTChunk *chunk = HTChunk_newPooled(128, record);
    // 300 characters exceed the 128 given at creation, so the chunk has to grow within the loop.
    for (int i = 0; i < 300; ++i) HTChunkPutc(chunk, 'x', record);
    char *text = HTChunk_toCString(chunk, record);
    if (text[299] != 'x') errors.fetch_add(1);
    char *url = HTMemPool_vcat(record, "http://host/", "path/", "file", nullptr);
    if (url[0] != 'h') errors.fetch_add(1);

    for (Key &key : keys) HashAdd(table, &key);
    // HashRemove must return this thread's own pointer, even while other threads change the same
    // table.
    for (Key &key : keys)
        if (HashRemove(table, &key) != &key) errors.fetch_add(1);

    if (HTAtom_for("text/html") != WWW_HTML) errors.fetch_add(1);
    if (HTAtom_for("x-churn/shared") == nullptr) errors.fetch_add(1);
    thread.NextRequest();
}

TEST(ThreadsChurn, EightThreadsInSteadyStateMakeNoAllocatorCalls) {
    weblib_test::StartLibrary();
    HashTable *table = HashCreate(211, equal_keys, hash_key, 1);
    // Each thread has at most 40 keys in the table at once, so 320 entries cover the worst case.
    HashSetFreelistLength(table, 8 * 40);
    HashPreallocate(table);
    constexpr int kThreads = 8;
    std::atomic<int> errors{0};
    std::atomic<int> warmed{0};
    std::atomic<bool> measure{false};
    std::atomic<int> finished{0};
    std::atomic<bool> counted{false};
    std::atomic<unsigned long> before{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ThreadRecord thread(HT_THREAD_WORKER);
            std::vector<Key> keys(40);
            // Values are disjoint between threads: thread 0 has 0 to 39 and thread 1 has 100 to
            // 139.
            for (int i = 0; i < 40; ++i) keys[i].value = t * 100 + i;
            for (int round = 0; round < 30; ++round) one_request(thread, table, keys, errors);
            warmed.fetch_add(1);
            while (!measure.load()) std::this_thread::yield();
            for (int round = 0; round < 300; ++round) one_request(thread, table, keys, errors);
            finished.fetch_add(1);
            while (!counted.load()) std::this_thread::yield();  // the record goes only after the count
        });
    while (warmed.load() < kThreads) std::this_thread::yield();
    // The threads spin on measure at this point, so no request work can slip in before the count
    // is read.
    before = HTAlloc_callCount();
    measure = true;
    while (finished.load() < kThreads) std::this_thread::yield();
    // Read before counted is set, because destroying the records could itself reach the allocator.
    const unsigned long after = HTAlloc_callCount();
    counted = true;
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(after, before.load()) << "allocator calls in steady state";
    HashDestroy(table);
}

}  // namespace
