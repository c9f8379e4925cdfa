// Reader/writer locks and thread-safe integers, with real threads.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/core/ht_alloc.h"
#include "library/sync/rwlock.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits (yielding, without sleeping) until the predicate holds; false after 10 s.
template <typename Predicate>
bool eventually(Predicate predicate) {
    // The deadline is fixed once, so the ten seconds cover all the tries together. The predicate
    // is tested before the clock, so a condition that already holds returns true without a yield.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!predicate()) {
        if (Clock::now() > deadline) return false;
        sched_yield();
    }
    return true;
}

// The tests poll this word while other threads change it, so the load must be atomic. Relaxed
// order is enough, because the value is used only to test a bit and no other data is read on the
// strength of it.
int state_of(RWLock *lock) { return __atomic_load_n(&lock->state, __ATOMIC_RELAXED); }

// Ties one lock to the scope of a test. Tests join their threads before the scope ends, since the
// destructor frees the memory those threads use. The mutex and the condition are reached through
// the lock, so the lock itself is freed last.
struct LockOwner {
    RWLock *lock = rwlock_create();
    ~LockOwner() {
        rwlock_remove(lock);
        // rwlock_remove keeps the memory, as callers may still hold the pointer.
        HTAlloc_free(lock->mutex);
        HTAlloc_free(lock->condition);
        HTAlloc_free(lock);
    }
};

TEST(RWLock, WaitingWriterGoesBeforeALaterReader) {
    LockOwner owner;
    RWLock *lock = owner.lock;
    // Two read holds, so the writer below stays blocked until both releases further down have been
    // made.
    rwlockObtainRead(lock);
    rwlockObtainRead(lock);
    std::mutex order_mutex;
    std::string order;
    // The letter is added while the caller still has its hold, so the order of the letters is the
    // order in which the lock was granted. The mutex guards the string itself.
    auto record = [&](char who) {
        std::lock_guard<std::mutex> guard(order_mutex);
        order += who;
    };
    std::thread writer([&] {
        rwlockObtainWrite(lock);
        record('W');
        rwlockRelease(lock);
    });
    // The reader may start only once the writer is marked as waiting. Started earlier, it could
    // join the two read holds at once and record 'R' first.
    ASSERT_TRUE(eventually([&] { return (state_of(lock) & HT_RWLOCK_WRITER_WAITING) != 0; }));
    std::thread reader([&] {
        rwlockObtainRead(lock);
        record('R');
        rwlockRelease(lock);
    });
    // The lock is held only for reading here, so this bit shows that the new reader was put behind
    // the waiting writer and did not share the hold.
    ASSERT_TRUE(eventually([&] { return (state_of(lock) & HT_RWLOCK_READERS_WAITING) != 0; }));
    rwlockRelease(lock);
    rwlockRelease(lock);
    writer.join();
    reader.join();
    EXPECT_EQ(order, "WR");
    EXPECT_FALSE(rwlockHeldRead(lock));
    EXPECT_FALSE(rwlockHeldWrite(lock));
}

TEST(RWLock, ReadersQueuedBehindAWriterProceedTogether) {
    LockOwner owner;
    RWLock *lock = owner.lock;
    rwlockObtainWrite(lock);
    EXPECT_TRUE(rwlockHeldWrite(lock));
    std::atomic<int> arrived{0};
    std::atomic<int> holding{0};
    std::atomic<bool> all_held{true};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            // Counted before the lock is asked for: three arrivals prove that the threads run, not
            // that they already block.
            arrived.fetch_add(1);
            rwlockObtainRead(lock);
            holding.fetch_add(1);
            // Each reader keeps its hold until the count is 3. If readers were let in one after
            // another, the first would wait out the ten seconds alone and clear all_held.
            if (!eventually([&] { return holding.load() == 3; })) all_held = false;
            rwlockRelease(lock);
        });
    ASSERT_TRUE(eventually([&] { return arrived.load() == 3; }));
    rwlockRelease(lock);
    for (std::thread &reader : readers) reader.join();
    EXPECT_TRUE(all_held.load()) << "the three readers held the lock at the same time";
}

