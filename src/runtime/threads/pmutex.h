#pragma once
// Plain (non-recursive) mutex of the adaptive kind, handled through a pointer.

#include <pthread.h>

extern "C" {

typedef pthread_mutex_t* pmutex_t;

// A new unlocked mutex, or null when out of memory.
pmutex_t pmutex_create(void) noexcept;
// Destroys and frees it: 0, also for null. A mutex that is still locked is left
// allocated and usable, and the busy error is returned.
int pmutex_destroy(pmutex_t mutex) noexcept;
// Locks, waiting as long as needed; the lock call's result.
int pmutex_request(pmutex_t mutex) noexcept;
// 0 when taken at once, the busy error otherwise.
int pmutex_requestNoBlock(pmutex_t mutex) noexcept;
// 0 when taken within the given milliseconds, 1 on time-out. With 0 (or less)
// the mutex is tried once; the time is measured on the monotonic clock.
int pmutex_request_timeout(pmutex_t mutex, int milliseconds) noexcept;
// Unlocks; the unlock call's result.
int pmutex_release(pmutex_t mutex) noexcept;

}  // extern "C"
