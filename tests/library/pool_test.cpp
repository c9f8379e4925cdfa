// The hot thread pool (blocks, modes, shut-down) and application shares.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <condition_variable>
#include <set>
#include <vector>
#include <thread>

#include "library/core/globals.h"
#include "library/core/static_config.h"
#include "library/threads/thread_pool.h"
#include "library_support.h"

namespace {

// Work that blocks until released, recording the pool thread it ran on.
struct Gate {
    // Guards the fields below. The counting and ordering work further down shares this mutex and
    // condition variable too, so one wait_for serves all the tests.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // Counts the items that have started and never goes down when one finishes; done counts those
    // that got past the gate.
    int running = 0;
    int done = 0;
    std::set<pthread_t> threads;
};
Gate gate;

// Announces itself, then holds its pool thread until the gate opens. This lets a test fill the
// pool with a known number of busy threads.
void gated_work(HTWorkDescription *, HTThdGlobals *record) {
    EXPECT_NE(record, nullptr);
    std::unique_lock<std::mutex> lock(gate.mutex);
    ++gate.running;
    gate.threads.insert(pthread_self());
    gate.changed.notify_all();
    // Waiting releases the mutex, so the other workers can enter and be counted while this one is
    // held.
    gate.changed.wait(lock, [] { return gate.open; });
    ++gate.done;
    gate.changed.notify_all();
}

// The predicate runs with gate.mutex held, so it may read the gate's fields directly but must not
// lock the mutex again. Gives false after 60 seconds.
template <typename Predicate>
bool wait_for(Predicate predicate) {
    std::unique_lock<std::mutex> lock(gate.mutex);
    return gate.changed.wait_for(lock, std::chrono::seconds(60), predicate);
}

// Polls the pool's own count, which does not signal the gate: 6000 sleeps of 10 ms make about 60
// seconds at most.
bool wait_running_threads(int n) {
    for (int i = 0; i < 6000 && HTThreadPool_runningThreads() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return HTThreadPool_runningThreads() >= n;
}

// Word 6 carries the port that HT_WORK_PORT reads back, and the pool picks a block by it.
HTWorkDescription on_port(long port) {
    HTWorkDescription description = {};
    description.words[6] = reinterpret_cast<void *>(port);
    return description;
}

TEST(ThreadPool, BlocksModesAndShutdown) {
    weblib_test::StartLibrary();
    ASSERT_EQ(setPoolBlock(-1, 0, 0), 0);
    // Each accepted call returns the total number of threads so far: 3, then 3 + 2 = 5. Block
    // number 7 and a size of 0 are refused with -1.
    EXPECT_EQ(setPoolBlock(0, 80, 3), 3);
    EXPECT_EQ(setPoolBlock(1, 3128, 2), 5);
    EXPECT_EQ(setPoolBlock(7, 1, 1), -1);
    EXPECT_EQ(setPoolBlock(2, 1, 0), -1);
    EXPECT_EQ(getPoolBlockSize(0), 3);
    EXPECT_EQ(getPoolBlockSize(1), 2);
    // Threads are numbered from 0 across the blocks: 0 to 2 belong to block 0, and 3 and 4 to
    // block 1. Number 9 lies past all five and gives 5, not a block.
    EXPECT_EQ(HTgetThreadPoolBlockID(3), 1);
    EXPECT_EQ(HTgetThreadPoolBlockID(9), 5);
    HTWorkDescription rca = on_port(3128), normal = on_port(80);
    EXPECT_EQ(getPoolBlockID(&rca), 1);
    EXPECT_EQ(getPoolBlockID(&normal), 0);
    ASSERT_EQ(InitializeThreads(5), 0);
    // The threads come up on their own time, and the hand-overs below that expect a free thread
    // need all five running.
    ASSERT_TRUE(wait_running_threads(5));
    // Remote-cache-access work goes to the two threads of block 1 only.
    for (int i = 0; i < 2; ++i) EXPECT_NE(RunOnThread(gated_work, &rca, HT_RUN_NONE), 0u);
    ASSERT_TRUE(wait_for([] { return gate.running == 2; }));
    EXPECT_EQ(RunOnThread(gated_work, &rca, HT_RUN_NONE), 0u) << "both block-1 threads busy";
    // Three items fill block 0. With the two in block 1 all five threads are now held at the gate,
    // so what follows has to be refused or queued.
    for (int i = 0; i < 3; ++i) EXPECT_NE(RunOnThread(gated_work, &normal, HT_RUN_NONE), 0u);
    ASSERT_TRUE(wait_for([] { return gate.running == 5; }));
    EXPECT_EQ(RunOnThread(gated_work, &normal, HT_RUN_NONE), 0u) << "mode 2: none at once";
    EXPECT_EQ(RunOnThread(gated_work, &normal, HT_RUN_TRYQUEUE), pthread_self()) << "mode 4: queued, the caller's id";
    EXPECT_EQ(RunOnThread(gated_work, &normal, HT_RUN_QUEUE), pthread_self());
    // The two queued items have not started, so the set holds just the five threads at the gate,
    // each a different one.
    EXPECT_EQ(gate.threads.size(), 5u);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        // The gate stays open from here on, so later gated items in this test run straight
        // through.
        gate.open = true;
        gate.changed.notify_all();
    }
    // Five held items and two queued ones make seven.
    ASSERT_TRUE(wait_for([] { return gate.done == 7; })) << "the queued items ran after the first ones";
    // A waiting caller (mode 1) is served once a thread comes back.
    EXPECT_NE(RunOnThread(gated_work, &normal, HT_RUN_WAIT), 0u);
    ASSERT_TRUE(wait_for([] { return gate.done == 8; }));
    EXPECT_EQ(KillThreadPool(1, 1), 0);
    EXPECT_EQ(HTThreadPool_runningThreads(), 0);
    EXPECT_EQ(RunOnThread(gated_work, &normal, HT_RUN_NONE), 0u) << "no work until the pool is made again";
    // Shutting down is not final: a new InitializeThreads makes the pool accept work again.
    ASSERT_EQ(InitializeThreads(2), 0);
    ASSERT_TRUE(wait_running_threads(2));
    EXPECT_NE(RunOnThread(gated_work, &normal, HT_RUN_WAIT), 0u);
    ASSERT_TRUE(wait_for([] { return gate.done == 9; }));
    KillThreadPool(1, 0);
}

TEST(ThreadPool, RunQueueIsFirstInFirstOut) {
    // Room for two items, so the third is refused with 0. The ports 1 and 2 serve only to tell the
    // items apart when they come out.
    HTrunQueue *queue = HTrunQueue_create(2);
    HTWorkDescription one = on_port(1), two = on_port(2);
    EXPECT_EQ(HTrunQueue_enque(queue, gated_work, &one), 1);
    EXPECT_EQ(HTrunQueue_enque(queue, gated_work, &two), 1);
    EXPECT_EQ(HTrunQueue_enque(queue, gated_work, &one), 0) << "no free node";
    EXPECT_EQ(HT_WORK_PORT(&HTrunQueue_deque(queue)->description), 1);
    EXPECT_EQ(HT_WORK_PORT(&HTrunQueue_deque(queue)->description), 2);
    EXPECT_EQ(HTrunQueue_deque(queue), nullptr);
    HTrunQueue_destroy(queue);
}

// Work handed over as the only thread finishes its last item: queued then,
// it must still run (a thread looks at the queues once more before it idles).
std::atomic<int> counted{0};
// Counts with the mutex held, so the waiting test cannot miss the wake-up between checking the
// count and going to sleep.
void count_work(HTWorkDescription *, HTThdGlobals *) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    ++counted;
    gate.changed.notify_all();
}

