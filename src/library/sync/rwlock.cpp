// The reader/writer lock. The state word holds the reader count times 4 and
// the two waiting bits; it changes only under the internal mutex. Readers
// read it without the mutex only to tell a writer's release from theirs.
//
// A reader that arrives while a writer waits always waits, also in the moment
// between the last reader's release and the writer's wake-up, when no reader
// is counted any more: otherwise it could slip in ahead of the writer.

#include "library/sync/rwlock.h"

#include "library/core/ht_alloc.h"

namespace {

// The division drops the two waiting bits: a state of 9 means 9 / 4 = 2 readers, with 9 & 3 = 1 as
// the bits. The access is atomic because some callers read the word without the mutex.
int readers(const RWLock *lock) { return __atomic_load_n(&lock->state, __ATOMIC_RELAXED) / HT_RWLOCK_READER_UNIT; }
int bits(const RWLock *lock) { return __atomic_load_n(&lock->state, __ATOMIC_RELAXED) & 3; }
// The amount must be a multiple of the reader unit, or it would disturb the waiting bits.
void add_state(RWLock *lock, int amount) { __atomic_fetch_add(&lock->state, amount, __ATOMIC_RELAXED); }
void set_bit(RWLock *lock, int bit) { __atomic_fetch_or(&lock->state, bit, __ATOMIC_RELAXED); }
void clear_bit(RWLock *lock, int bit) { __atomic_fetch_and(&lock->state, ~bit, __ATOMIC_RELAXED); }

bool writer_waiting(const RWLock *lock) { return (bits(lock) & HT_RWLOCK_WRITER_WAITING) != 0; }
bool readers_waiting(const RWLock *lock) { return (bits(lock) & HT_RWLOCK_READERS_WAITING) != 0; }

}  // namespace

