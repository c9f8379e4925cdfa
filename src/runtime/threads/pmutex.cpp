#include "runtime/threads/pmutex.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "runtime/threads/deadline.h"

namespace {

// The longest single timed lock call. pthread_mutex_timedlock only knows the
// wall clock, so the wait is cut into slices and the monotonic deadline decides.
constexpr long long kLockSliceMilliseconds = 100;

}  // namespace

extern "C" {

pmutex_t pmutex_create(void) noexcept {
    auto* mutex = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (mutex == nullptr) return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    const int status = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    if (status != 0) {
        std::free(mutex);
        return nullptr;
    }
    return mutex;
}

int pmutex_destroy(pmutex_t mutex) noexcept {
    if (mutex == nullptr) return 0;
    const int status = pthread_mutex_destroy(mutex);
    if (status != 0) return status;  // still locked: keep it usable
    std::free(mutex);
    return 0;
}

int pmutex_request(pmutex_t mutex) noexcept {
    if (mutex == nullptr) return EINVAL;
    return pthread_mutex_lock(mutex);
}

int pmutex_requestNoBlock(pmutex_t mutex) noexcept {
    if (mutex == nullptr) return EINVAL;
    return pthread_mutex_trylock(mutex);
}

int pmutex_request_timeout(pmutex_t mutex, int milliseconds) noexcept {
    if (mutex == nullptr) return 1;
    if (pthread_mutex_trylock(mutex) == 0) return 0;
    if (milliseconds <= 0) return 1;
    const timespec deadline = rez::threads::MonotonicDeadline(milliseconds);
    for (;;) {
        const long long left = rez::threads::MillisecondsUntil(deadline);
        if (left == 0) return pthread_mutex_trylock(mutex) == 0 ? 0 : 1;
        const timespec slice_end = rez::threads::RealtimeDeadline(std::min(left, kLockSliceMilliseconds));
        const int status = pthread_mutex_timedlock(mutex, &slice_end);
        if (status == 0) return 0;
        if (status != ETIMEDOUT) return 1;
    }
}

int pmutex_release(pmutex_t mutex) noexcept {
    if (mutex == nullptr) return EINVAL;
    return pthread_mutex_unlock(mutex);
}

}  // extern "C"