// Hands the item to the response starter or the ordinary one. With HT_RUN_QUEUE a busy pool still
// gives a non-zero result, so false means that the item was refused.
bool hand_over(HTWorkFunction function, bool response) {
    const HTWorkDescription description = on_port(80);
    return (response ? scm_RunOnThread : RunOnThread)(function, &description, HT_RUN_QUEUE) != 0;
}

// One thread, with the response queue of connection management.
bool start_managed_pool_of_one() {
    weblib_test::StartLibrary();
    setPoolBlock(-1, 0, 0);
    // Switched on before the thread is started, so the worker runs with the setting from its first
    // look at the queues.
    HTMyStaticConfig.connection_management = 1;
    return InitializeThreads(1) == 0 && wait_running_threads(1);
}

void stop_managed_pool() {
    // The pool is stopped before the setting is cleared, so no worker sees it change while
    // running.
    KillThreadPool(1, 0);
    HTMyStaticConfig.connection_management = 0;
}

TEST(ThreadPool, WorkQueuedAsTheLastThreadFinishesIsNotLeftBehind) {
    ASSERT_TRUE(start_managed_pool_of_one());
    // Each item waits for the one before it, so it arrives just as the only thread is going idle.
    // Odd rounds use the request queue and even ones the response queue, and many rounds are
    // needed to hit the short gap.
    for (int i = 1; i <= 4000; ++i) {
        ASSERT_TRUE(hand_over(count_work, i % 2 == 0)) << i;
        ASSERT_TRUE(wait_for([i] { return counted.load() == i; })) << "item " << i << " stayed in its queue";
    }
    stop_managed_pool();
}