TEST(RWLock, NonBlockingAttempts) {
    LockOwner owner;
    RWLock *lock = owner.lock;
    rwlockObtainRead(lock);
    // The write attempt fails even though the only read hold is this thread's own, and the next
    // check shows that the failure leaves that hold in place.
    EXPECT_EQ(rwlockObtainWriteNoBlock(lock), 0);
    EXPECT_TRUE(rwlockHeldRead(lock));
    rwlockRelease(lock);
    ASSERT_EQ(rwlockObtainWriteNoBlock(lock), 1);
    // Starts at -1, which is neither answer, so a result that was not stored can't pass for a
    // refusal. The temporary thread is joined in the same statement, before the value is read.
    int from_other_thread = -1;
    std::thread([&] { from_other_thread = rwlockObtainReadNoBlock(lock); }).join();
    EXPECT_EQ(from_other_thread, 0);
    rwlockRelease(lock);
    EXPECT_EQ(rwlockObtainReadNoBlock(lock), 1);
    rwlockRelease(lock);
}

TEST(RWLock, DowngradeLetsWaitingReadersIn) {
    LockOwner owner;
    RWLock *lock = owner.lock;
    rwlockObtainWrite(lock);
    std::atomic<bool> reader_in{false};
    std::thread reader([&] {
        rwlockObtainRead(lock);
        reader_in = true;
        rwlockRelease(lock);
    });
    rwlockDowngrade(lock);
    EXPECT_TRUE(rwlockHeldRead(lock));
    EXPECT_FALSE(rwlockHeldWrite(lock));
    // This thread still has its read hold during the join, so the join can return only if the
    // downgraded lock lets the waiting reader in beside it.
    reader.join();
    EXPECT_TRUE(reader_in.load());
    rwlockRelease(lock);
    EXPECT_FALSE(rwlockHeldRead(lock));
}

TEST(RWLock, ManyReadersAndWritersKeepTheTableConsistent) {
    LockOwner owner;
    RWLock *lock = owner.lock;
    long pair[2] = {0, 0};  // written together under the write hold
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Thread t writes when i % 100 equals t: 20 times in 2000 rounds, and in different
                // rounds for each thread. Eight threads make 8 * 20 = 160 writes, the total
                // expected at the end.
                if (i % 100 == t) {
                    rwlockObtainWrite(lock);
                    ++pair[0];
                    ++pair[1];
                    rwlockRelease(lock);
                } else {
                    rwlockObtainRead(lock);
                    // The two values are plain longs, so only the lock keeps them equal. A
                    // difference under a read hold would mean that a writer was halfway through
                    // its two increments.
                    if (pair[0] != pair[1]) torn.fetch_add(1);
                    rwlockRelease(lock);
                }
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(pair[0], 8 * 20);
}

TEST(SafeInt, AtomicCountsFromManyThreads) {
    HTSafeInt *counter = HTSafeInt_new();
    // Both calls return the new value: 0 goes to 1, then back to 0, which is also the starting
    // value for the threads.
    EXPECT_EQ(HTSafeInt_inc(counter), 1);
    EXPECT_EQ(HTSafeInt_dec(counter), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([counter] {
            for (int i = 0; i < 10000; ++i) {
                // Each round adds 3 - 1 = 2, so 8 threads with 10000 rounds end at 160000. One
                // lost update would change the sum.
                HTSafeInt_add(counter, 3);
                HTSafeInt_subtract(counter, 1);
            }
        });
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(HTSafeInt_extract(counter), 8 * 10000 * 2);
    HTSafeInt_set(counter, -5);
    EXPECT_EQ(HTSafeInt_extract(counter), -5);
    HTSafeInt_delete(counter);
}

}  // namespace
