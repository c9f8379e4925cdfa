#include "runtime/threads/pevent.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/threads/deadline.h"

// Waiters are counted, and every set is held as a wake-up token until a
// waiter takes it, so no set is lost (two waiters, two sets: both wake) and a
// thread only leaves its wait for a set, never for a spurious wake-up.
struct pevent_record {
    int pending;           // a set that found no waiter
    int waiters;           // threads inside a wait
    int wakeups;           // sets granted to current waiters, not yet taken
    unsigned generation;   // advanced by pevent_setall: everyone waiting then leaves
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

namespace {

enum class Limit { None, Until };

struct MutexGuard {
    explicit MutexGuard(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
    ~MutexGuard() { pthread_mutex_unlock(&mutex); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    pthread_mutex_t& mutex;
};

// A waiter that leaves without its token (woken by setall, or timed out just
// as a set came in) turns surplus tokens back into a pending set.
void LeaveWait(pevent_record* event) {
    event->waiters -= 1;
    if (event->wakeups > event->waiters) {
        event->wakeups = event->waiters;
        event->pending = 1;
    }
}

int Wait(pevent_record* event, Limit limit, const timespec* deadline) {
    if (event == nullptr) return EINVAL;
    MutexGuard guard(event->mutex);
    if (event->pending) {
        event->pending = 0;
        return 0;
    }
    if (limit == Limit::Until && rez::threads::MillisecondsUntil(*deadline) == 0) return ETIMEDOUT;
    const unsigned generation = event->generation;
    event->waiters += 1;
    for (;;) {
        if (event->wakeups > 0) {
            event->wakeups -= 1;
            LeaveWait(event);
            return 0;
        }
        if (event->generation != generation) {
            LeaveWait(event);
            return 0;
        }
        const int status = limit == Limit::None
                               ? pthread_cond_wait(&event->condition, &event->mutex)
                               : pthread_cond_timedwait(&event->condition, &event->mutex, deadline);
        if (status == ETIMEDOUT && event->wakeups == 0 && event->generation == generation) {
            LeaveWait(event);
            return ETIMEDOUT;
        }
    }
}

}  // namespace

extern "C" {

pevent_t pevent_create(void) noexcept {
    auto* event = static_cast<pevent_record*>(std::calloc(1, sizeof(pevent_record)));
    if (event == nullptr) return nullptr;
    pthread_mutexattr_t mutex_attributes;
    pthread_mutexattr_init(&mutex_attributes);
    pthread_mutexattr_settype(&mutex_attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    const int mutex_status = pthread_mutex_init(&event->mutex, &mutex_attributes);
    pthread_mutexattr_destroy(&mutex_attributes);
    if (mutex_status != 0) {
        std::free(event);
        return nullptr;
    }
    pthread_condattr_t condition_attributes;
    pthread_condattr_init(&condition_attributes);
    pthread_condattr_setclock(&condition_attributes, CLOCK_MONOTONIC);
    const int condition_status = pthread_cond_init(&event->condition, &condition_attributes);
    pthread_condattr_destroy(&condition_attributes);
    if (condition_status != 0) {
        pthread_mutex_destroy(&event->mutex);
        std::free(event);
        return nullptr;
    }
    return event;
}

void pevent_destroy(pevent_t event) noexcept {
    if (event == nullptr) return;
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
    std::free(event);
}

int pevent_wait(pevent_t event) noexcept { return Wait(event, Limit::None, nullptr); }

int pevent_wait_timeout(pevent_t event, int milliseconds) noexcept {
    if (milliseconds < 0) return Wait(event, Limit::None, nullptr);
    const timespec deadline = rez::threads::MonotonicDeadline(milliseconds);
    return Wait(event, Limit::Until, &deadline);
}

int pevent_wait_timeout_ts(pevent_t event, const struct timespec* deadline) noexcept {
    if (deadline == nullptr) return EINVAL;
    return Wait(event, Limit::Until, deadline);
}

void pevent_set(pevent_t event) noexcept {
    if (event == nullptr) return;
    MutexGuard guard(event->mutex);
    if (event->waiters > event->wakeups) {
        event->wakeups += 1;
        pthread_cond_signal(&event->condition);
        return;
    }
    event->pending = 1;
}

void pevent_setall(pevent_t event) noexcept {
    if (event == nullptr) return;
    MutexGuard guard(event->mutex);
    if (event->waiters > event->wakeups) {
        event->generation += 1;
        event->wakeups = 0;
        pthread_cond_broadcast(&event->condition);
        return;
    }
    event->pending = 1;
}

void pevent_reset(pevent_t event) noexcept {
    if (event == nullptr) return;
    MutexGuard guard(event->mutex);
    event->pending = 0;
}

}  // extern "C"

namespace rez::threads {

int PeventWaiterCount(pevent_t event) noexcept {
    if (event == nullptr) return 0;
    MutexGuard guard(event->mutex);
    return event->waiters;
}

}  // namespace rez::threads
