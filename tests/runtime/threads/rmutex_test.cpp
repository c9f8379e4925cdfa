/*
 * Checks the recursive mutex: its owner may take it repeatedly and must release it as many times
 * before another thread can have it. Since the owner's own request would succeed, the tests probe
 * the state through TryFromOtherThread, which reports 0 for taken and 1 for timed out. Other tests
 * cover releases by threads that do not own the mutex, waits with and without a limit, and
 * destruction while held.
 */
#include "runtime/threads/rmutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "runtime/threads/pevent.h"
#include "thread_test_support.h"

namespace {

using rez::threads::testing::ElapsedMilliseconds;
using rez::threads::testing::Event;

// Destroy refuses a held mutex, so TearDown also fails a test whose takes and releases do not
// balance.
class RecursiveMutex : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mutex_, nullptr); }
    void TearDown() override { EXPECT_EQ(rmutex_destroy(mutex_), 0); }

    // 0 or 1 as another thread's rmutex_request_timeout sees it, releasing
    // again what it took.
    int TryFromOtherThread(int milliseconds) {
        int result = -1;
        std::thread other([&] {
            result = rmutex_request_timeout(mutex_, milliseconds);
            if (result == 0) rmutex_release(mutex_);
        });
        // The join makes the plain result variable readable here, and means any mutex taken by the
        // probe is already released.
        other.join();
        return result;
    }

    rmutex_t mutex_ = rmutex_create();
};

TEST_F(RecursiveMutex, OwnerMustReleaseAsOftenAsItTook) {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(rmutex_request(mutex_), 0);
    EXPECT_EQ(TryFromOtherThread(0), 1);

    // a release by a thread that does not own it changes nothing
    std::thread stranger([&] { rmutex_release(mutex_); });
    stranger.join();
    EXPECT_EQ(TryFromOtherThread(0), 1);

    EXPECT_EQ(rmutex_release(mutex_), 0);
    EXPECT_EQ(rmutex_release(mutex_), 0);
    // Three takes less two releases leave one, so the mutex is still owned; the next release frees
    // it.
    EXPECT_EQ(TryFromOtherThread(0), 1);
    EXPECT_EQ(rmutex_release(mutex_), 0);
    EXPECT_EQ(TryFromOtherThread(0), 0);
}

TEST_F(RecursiveMutex, TimeoutOnHeldMutexWaitsItsMilliseconds) {
    ASSERT_EQ(rmutex_request(mutex_), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TryFromOtherThread(500), 1);
    const long long waited = ElapsedMilliseconds(start);
    EXPECT_GE(waited, 500);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(rmutex_release(mutex_), 0);
}

TEST_F(RecursiveMutex, ReleasesByOthersDoNotRestartOrEndATimedWait) {
    ASSERT_EQ(rmutex_request(mutex_), 0);
    std::atomic<bool> done{false};
    std::thread stranger([&] {
        // every release wakes the waiter, which must go back to waiting
        while (!done.load()) {
            rmutex_release(mutex_);
            std::this_thread::yield();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TryFromOtherThread(400), 1);
    const long long waited = ElapsedMilliseconds(start);
    // Set after the wait has been measured, so the stray releases go on for the whole 400 ms.
    done = true;
    stranger.join();
    // A wake-up that ended the wait would give less than 400 ms, and one that restarted the full
    // time would keep pushing the end past the upper bound.
    EXPECT_GE(waited, 400);
    EXPECT_LT(waited, 2000);
    EXPECT_EQ(rmutex_release(mutex_), 0);
}

TEST_F(RecursiveMutex, WaiterWithoutLimitGetsMutexOnRelease) {
    ASSERT_EQ(rmutex_request(mutex_), 0);
    ASSERT_EQ(rmutex_request(mutex_), 0);
    Event started;
    std::atomic<int> result{-1};
    std::thread waiter([&] {
        pevent_set(started.get());
        result = rmutex_request(mutex_);
        rmutex_release(mutex_);
    });
    // This only shows that the waiter is about to ask; whether it blocks or finds the mutex
    // already free, its request must return 0.
    pevent_wait(started.get());
    EXPECT_EQ(rmutex_release(mutex_), 0);
    EXPECT_EQ(rmutex_release(mutex_), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(RecursiveMutex, NestedTakesAcrossThreadsKeepCounterExact) {
    long counter = 0;
    std::thread workers[4];
    for (auto& worker : workers) {
        worker = std::thread([&] {
            for (int i = 0; i < 3000; ++i) {
                ASSERT_EQ(rmutex_request(mutex_), 0);
                // A request that waited for its own thread's release would time out after 10 ms
                // and return 1.
                ASSERT_EQ(rmutex_request_timeout(mutex_, 10), 0);  // the owner takes it again at once
                ++counter;
                rmutex_release(mutex_);
                rmutex_release(mutex_);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // Four workers with 3000 rounds each make 12000, with both takes of a round released before
    // the next.
    EXPECT_EQ(counter, 12000);
}

TEST(RecursiveMutexLifetime, DestroyRefusesHeldMutex) {
    rmutex_t mutex = rmutex_create();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(rmutex_request(mutex), 0);
    EXPECT_EQ(rmutex_destroy(mutex), EBUSY);
    // Succeeds only if the refused destroy left the owner and its count in place.
    EXPECT_EQ(rmutex_release(mutex), 0);
    EXPECT_EQ(rmutex_destroy(mutex), 0);
    EXPECT_EQ(rmutex_destroy(nullptr), 0);
}

}  // namespace
