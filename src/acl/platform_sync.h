#pragma once
// The daemon's mutexes, events and sleeps come from the runtime library's
// pmutex_/pevent_/millisleep family; this header names them for the acl code.
#include "runtime/threads/pevent.h"
#include "runtime/threads/pmutex.h"
#include "runtime/threads/timing.h"

namespace acl {

using PMutex = pthread_mutex_t;  // PMutex* is the runtime's pmutex_t
using PEvent = pevent_record;    // PEvent* is the runtime's pevent_t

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
