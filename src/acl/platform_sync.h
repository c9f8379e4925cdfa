#pragma once
// The daemon's mutexes, events and sleeps. These stand in for the runtime
// library's pmutex_/pevent_/millisleep family until that library is linked here;
// switching is a matter of including the runtime's header instead.
#include <pthread.h>

namespace acl {

struct PMutex {
    pthread_mutex_t mutex;
};

struct PEvent {
    int signalled;
    int waiter;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
};

int millisleep(long milliseconds);

PMutex* pmutex_create();
void pmutex_destroy(PMutex* mutex);
int pmutex_request(PMutex* mutex);
int pmutex_release(PMutex* mutex);

PEvent* pevent_create();
void pevent_destroy(PEvent* event);
int pevent_wait(PEvent* event);
int pevent_set(PEvent* event);
int pevent_reset(PEvent* event);
int pevent_wait_timeout(PEvent* event, long milliseconds);

// Holds a PMutex for one scope.
class PMutexLock {
public:
    explicit PMutexLock(PMutex* mutex) : mutex_(mutex) { pmutex_request(mutex_); }
    ~PMutexLock() { pmutex_release(mutex_); }
    PMutexLock(const PMutexLock&) = delete;
    PMutexLock& operator=(const PMutexLock&) = delete;

private:
    PMutex* mutex_;
};

}  // namespace acl
