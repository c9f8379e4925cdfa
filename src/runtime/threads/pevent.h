#pragma once
// Auto-reset event: one thread sets it, others wait for it. A set that finds
// nobody waiting stays pending until one wait consumes it; pending sets do not
// add up.

#include <time.h>

extern "C" {

typedef struct pevent_record* pevent_t;

// A new event, neither pending nor waited for; null when out of memory.
pevent_t pevent_create(void) noexcept;
// Destroys and frees it; nothing for null. Nobody may still wait on it.
void pevent_destroy(pevent_t event) noexcept;
// Returns at once when pending (clearing it), else waits for a set; 0.
int pevent_wait(pevent_t event) noexcept;
// As pevent_wait, for at most the given milliseconds (negative: no limit, 0:
// only takes a pending set). 0 when set, ETIMEDOUT otherwise.
int pevent_wait_timeout(pevent_t event, int milliseconds) noexcept;
// As pevent_wait until an absolute deadline on CLOCK_MONOTONIC.
int pevent_wait_timeout_ts(pevent_t event, const struct timespec* deadline) noexcept;
// Wakes one waiter, or leaves the event pending when nobody waits.
void pevent_set(pevent_t event) noexcept;
// Wakes every waiter, or leaves the event pending when nobody waits.
void pevent_setall(pevent_t event) noexcept;
// Drops a pending set. Threads already waiting keep waiting.
void pevent_reset(pevent_t event) noexcept;

}  // extern "C"

namespace rez::threads {
// How many threads wait on the event right now; for tests that must know a
// waiter has arrived before they set.
int PeventWaiterCount(pevent_t event) noexcept;
}  // namespace rez::threads
