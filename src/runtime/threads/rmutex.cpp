#include "runtime/threads/rmutex.h"

#include <cerrno>
#include <cstdlib>

#include "runtime/threads/deadline.h"
#include "runtime/threads/pmutex.h"

struct rmutex_record {
    pmutex_t guard;          // protects the fields below
    pmutex_t inner;          // held by the owner while it owns the mutex
    pevent_t release_event;  // set on every release
    pthread_t owner;         // meaningful only while count > 0
    unsigned count;          // nesting depth, 0 when free
};

namespace {

bool OwnedByCaller(const rmutex_record* mutex) {
    return mutex->count > 0 && pthread_equal(mutex->owner, pthread_self());
}

// Under the guard: takes the mutex when it is free or the caller owns it.
bool TryTake(rmutex_record* mutex) {
    if (mutex->count == 0) {
        mutex->owner = pthread_self();
        mutex->count = 1;
        // free whenever the count is 0, so this never waits; a try keeps the
        // guard-then-inner order from looking like a deadlock to lock checkers
        pmutex_requestNoBlock(mutex->inner);
        return true;
    }
    if (OwnedByCaller(mutex)) {
        mutex->count += 1;
        return true;
    }
    return false;
}

void DestroyParts(rmutex_record* mutex) {
    pevent_destroy(mutex->release_event);
    pmutex_destroy(mutex->inner);
    pmutex_destroy(mutex->guard);
    std::free(mutex);
}

}  // namespace

extern "C" {

rmutex_t rmutex_create(void) noexcept {
    auto* mutex = static_cast<rmutex_record*>(std::calloc(1, sizeof(rmutex_record)));
    if (mutex == nullptr) return nullptr;
    mutex->guard = pmutex_create();
    mutex->inner = pmutex_create();
    mutex->release_event = pevent_create();
    if (mutex->guard == nullptr || mutex->inner == nullptr || mutex->release_event == nullptr) {
        DestroyParts(mutex);
        return nullptr;
    }
    return mutex;
}

int rmutex_destroy(rmutex_t mutex) noexcept {
    if (mutex == nullptr) return 0;
    pmutex_request(mutex->guard);
    const bool held = mutex->count != 0;
    pmutex_release(mutex->guard);
    if (held) return EBUSY;
    DestroyParts(mutex);
    return 0;
}

int rmutex_request(rmutex_t mutex) noexcept { return rmutex_request_timeout(mutex, -1); }

int rmutex_request_timeout(rmutex_t mutex, int milliseconds) noexcept {
    if (mutex == nullptr) return 1;
    const bool limited = milliseconds >= 0;
    const timespec deadline = rez::threads::MonotonicDeadline(limited ? milliseconds : 0);
    for (;;) {
        pmutex_request(mutex->guard);
        const bool taken = TryTake(mutex);
        pmutex_release(mutex->guard);
        if (taken) return 0;
        // A release between the guard's release and this wait leaves the
        // event pending, so the wake-up is not lost.
        const int status = limited ? pevent_wait_timeout_ts(mutex->release_event, &deadline)
                                   : pevent_wait(mutex->release_event);
        if (status == ETIMEDOUT) {
            pmutex_request(mutex->guard);
            const bool taken_late = TryTake(mutex);
            pmutex_release(mutex->guard);
            return taken_late ? 0 : 1;
        }
    }
}

int rmutex_release(rmutex_t mutex) noexcept {
    if (mutex == nullptr) return EINVAL;
    int status = 0;
    pmutex_request(mutex->guard);
    if (OwnedByCaller(mutex)) {
        mutex->count -= 1;
        if (mutex->count == 0) {
            mutex->owner = pthread_t{};
            status = pmutex_release(mutex->inner);
        }
    }
    pevent_setall(mutex->release_event);
    pmutex_release(mutex->guard);
    return status;
}

}  // extern "C"
