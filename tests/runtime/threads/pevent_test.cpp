/*
 * Pins down how an event behaves: a set wakes one waiter or, with none waiting, stays pending
 * until one wait takes it or a reset drops it. Waits return 0 when they got a set and ETIMEDOUT
 * otherwise. Tests that need blocked threads call WaitForWaiters before setting, since a set made
 * too early would become pending and merge with others. The last two tests pass sets back and
 * forth many times to expose lost wake-ups.
 */
#include "runtime/threads/pevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/threads/deadline.h"
#include "thread_test_support.h"

namespace {

using rez::threads::PeventWaiterCount;
using rez::threads::testing::ElapsedMilliseconds;
using rez::threads::testing::Event;
using rez::threads::testing::WaitForWaiters;

TEST(Event, SetBeforeWaitIsTakenByExactlyOneWait) {
    Event event;
    pevent_set(event.get());
    pevent_set(event.get());  // pending sets do not add up
    // A zero timeout polls: it takes a pending set or returns at once.
    EXPECT_EQ(pevent_wait_timeout(event.get(), 0), 0);
    EXPECT_EQ(pevent_wait_timeout(event.get(), 0), ETIMEDOUT);
    pevent_set(event.get());
    EXPECT_EQ(pevent_wait(event.get()), 0);
    EXPECT_EQ(pevent_wait_timeout(event.get(), 50), ETIMEDOUT);
}

TEST(Event, ResetDropsPendingSet) {
    Event event;
    pevent_set(event.get());
    pevent_reset(event.get());
    EXPECT_EQ(pevent_wait_timeout(event.get(), 0), ETIMEDOUT);
}

TEST(Event, TimedWaitLastsItsMilliseconds) {
    Event event;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pevent_wait_timeout(event.get(), 500), ETIMEDOUT);
    const long long waited = ElapsedMilliseconds(start);
    EXPECT_GE(waited, 500);
    EXPECT_LT(waited, 1500);
    // A wait that times out must also take itself off the waiter count.
    EXPECT_EQ(PeventWaiterCount(event.get()), 0);
}

TEST(Event, AbsoluteDeadlineOnMonotonicClock) {
    Event event;
    const timespec deadline = rez::threads::MonotonicDeadline(120);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pevent_wait_timeout_ts(event.get(), &deadline), ETIMEDOUT);
    // The deadline was computed before start was read, so slightly less than 120 ms may be
    // measured; 110 leaves room for that.
    EXPECT_GE(ElapsedMilliseconds(start), 110);
    const timespec passed = rez::threads::MonotonicNow();
    pevent_set(event.get());
    EXPECT_EQ(pevent_wait_timeout_ts(event.get(), &passed), 0) << "a pending set is taken even past the deadline";
}

TEST(Event, SetAfterTimedOutWaitStaysPending) {
    Event event;
    EXPECT_EQ(pevent_wait_timeout(event.get(), 20), ETIMEDOUT);
    // Were the timed-out wait still counted as a waiter, this set would be spent on it and the
    // next poll would find nothing.
    pevent_set(event.get());
    EXPECT_EQ(pevent_wait_timeout(event.get(), 0), 0);
}

TEST(Event, NegativeTimeoutWaitsUntilSet) {
    Event event;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = pevent_wait_timeout(event.get(), -1); });
    ASSERT_TRUE(WaitForWaiters(event.get(), 1));
    // The thread is known to be waiting, so an untouched -1 shows that the call has not returned.
    EXPECT_EQ(result.load(), -1);
    pevent_set(event.get());
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(Event, SetAllWakesEveryWaiter) {
    Event event;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            // The ten-second limit turns a lost wake-up into a wrong count instead of a test that
            // hangs.
            if (pevent_wait_timeout(event.get(), 10000) == 0) woken.fetch_add(1);
        });
    }
    ASSERT_TRUE(WaitForWaiters(event.get(), 3));
    pevent_setall(event.get());
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(woken.load(), 3);
    EXPECT_EQ(pevent_wait_timeout(event.get(), 0), ETIMEDOUT) << "a set that woke waiters leaves nothing pending";
}

TEST(Event, TwoSetsWakeTwoWaiters) {
    Event event;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (pevent_wait_timeout(event.get(), 10000) == 0) woken.fetch_add(1);
        });
    }
    ASSERT_TRUE(WaitForWaiters(event.get(), 2));
    pevent_set(event.get());
    // The first waiter may not have run yet when this second set arrives, and the set must still
    // go to the other waiter instead of merging with the first.
    pevent_set(event.get());
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(woken.load(), 2);
}

TEST(Event, PingPongLosesNoWakeUp) {
    Event ping, pong;
    constexpr int kRounds = 20000;
    long seen = 0;
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            pevent_wait(ping.get());
            ++seen;
            pevent_set(pong.get());
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // Neither side sets again before the other has answered, so no more than one set is
        // pending on each event and none can merge.
        pevent_set(ping.get());
        ASSERT_EQ(pevent_wait_timeout(pong.get(), 10000), 0) << "round " << i;
    }
    partner.join();
    EXPECT_EQ(seen, kRounds);
}

TEST(Event, EverySetReachesSomeConsumer) {
    // producers set, consumers wait; each set either wakes a waiter or stays
    // pending, so with sets one at a time the consumers see every one
    Event item, taken;
    constexpr int kItems = 5000;
    std::atomic<int> consumed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> consumers;
    for (int i = 0; i < 3; ++i) {
        consumers.emplace_back([&] {
            while (!stop.load()) {
                // The short timeout brings idle consumers back to the stop check, so they can
                // finish once no more items come.
                if (pevent_wait_timeout(item.get(), 50) == 0) {
                    consumed.fetch_add(1);
                    pevent_set(taken.get());
                }
            }
        });
    }
    for (int i = 0; i < kItems; ++i) {
        pevent_set(item.get());
        // Waiting for the acknowledgement keeps two item sets from merging, which would leave the
        // count below 5000.
        ASSERT_EQ(pevent_wait_timeout(taken.get(), 10000), 0) << "item " << i;
    }
    stop = true;
    for (auto& consumer : consumers) consumer.join();
    EXPECT_EQ(consumed.load(), kItems);
}

}  // namespace
