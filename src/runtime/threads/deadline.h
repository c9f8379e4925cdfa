#pragma once
// Deadlines for the timed waits: all measured on the monotonic clock, so a
// change of the wall-clock time neither shortens nor stretches a wait.

#include <time.h>

namespace rez::threads {

// The monotonic time now.
timespec MonotonicNow() noexcept;
// The monotonic time that lies the given milliseconds (>= 0) from now.
timespec MonotonicDeadline(int milliseconds) noexcept;
// Milliseconds left until the monotonic deadline, 0 when it has passed.
long long MillisecondsUntil(const timespec& deadline) noexcept;
// The wall-clock time that lies the given milliseconds (>= 0) from now, for
// calls that only know CLOCK_REALTIME.
timespec RealtimeDeadline(long long milliseconds) noexcept;

}  // namespace rez::threads
