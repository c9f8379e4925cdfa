// The worker pool's thread counts: 50 at start, the manager's top-up to 20
// idle threads, and the idle ceiling that follows the busiest moment.
#include "admin/web/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/threads/pevent.h"

namespace {

std::atomic<int> running{0};
pevent_t release = nullptr;
std::atomic<bool> released{false};

void Block(void*) {
    ++running;
    while (!released.load()) (void)pevent_wait_timeout(release, 50);
    --running;
}

bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

TEST(WebPool, StartsFiftyTopsUpToTwentyAndRaisesTheIdleCeiling) {
    release = pevent_create();
    ThreadPool_Init();
    ThreadPool_Init();  // a second start changes nothing
    EXPECT_EQ(ThreadPool_Counts().threads, 50u);
    EXPECT_EQ(ThreadPool_Counts().idle, 50u);
    EXPECT_EQ(ThreadPool_Counts().maxIdle, 200u);

    ASSERT_TRUE(Thread_Create(&Block, nullptr));
    ASSERT_TRUE(WaitFor([] { return running.load() == 1; }));
    EXPECT_EQ(ThreadPool_Counts().idle, 49u) << "no top-up while ten or more are idle";

    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Thread_Create(&Block, nullptr));
    // nine idle after the last handout: the manager brings them back to twenty
    ASSERT_TRUE(WaitFor([] { return running.load() == 41 && ThreadPool_Counts().idle == 20u; }))
        << ThreadPool_Counts().idle;
    EXPECT_EQ(ThreadPool_Counts().threads, 61u);

    for (int i = 0; i < 259; ++i) ASSERT_TRUE(Thread_Create(&Block, nullptr));
    ASSERT_TRUE(WaitFor([] { return running.load() == 300; }));
    EXPECT_EQ(ThreadPool_Counts().peakBusy, 300u);
    EXPECT_EQ(ThreadPool_Counts().maxIdle, 240u);

    released.store(true);
    pevent_setall(release);
    ASSERT_TRUE(WaitFor([] { return running.load() == 0; }));
    // every job has ended: at most 240 of the threads stay idle
    ASSERT_TRUE(WaitFor([] { return ThreadPool_Counts().idle == ThreadPool_Counts().threads; }));
    EXPECT_LE(ThreadPool_Counts().idle, 240u);
    EXPECT_EQ(ThreadPool_Counts().maxIdle, 240u) << "the ceiling never shrinks";

    ThreadPool_Exit();
    ThreadPool_Quiesce();
    EXPECT_EQ(ThreadPool_Counts().threads, 0u);
    pevent_destroy(release);
}
