// The poll threads: the owning thread of a descriptor, dispatch on data, on
// a hang-up and on the (scaled) time-out, the wake-up of a blocked thread,
// and re-adding and removal.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "library/core/static_config.h"
#include "library/session/session_pool.h"
#include "library/threads/poll_threads.h"
#include "library/time/clock.h"
#include "library_support.h"

namespace {

// One call of dispatch: the number its argument pointed to, which tells the sockets apart, and the
// time-out flag it was given.
struct Event {
    unsigned long sequence;
    int timed_out;
};

// Guards events, which the poll threads fill while the test thread reads and clears it.
std::mutex mutex;
std::condition_variable changed;
std::vector<Event> events;

// The argument is read when the event fires, not when the connection is added, so the number it
// points to must live until then.
void dispatch(void *argument, int timed_out) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({*static_cast<unsigned long *>(argument), timed_out});
    changed.notify_all();
}

// True once at least n events have come in since SetUp cleared the list. The count is a running
// total: a test that has seen three waits for four to see one more.
bool wait_events(size_t n, int seconds = 60) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return events.size() >= n; });
}

class PollThreads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before commInit, which starts the poll threads; the modulo test relies on the count
        // of 4.
        HTMyStaticConfig.poll_threads = 4;
        weblib_test::StartLibrary();
        commInit();
    }
    void SetUp() override {
        // The threads are started once for the suite and live on between tests, so even the
        // clearing takes the lock.
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
    }
};

TEST_F(PollThreads, DescriptorModuloThreadCount) {
    EXPECT_EQ(HTPoll_threadCount(), 4);
    // 10 % 4 is 2 and 13 % 4 is 1, so a descriptor stays with the same thread as long as the count
    // does not change.
    EXPECT_EQ(HTPoll_threadOf(10), 2);
    EXPECT_EQ(HTPoll_threadOf(13), 1);
}

TEST_F(PollThreads, DataHangUpTimeOutAndRemoval) {
    int data[2], hangup[2], idle[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, data), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, hangup), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, idle), 0);
    unsigned long sequences[] = {1, 2, 3};
    // An hour for the first two sockets keeps their time-outs out of the test, so their events
    // come from the data and the hang-up. Only the idle one, with 1 second, is meant to time out.
    ASSERT_EQ(addNewConnection(data[0], dispatch, &sequences[0], 3600), 0);
    ASSERT_EQ(addNewConnection(hangup[0], dispatch, &sequences[1], 3600), 0);
    ASSERT_EQ(addNewConnection(idle[0], dispatch, &sequences[2], 1), 0);
    // Each was added while its thread may already wait in poll: the pipe wakes it.
    ASSERT_EQ(::send(data[1], "x", 1, 0), 1);
    ::close(hangup[1]);
    ASSERT_TRUE(wait_events(3));
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Event &event : events) {
            SCOPED_TRACE(event.sequence);
            // Only readable data is reported with 0. The hang-up arrives with 1, just like the
            // time-out, so a callback cannot tell those two apart by the flag.
            EXPECT_EQ(event.timed_out, event.sequence == 1 ? 0 : 1);
        }
    }
    EXPECT_EQ(reAddConnection(99999, 10), -1) << "never added";
    EXPECT_EQ(removeConnection(99998), -1);
    // The data socket is back in the poll list after re-adding: it cannot be re-added twice.
    char byte;
    // The byte is taken out first. Left unread, it would make the socket readable at once and fire
    // an extra event after the re-adding.
    ASSERT_EQ(::recv(data[0], &byte, 1, 0), 1);
    // A dispatch takes the descriptor out of the poll list but keeps it registered, so the first
    // re-adding succeeds and the second is refused.
    ASSERT_EQ(reAddConnection(data[0], 3600), 0);
    EXPECT_EQ(reAddConnection(data[0], 3600), -1) << "still in the poll list";
    ASSERT_EQ(::send(data[1], "y", 1, 0), 1);
    ASSERT_TRUE(wait_events(4));
    // All three have been dispatched and are out of the poll list, yet still registered: each can
    // be removed once, and a second removal gives -1.
    EXPECT_EQ(removeConnection(data[0]), 0);
    EXPECT_EQ(removeConnection(hangup[0]), 0);
    EXPECT_EQ(removeConnection(idle[0]), 0);
    EXPECT_EQ(removeConnection(idle[0]), -1);
    for (int fd : {data[0], data[1], hangup[0], idle[0], idle[1]}) ::close(fd);
}

TEST_F(PollThreads, TimeOutsShrinkWithTheSessionCounters) {
    const struct {
        int in_use;
        int maximum;
        int shift;
    } cases[] = {{0, 0, 0}, {10, 100, 0}, {51, 100, 1}, {60, 100, 1}, {76, 100, 3}, {100, 100, 3}};
    for (const auto &c : cases) {
        zal_countSessions = c.in_use;
        zal_maxCountSessions = c.maximum;
        EXPECT_EQ(HTPoll_timeoutShift(), c.shift) << c.in_use << "/" << c.maximum;
    }
    // Near the maximum a 40-second time-out fires after 5 seconds (40 >> 3).
    zal_countSessions = 99;
    zal_maxCountSessions = 100;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    unsigned long sequence = 7;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(addNewConnection(pair[0], dispatch, &sequence, 40), 0);
    ASSERT_TRUE(wait_events(1, 60));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(events[0].timed_out, 1);
    // The bound is loose on purpose: a busy machine may fire later than 5 seconds, but anything
    // below 40 shows that the time-out was scaled.
    EXPECT_LT(waited, std::chrono::seconds(40)) << "before the unscaled time-out";
    // The counters are global, and left at 99 of 100 they would shorten the time-outs of later
    // tests. Zero for both gives a shift of 0 again.
    zal_countSessions = zal_maxCountSessions = 0;
    removeConnection(pair[0]);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
