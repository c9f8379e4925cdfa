/*
 * Wraps nanosleep, pthread mutexes and condition variables in a small set of calls. An event is a
 * flag guarded by its own mutex: pevent_set raises it, and a wait that finds it up lowers it
 * again, so one set releases one wait. pevent_wait is the timed wait without a limit.
 */
#include "acl/platform_sync.h"

#include <cerrno>
#include <ctime>
#include <new>

namespace acl {

// 1500 becomes 1 s and 500000000 ns. A signal can end the sleep early, which returns -1.
int millisleep(long milliseconds) {
    timespec request{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    return nanosleep(&request, nullptr);
}

PMutex* pmutex_create() {
    auto* mutex = new (std::nothrow) PMutex;
    if (mutex == nullptr) return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // This type may spin briefly before blocking and is not recursive: a thread that requests a
    // mutex it already holds blocks forever.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return mutex;
}

void pmutex_destroy(PMutex* mutex) {
    if (mutex == nullptr) return;
    if (pthread_mutex_destroy(&mutex->mutex) != 0) return;  // still locked: leave it alone
    delete mutex;
}

int pmutex_request(PMutex* mutex) { return pthread_mutex_lock(&mutex->mutex); }
int pmutex_release(PMutex* mutex) { return pthread_mutex_unlock(&mutex->mutex); }

PEvent* pevent_create() {
    auto* event = new (std::nothrow) PEvent;
    if (event == nullptr) return nullptr;
    event->signalled = 0;
    event->waiter = 0;
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_cond_init(&event->condition, nullptr);
    return event;
}

// No thread may still be waiting on the event.
void pevent_destroy(PEvent* event) {
    if (event == nullptr) return;
    pthread_cond_destroy(&event->condition);
    pthread_mutex_destroy(&event->mutex);
    delete event;
}

int pevent_wait(PEvent* event) { return pevent_wait_timeout(event, -1); }

int pevent_set(PEvent* event) {
    pthread_mutex_lock(&event->mutex);
    if (event->waiter) {
        event->waiter = 0;
        event->signalled = 1;  // the woken waiter consumes it
        pthread_cond_signal(&event->condition);
    } else {
        // With no waiter the flag stays up for the next wait; further sets before that do not add
        // up.
        event->signalled = 1;
    }
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int pevent_reset(PEvent* event) {
    pthread_mutex_lock(&event->mutex);
    event->signalled = 0;
    event->waiter = 0;
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int pevent_wait_timeout(PEvent* event, long milliseconds) {
    pthread_mutex_lock(&event->mutex);
    timespec deadline{};
    if (milliseconds >= 0) {
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += milliseconds / 1000;  // below one second is dropped on purpose
    }
    int result = 0;
    // A condition variable can wake without cause, so the flag decides, not the wake-up.
    while (!event->signalled) {
        event->waiter = 1;
        result = milliseconds < 0 ? pthread_cond_wait(&event->condition, &event->mutex)
                                  : pthread_cond_timedwait(&event->condition, &event->mutex, &deadline);
        if (result == ETIMEDOUT) break;
    }
    // A set that came in just as the time ran out still counts, so success replaces ETIMEDOUT.
    if (event->signalled) {
        event->signalled = 0;
        result = 0;
    }
    event->waiter = 0;
    pthread_mutex_unlock(&event->mutex);
    return result;
}

}  // namespace acl
