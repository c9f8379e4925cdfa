#pragma once
// Recursive mutex with time-out: the owner may take it again and must release
// it as often as it took it; a release by any other thread changes nothing.

#include <pthread.h>

#include "runtime/threads/pevent.h"

extern "C" {

typedef struct rmutex_record* rmutex_t;

// A new free recursive mutex, or null when any of its parts cannot be allocated.
rmutex_t rmutex_create(void) noexcept;
// Destroys and frees it when nobody holds it (0); a held one is left untouched
// and the busy error is returned. Nothing for null.
int rmutex_destroy(rmutex_t mutex) noexcept;
// rmutex_request_timeout with -1 (no limit).
int rmutex_request(rmutex_t mutex) noexcept;
// 0 when taken (or taken again by its owner), 1 when the milliseconds (-1: no
// limit) passed first. The time-out is one deadline on the monotonic clock.
int rmutex_request_timeout(rmutex_t mutex, int milliseconds) noexcept;
// Undoes one take by the owner; every release wakes the threads that wait.
int rmutex_release(rmutex_t mutex) noexcept;

}  // extern "C"
