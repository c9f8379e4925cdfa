// The watch that ends overdue waits: it shuts down what is overdue, in deadline
// order, and never touches a descriptor that was disarmed.
#include "admin/daemon/net/io_deadlines.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;

struct SocketPair {
    int near = -1, far = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) near = fds[0], far = fds[1];
    }
    ~SocketPair() {
        ::close(near);
        ::close(far);
    }
    // The far end reads end of file once near is shut down.
    bool ShutDown(milliseconds limit) const {
        pollfd entry{far, POLLIN, 0};
        char byte = 0;
        return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 && ::recv(far, &byte, 1, MSG_DONTWAIT) == 0;
    }
    bool StillCarries() const {
        char byte = 'x';
        return ::send(near, &byte, 1, MSG_NOSIGNAL) == 1 && ::recv(far, &byte, 1, MSG_DONTWAIT) == 1;
    }
};

TEST(DrunamdIoDeadlines, OverdueWaitsAreShutDownInOrderAndDisarmedOnesNever) {
    IoDeadlines watch;
    SocketPair disarmed_first, kept, overdue;
    ASSERT_GE(overdue.near, 0);
    const auto now = IoDeadlines::Clock::now();
    // Disarmed in the order armed: the first is the one the watch may be sleeping on.
    const std::uint64_t earliest = watch.Arm(disarmed_first.near, now + milliseconds(30));
    ASSERT_NE(earliest, 0u);
    const std::uint64_t later = watch.Arm(kept.near, now + milliseconds(60));
    ASSERT_NE(watch.Arm(overdue.near, now + milliseconds(90)), 0u);
    watch.Disarm(earliest);
    watch.Disarm(later);
    EXPECT_TRUE(overdue.ShutDown(milliseconds(10000)));
    // Both disarmed deadlines were due before the one that fired.
    EXPECT_TRUE(disarmed_first.StillCarries());
    EXPECT_TRUE(kept.StillCarries());
    watch.Disarm(later);  // twice, or after firing: nothing
}

}  // namespace