extern "C" {

// Returns null if any of the three allocations fails, after giving back the others. The zeroed
// record means no readers and no waiting bits.
RWLock *rwlock_create(void) {
    auto *lock = static_cast<RWLock *>(HTAlloc_calloc(1, sizeof(RWLock)));
    auto *mutex = static_cast<pthread_mutex_t *>(HTAlloc_malloc(sizeof(pthread_mutex_t)));
    auto *condition = static_cast<pthread_cond_t *>(HTAlloc_malloc(sizeof(pthread_cond_t)));
    if (lock == nullptr || mutex == nullptr || condition == nullptr) {
        HTAlloc_free(lock);
        HTAlloc_free(mutex);
        HTAlloc_free(condition);
        return nullptr;
    }
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // This mutex type is not recursive: a thread that holds the write lock and asks for the lock
    // again with a blocking call waits for itself.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    pthread_cond_init(condition, nullptr);
    lock->mutex = mutex;
    lock->condition = condition;
    return lock;
}

// No thread may hold the lock or wait on it at this point, as destroying a mutex or condition in
// use is undefined.
void rwlock_remove(RWLock *lock) {
    if (lock == nullptr) return;
    pthread_mutex_destroy(lock->mutex);
    pthread_cond_destroy(lock->condition);
}

void rwlockObtainRead(RWLock *lock) {
    pthread_mutex_lock(lock->mutex);
    while (writer_waiting(lock)) {
        set_bit(lock, HT_RWLOCK_READERS_WAITING);
        pthread_cond_wait(lock->condition, lock->mutex);
        // Each woken reader clears the shared bit, and one that has to wait again sets it again.
        // The loop is also needed because the broadcast wakes readers and writers alike.
        clear_bit(lock, HT_RWLOCK_READERS_WAITING);
    }
    add_state(lock, HT_RWLOCK_READER_UNIT);
    pthread_mutex_unlock(lock->mutex);
}

// Returns with the internal mutex still locked, and that is the write lock. Until release or
// downgrade nobody else can change the reader count. The same thread must therefore release it.
void rwlockObtainWrite(RWLock *lock) {
    pthread_mutex_lock(lock->mutex);
    while (readers(lock) > 0) {
        set_bit(lock, HT_RWLOCK_WRITER_WAITING);
        // The wait gives up the mutex, so the readers can get in to release.
        pthread_cond_wait(lock->condition, lock->mutex);
        clear_bit(lock, HT_RWLOCK_WRITER_WAITING);
    }
}

// Serves both kinds of holder. A caller with a read lock is itself counted, so a count of zero can
// only mean the writer.
void rwlockRelease(RWLock *lock) {
    if (readers(lock) == 0) {
        // The writer's release: it holds the mutex.
        const bool wake = bits(lock) == HT_RWLOCK_READERS_WAITING;
        pthread_mutex_unlock(lock->mutex);
        if (wake) pthread_cond_broadcast(lock->condition);
        return;
    }
    pthread_mutex_lock(lock->mutex);
    add_state(lock, -HT_RWLOCK_READER_UNIT);
    const int left = readers(lock);
    // With two readers and a waiting writer, the first release leaves 1 and wakes nobody, as the
    // writer still could not run. The second leaves 0 and wakes all waiters; readers among them
    // wait again while the writer's bit is set.
    const bool wake = (left > 0 && !writer_waiting(lock) && readers_waiting(lock)) ||
                      (left == 0 && (writer_waiting(lock) || readers_waiting(lock)));
    pthread_mutex_unlock(lock->mutex);
    if (wake) pthread_cond_broadcast(lock->condition);
}

void rwlockDowngrade(RWLock *lock) {
    // The caller is counted as a reader before the mutex is released, so no other writer can get
    // in between. Its later rwlockRelease then takes the reader path.
    add_state(lock, HT_RWLOCK_READER_UNIT);
    const bool wake = readers_waiting(lock) && !writer_waiting(lock);
    pthread_mutex_unlock(lock->mutex);
    if (wake) pthread_cond_broadcast(lock->condition);
}

// Returns 0 also when another thread merely holds the mutex for a moment, so a failure does not
// prove that a writer is active. A waiting writer is respected here too.
int rwlockObtainReadNoBlock(RWLock *lock) {
    if (pthread_mutex_trylock(lock->mutex) != 0) return 0;
    if (writer_waiting(lock)) {
        pthread_mutex_unlock(lock->mutex);
        return 0;
    }
    add_state(lock, HT_RWLOCK_READER_UNIT);
    pthread_mutex_unlock(lock->mutex);
    return 1;
}

int rwlockObtainWriteNoBlock(RWLock *lock) {
    if (pthread_mutex_trylock(lock->mutex) != 0) return 0;
    if (readers(lock) > 0) {
        pthread_mutex_unlock(lock->mutex);
        return 0;
    }
    // Success keeps the mutex locked, just as in rwlockObtainWrite, and needs the same release.
    return 1;
}

// Tells whether any thread reads, not whether the caller does.
int rwlockHeldRead(RWLock *lock) { return readers(lock) > 0; }

int rwlockHeldWrite(RWLock *lock) {
    if (readers(lock) > 0) return 0;
    // If trylock succeeds, nobody held the mutex, and it must be given back at once. A failure
    // counts as held, whichever thread has it.
    if (pthread_mutex_trylock(lock->mutex) == 0) {
        pthread_mutex_unlock(lock->mutex);
        return 0;
    }
    return 1;
}

HTSafeInt *HTSafeInt_new(void) { return static_cast<HTSafeInt *>(HTAlloc_calloc(1, sizeof(HTSafeInt))); }
void HTSafeInt_delete(HTSafeInt *counter) { HTAlloc_free(counter); }
// The relaxed order makes the value itself atomic but does not order other memory around it, so it
// cannot be used to publish data to another thread.
void HTSafeInt_set(HTSafeInt *counter, int value) { __atomic_store_n(&counter->value, value, __ATOMIC_RELAXED); }
int HTSafeInt_extract(HTSafeInt *counter) { return __atomic_load_n(&counter->value, __ATOMIC_RELAXED); }

int HTSafeInt_add(HTSafeInt *counter, int amount) {
    __atomic_fetch_add(&counter->value, amount, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&counter->value, __ATOMIC_RELAXED);
}

int HTSafeInt_subtract(HTSafeInt *counter, int amount) {
    __atomic_fetch_sub(&counter->value, amount, __ATOMIC_SEQ_CST);
    return __atomic_load_n(&counter->value, __ATOMIC_RELAXED);
}

int HTSafeInt_inc(HTSafeInt *counter) { return HTSafeInt_add(counter, 1); }
int HTSafeInt_dec(HTSafeInt *counter) { return HTSafeInt_subtract(counter, 1); }

}  // extern "C"
