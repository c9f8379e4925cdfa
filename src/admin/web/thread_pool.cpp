/*
 * Runs jobs on reusable threads whose records sit in one array, idle ones first and busy ones
 * behind, with idleCount as the border. Thread_Create moves the border down and wakes the record
 * it passed; the worker runs the job without the lock, then moves back over the border or ends
 * when enough are idle. A manager thread refills the idle part when it runs low. ThreadPool_Exit
 * only detaches and signals the threads, so a caller that needs them gone must call
 * ThreadPool_Quiesce afterwards.
 */
#include "admin/web/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "runtime/threads/managed_thread.h"
#include "runtime/threads/pevent.h"
#include "runtime/threads/timing.h"

namespace {

// Small stacks: a worker reads, serves and writes with heap buffers, so two
// thousand idle connections fit in a modest address space.
constexpr std::size_t kStackBytes = 256 * 1024;
// Marks a record that ThreadPool_Exit has taken out of the slots; its thread must leave the array
// alone.
constexpr unsigned kExitIndex = 0xFFFFFFFFu;

struct PoolThread {
    // The record's own position in pool.slots, so a finishing worker finds its slot without a
    // search.
    unsigned index = 0;
    int busy = 0;
    pevent_t wake = nullptr;
    ThreadPoolJob job = nullptr;
    void* argument = nullptr;
};

struct PoolState {
    int initialised = 0;
    // Taken twice for every connection (hand-out, return to idle): a plain
    // futex lock, no timed wait or broadcast on release.
    std::recursive_mutex* lock = nullptr;
    pevent_t managerEvent = nullptr;
    unsigned initialThreads = 50;
    unsigned minIdle = 10;
    unsigned maxIdle = 200;
    unsigned peakBusy = 0;
    unsigned busyPercent = 80;
    // Threads told to end by ThreadPool_Exit that have not done so yet; surplus workers that end
    // by themselves are not counted.
    unsigned exitingThreads = 0;
    unsigned idleCount = 0;
    std::vector<PoolThread*> slots;  // 0..idleCount-1 idle, then busy
};

PoolState pool;

class PoolLock {
public:
    PoolLock() { pool.lock->lock(); }
    ~PoolLock() { pool.lock->unlock(); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

// A slot may be null here, because a new thread's slot is swapped into place before it is filled.
void ThreadPool_SwapSlots(unsigned a, unsigned b) {
    std::swap(pool.slots[a], pool.slots[b]);
    if (pool.slots[a] != nullptr) pool.slots[a]->index = a;
    if (pool.slots[b] != nullptr) pool.slots[b]->index = b;
}

void ThreadPool_ThreadProc(void* argument);

int StartThread(managed_thread_function function, void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return -1;
    (void)pthread_attr_setstacksize(&attributes, kStackBytes);
    const int id = pthread_create_managed_with_attr(&attributes, function, argument);
    pthread_attr_destroy(&attributes);
    return id;
}

// Lock held. Adds one idle thread; false when the thread could not start.
bool ThreadPool_AllocateThread() {
    auto* record = new PoolThread();
    record->wake = pevent_create();
    if (record->wake == nullptr) {
        delete record;
        return false;
    }
    pool.slots.push_back(nullptr);
    const unsigned last = static_cast<unsigned>(pool.slots.size() - 1);
    // The first busy record makes room at the border. With 3 idle and 2 busy, last is 5: slot 3
    // moves to 5 and the new record takes 3.
    if (pool.idleCount < last) ThreadPool_SwapSlots(pool.idleCount, last);
    record->index = pool.idleCount;
    pool.slots[pool.idleCount] = record;
    ++pool.idleCount;
    if (StartThread(&ThreadPool_ThreadProc, record) != -1) return true;
    // undo: the record is idle and last among the idle ones
    --pool.idleCount;
    ThreadPool_SwapSlots(pool.idleCount, last);
    pool.slots.pop_back();
    pevent_destroy(record->wake);
    delete record;
    return false;
}

void EndRecord(PoolThread* record) {
    pevent_destroy(record->wake);
    delete record;
}

void ThreadPool_ThreadProc(void* argument) {
    auto* record = static_cast<PoolThread*>(argument);
    for (;;) {
        (void)pevent_wait(record->wake);
        if (record->job != nullptr) {
            record->job(record->argument);
            // Cleared so that a later wake-up from ThreadPool_Exit does not run the old job again.
            record->job = nullptr;
            record->busy = 0;
        }
        // Held to the end of this pass and released before the next wait.
        PoolLock guard;
        if (record->index == kExitIndex) {
            --pool.exitingThreads;
            EndRecord(record);
            return;
        }
        const unsigned threads = static_cast<unsigned>(pool.slots.size());
        if (pool.idleCount >= pool.maxIdle) {
            // Moving the record to the end lets pop_back remove it without disturbing the idle
            // part.
            if (record->index != threads - 1) ThreadPool_SwapSlots(record->index, threads - 1);
            pool.slots.pop_back();
            EndRecord(record);
            return;
        }
        // With 3 idle and this record at 4, it swaps with the busy one at 3, and the border then
        // moves to 4.
        if (record->index > pool.idleCount) ThreadPool_SwapSlots(record->index, pool.idleCount);
        ++pool.idleCount;
    }
}

void ThreadPool_ManagerProc(void* argument) {
    auto event = static_cast<pevent_t>(argument);
    for (;;) {
        (void)pevent_wait(event);
        PoolLock guard;
        // A changed event means that this manager's pool has ended, even if a new pool has already
        // started with its own event.
        if (pool.managerEvent != event) {
            pevent_destroy(event);
            --pool.exitingThreads;  // the manager is waited for like the workers
            return;
        }
        if (pool.idleCount < pool.minIdle) {
            // With the initial values the target is 20, so falling below 10 adds a batch instead
            // of one thread.
            const unsigned target = std::min(pool.maxIdle, 2 * pool.minIdle);
            while (pool.idleCount < target)
                if (!ThreadPool_AllocateThread()) break;
        }
    }
}

void StartPool() {
    if (pool.lock == nullptr) pool.lock = new std::recursive_mutex();  // lives as long as the process
    PoolLock guard;
    if (pool.initialised) return;
    pool.maxIdle = 200;
    pool.peakBusy = 0;
    while (pool.slots.size() < pool.initialThreads)
        if (!ThreadPool_AllocateThread()) break;
    pool.managerEvent = pevent_create();
    if (pool.managerEvent != nullptr && StartThread(&ThreadPool_ManagerProc, pool.managerEvent) == -1) {
        pevent_destroy(pool.managerEvent);
        pool.managerEvent = nullptr;
    }
    // Set even if some threads or the manager failed to start, since Thread_Create adds a thread
    // itself when none is idle.
    pool.initialised = 1;
}

}  // namespace

void ThreadPool_Init() { StartPool(); }

bool Thread_Create(ThreadPoolJob job, void* argument) {
    StartPool();
    PoolLock guard;
    if (!pool.initialised) return false;
    if (pool.idleCount == 0 && !ThreadPool_AllocateThread()) return false;
    // Taking the last idle record makes it busy without moving anything. Its job must be stored
    // before the wake-up below.
    PoolThread* record = pool.slots[--pool.idleCount];
    record->job = job;
    record->argument = argument;
    record->busy = 1;
    pevent_set(record->wake);
    const unsigned busy = static_cast<unsigned>(pool.slots.size()) - pool.idleCount;
    pool.peakBusy = std::max(pool.peakBusy, busy);
    // The limit only grows: a peak of 300 raises 200 to 240, while a peak of 250 leaves it at 200.
    pool.maxIdle = std::max(pool.maxIdle, pool.peakBusy * pool.busyPercent / 100);
    // the manager only tops up below minIdle: waking it for nothing would cost
    // every hand-out a second thread's wake-up
    if (pool.managerEvent != nullptr && pool.idleCount < pool.minIdle) pevent_set(pool.managerEvent);
    return true;
}

void ThreadPool_Exit() {
    if (pool.lock == nullptr) return;
    PoolLock guard;
    if (!pool.initialised) return;
    // Busy workers finish their job first and then see the mark. From here each thread frees its
    // own record.
    for (PoolThread* record : pool.slots) {
        ++pool.exitingThreads;
        record->index = kExitIndex;
        pevent_set(record->wake);
    }
    pool.slots.clear();
    pool.idleCount = 0;
    pevent_t manager = pool.managerEvent;
    pool.managerEvent = nullptr;
    if (manager != nullptr) {
        ++pool.exitingThreads;
        pevent_set(manager);
    }
    pool.initialised = 0;
}

void ThreadPool_Quiesce() {
    if (pool.lock == nullptr) return;
    for (;;) {
        {
            // The lock must be free during the sleep, because ending threads need it to lower the
            // count.
            PoolLock guard;
            if (pool.exitingThreads == 0) return;
        }
        (void)millisleep(50);
    }
}

ThreadPoolCounts ThreadPool_Counts() {
    if (pool.lock == nullptr) return {};
    PoolLock guard;
    return {static_cast<unsigned>(pool.slots.size()), pool.idleCount, pool.maxIdle, pool.peakBusy};
}
