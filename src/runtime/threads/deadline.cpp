/*
 * Turns millisecond timeouts into absolute times and back. Callers take a deadline once and ask
 * for the time left before each wait, so repeated waits don't add up to more than the timeout.
 */
#include "runtime/threads/deadline.h"

namespace rez::threads {
namespace {

constexpr long kNanosPerSecond = 1'000'000'000L;

timespec AddMilliseconds(timespec base, long long milliseconds) noexcept {
    base.tv_sec += static_cast<time_t>(milliseconds / 1000);
    base.tv_nsec += static_cast<long>(milliseconds % 1000) * 1'000'000L;
    // One carry is enough, as both parts are below a second: 0.5 s plus 1,750 ms gives 1 s and
    // 1,250,000,000 ns, hence 2.25 s.
    if (base.tv_nsec >= kNanosPerSecond) {
        base.tv_sec += 1;
        base.tv_nsec -= kNanosPerSecond;
    }
    return base;
}

}  // namespace

timespec MonotonicNow() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec MonotonicDeadline(int milliseconds) noexcept {
    return AddMilliseconds(MonotonicNow(), milliseconds < 0 ? 0 : milliseconds);
}

long long MillisecondsUntil(const timespec& deadline) noexcept {
    const timespec now = MonotonicNow();
    const long long nanos = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * kNanosPerSecond +
                            (deadline.tv_nsec - now.tv_nsec);
    // 1,500,000 ns left gives 2 ms, and a single nanosecond gives 1.
    if (nanos <= 0) return 0;
    // round up, so a wait never ends before its deadline
    return (nanos + 999'999) / 1'000'000;
}

timespec RealtimeDeadline(long long milliseconds) noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return AddMilliseconds(now, milliseconds < 0 ? 0 : milliseconds);
}

}  // namespace rez::threads
