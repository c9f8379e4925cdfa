/*
 * Checks the plain mutex for mutual exclusion, its non-blocking and timed requests, and
 * destruction. Contention comes from Holder, which keeps the mutex on a second thread, with one
 * event reporting that it is locked and another asking for its release. A refused timed request
 * returns 1, while the non-blocking request and the destroy call report EBUSY.
 */
#include "runtime/threads/pmutex.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "runtime/threads/pevent.h"
#include "thread_test_support.h"

namespace {

using rez::threads::testing::ElapsedMilliseconds;
using rez::threads::testing::Event;

// TearDown expects destroy to succeed, so each test must leave the mutex unlocked. A Holder local
// to the test body is gone by then and has released it.
class PlainMutex : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(mutex_, nullptr); }
    void TearDown() override { EXPECT_EQ(pmutex_destroy(mutex_), 0); }
    pmutex_t mutex_ = pmutex_create();
};

// Holds the mutex on another thread until told to let go.
class Holder {
public:
    explicit Holder(pmutex_t mutex) : thread_([this, mutex] {
        pmutex_request(mutex);
        pevent_set(locked_.get());
        pevent_wait(release_.get());
        pmutex_release(mutex);
    }) {
        // The constructor returns only once the other thread owns the mutex, so a test can rely on
        // it being held from the next line on.
        pevent_wait(locked_.get());
    }
    ~Holder() {
        Release();
    }
    void Release() {
        // Lets the destructor follow an explicit Release without setting the event or joining a
        // second time.
        if (!thread_.joinable()) return;
        pevent_set(release_.get());
        thread_.join();
    }

private:
    Event locked_, release_;
    // Declared after the events so that they exist before the thread starts using them.
    std::thread thread_;
};

TEST_F(PlainMutex, RequestAndReleaseGuardACounter) {
    long counter = 0;
    std::thread workers[4];
    for (auto& worker : workers) {
        worker = std::thread([&] {
            for (int i = 0; i < 20000; ++i) {
                pmutex_request(mutex_);
                ++counter;
                pmutex_release(mutex_);
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // Four workers with 20000 increments each give 80000; overlapping increments could lose some.
    EXPECT_EQ(counter, 80000);
}

TEST_F(PlainMutex, NoBlockReportsBusyWhileHeldElsewhere) {
    Holder holder(mutex_);
    EXPECT_EQ(pmutex_requestNoBlock(mutex_), EBUSY);
    holder.Release();
    EXPECT_EQ(pmutex_requestNoBlock(mutex_), 0);
    EXPECT_EQ(pmutex_release(mutex_), 0);
}

TEST_F(PlainMutex, ZeroTimeoutTakesFreeMutexAndRefusesHeldOne) {
    EXPECT_EQ(pmutex_request_timeout(mutex_, 0), 0);
    EXPECT_EQ(pmutex_release(mutex_), 0);
    Holder holder(mutex_);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pmutex_request_timeout(mutex_, 0), 1);
    // A negative limit is refused at once like zero, unlike the event wait, where -1 means no
    // limit.
    EXPECT_EQ(pmutex_request_timeout(mutex_, -5), 1);
    EXPECT_LT(ElapsedMilliseconds(start), 200);
}

TEST_F(PlainMutex, TimeoutOnHeldMutexWaitsItsMilliseconds) {
    Holder holder(mutex_);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pmutex_request_timeout(mutex_, 350), 1);
    const long long waited = ElapsedMilliseconds(start);
    EXPECT_GE(waited, 350);
    EXPECT_LT(waited, 1500);
}

TEST_F(PlainMutex, TimedRequestTakesMutexOnceReleased) {
    Holder holder(mutex_);
    std::thread releaser([&] { holder.Release(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pmutex_request_timeout(mutex_, 10000), 0);
    EXPECT_LT(ElapsedMilliseconds(start), 5000);
    // Must finish before holder is destroyed, as both would otherwise work on the same thread
    // object.
    releaser.join();
    EXPECT_EQ(pmutex_release(mutex_), 0);
}

TEST(PlainMutexLifetime, DestroyingLockedMutexKeepsItUsable) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports the deliberate destroy of a locked mutex";
#endif
    pmutex_t mutex = pmutex_create();
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(pmutex_request(mutex), 0);
    EXPECT_EQ(pmutex_destroy(mutex), EBUSY);
    // The refused destroy must leave the mutex intact, so its owner can still release it and then
    // destroy it.
    EXPECT_EQ(pmutex_release(mutex), 0);
    EXPECT_EQ(pmutex_destroy(mutex), 0);
    EXPECT_EQ(pmutex_destroy(nullptr), 0);
}

}  // namespace