// Under connection management a thread serves the response queue first.
std::vector<int> order;
void first_work(HTWorkDescription *, HTThdGlobals *) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    order.push_back(1);
    gate.changed.notify_all();  // the test waits for both, in either order
}
void response_work(HTWorkDescription *, HTThdGlobals *) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    order.push_back(2);
    gate.changed.notify_all();
}

TEST(ThreadPool, ResponsesGoBeforeQueuedRequests) {
    ASSERT_TRUE(start_managed_pool_of_one());
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        // An earlier test leaves the gate open and the count raised. Without this reset the
        // blocker would not hold its thread, and running == 1 would not mean this test's item.
        gate.open = false;
        gate.running = 0;
    }
    // Occupies the only thread, so the next two items are both queued before either can run.
    ASSERT_TRUE(hand_over(gated_work, false));
    ASSERT_TRUE(wait_for([] { return gate.running == 1; }));
    ASSERT_TRUE(hand_over(first_work, false));
    ASSERT_TRUE(hand_over(response_work, true));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
        gate.changed.notify_all();
    }
    ASSERT_TRUE(wait_for([] { return order.size() == 2; }));
    // The request was queued first, yet the response ran before it.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
    stop_managed_pool();
}

TEST(ApplicationShares, EnterReportsTheShare) {
    HTApplication_SetThreadNumber(0);
    HTApplication *application = HTApplication_Add("shop", 10, 1, 1, 0, "text");
    ASSERT_NE(application, nullptr);
    EXPECT_EQ(HTApplication_Enter(application, nullptr), 0) << "no pool: never";
    // With 100 threads each one in use is 1 percent, so the limit of 10 is reached by the tenth.
    // The call made while the thread number was 0 was not counted, or the ninth here would already
    // report 1.
    HTApplication_SetThreadNumber(100);
    for (int i = 1; i <= 9; ++i) EXPECT_EQ(HTApplication_Enter(application, nullptr), 0) << i;
    EXPECT_EQ(HTApplication_Enter(application, nullptr), 1) << "the tenth of 100 threads reaches 10%";
    EXPECT_EQ(HTApplication_GetRatio(), 10);
    // Twelve leave after ten entered, two more than the count can cover.
    for (int i = 0; i < 12; ++i) HTApplication_Leave(application, nullptr);
    EXPECT_EQ(application->threads, 0) << "never below 0";
    EXPECT_EQ(HTApplication_Add("shop", 20, 1, 2, 0, "new"), application) << "the same name is updated";
    EXPECT_EQ(application->share_limit, 20);
    EXPECT_EQ(HTApplication_Add("shop", 0, 1, 2, 0, "x")->share_limit, 20) << "not updated without a limit";
    // Frees the slot, so that the loop below can fill the table with exactly HT_APPLICATIONS names
    // and the next one finds no room.
    HTApplication_DeleteByName("shop");
    for (int i = 0; i < HT_APPLICATIONS; ++i) ASSERT_NE(HTApplication_Add(("app" + std::to_string(i)).c_str(), 5, 1, 1, 0, nullptr), nullptr);
    EXPECT_EQ(HTApplication_Add("one-more", 5, 1, 1, 0, nullptr), nullptr);
    for (int i = 0; i < HT_APPLICATIONS; ++i) HTApplication_DeleteByName(("app" + std::to_string(i)).c_str());
}

}  // namespace
