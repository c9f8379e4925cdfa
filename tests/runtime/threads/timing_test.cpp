/*
 * Checks the sleep, clock and random helpers against the steady clock, fixed inputs and each
 * other. Sleep tests use exact lower bounds but generous upper ones, because a busy machine may
 * wake a thread late.
 */
#include "runtime/threads/timing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>

#include "thread_test_support.h"

namespace {

using rez::threads::testing::ElapsedMilliseconds;

TEST(Timing, MilliSleepSleepsItsTime) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(millisleep(0), 0);
    EXPECT_LT(ElapsedMilliseconds(start), 50);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(millisleep(1500), 0);
    const long long slept = ElapsedMilliseconds(start);
    EXPECT_GE(slept, 1500);
    EXPECT_LT(slept, 2500);
}

// Does nothing, but has to be installed because SIGALRM would otherwise end the process.
void IgnoreAlarm(int) {}

TEST(Timing, MilliSleepEndsEarlyOnSignal) {
    struct sigaction action {};
    action.sa_handler = IgnoreAlarm;  // no SA_RESTART: the sleep is interrupted
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{};
    // Fires once after 50 ms, since the repeat interval stays zero.
    timer.it_value.tv_usec = 50'000;
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(millisleep(5000), -1);
    EXPECT_LT(ElapsedMilliseconds(start), 4000);
    sigaction(SIGALRM, &previous, nullptr);
}

TEST(Timing, MilliCountWrapsEvery4290000Seconds) {
    // Seconds are reduced modulo 4290000 before scaling, so the largest count, 4289999999, fits in
    // 32 bits. For 4290001 s and 2500 µs, 1 s gives 1000 and the microseconds give 2, making 1002.
    const struct { long seconds, microseconds; std::uint32_t want; } cases[] = {
        {0, 0, 0},
        {4'290'000, 999'999, 999},
        {4'290'000L * 400, 0, 0},
        {4'289'999, 999'000, 4'289'999'999u},
        {4'290'001, 2'500, 1'002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(rez::threads::MilliCountFromTime(c.seconds, c.microseconds), c.want);
    }
}

TEST(Timing, CountersFollowTheClock) {
    // Starting at -1 makes the range check below fail if the call stores nothing.
    long seconds = 0, microseconds = -1;
    gettimecounts(&seconds, &microseconds);
    gettimecounts(nullptr, nullptr);
    EXPECT_GE(microseconds, 0);
    EXPECT_LT(microseconds, 1'000'000);
    const long now = getsecondcount();
    // time() reads a coarser clock and may lag by a tick
    EXPECT_LE(std::labs(now - seconds), 2);
}

TEST(Timing, RandomNextRepeatsForEqualStates) {
    unsigned first = 42, second = 42;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(random_next(&first), random_next(&second));
    // Without a state to advance, the result is 0.
    EXPECT_EQ(random_next(nullptr), 0);
}

}  // namespace
