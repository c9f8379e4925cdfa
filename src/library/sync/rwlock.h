#pragma once
/* Reader/writer locks and thread-safe integers.
 *
 * A writer holds the lock by keeping its internal mutex locked from
 * rwlockObtainWrite to rwlockRelease (so it must release on the same thread);
 * a reader holds it by being counted. A waiting writer makes arriving readers
 * wait, so a stream of readers cannot hold a writer off. A thread must not
 * read-lock a lock it holds for writing, nor write-lock it twice. */

#include <pthread.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_RWLOCK_WRITER_WAITING 0x1
#define HT_RWLOCK_READERS_WAITING 0x2
#define HT_RWLOCK_READER_UNIT 4 /* the reader count is kept in bits 2 and up */

typedef struct RWLock {
    pthread_mutex_t *mutex;
    pthread_cond_t *condition;
    int state;
} RWLock;

/* A new free lock; null when memory is short. */
RWLock *rwlock_create(void);
/* Destroys the mutex and the condition; the memory stays allocated, so a
 * caller that still holds the pointer does not touch freed memory. */
void rwlock_remove(RWLock *lock);
void rwlockObtainRead(RWLock *lock);
void rwlockObtainWrite(RWLock *lock);
void rwlockRelease(RWLock *lock);
void rwlockDowngrade(RWLock *lock);
int rwlockObtainReadNoBlock(RWLock *lock);
int rwlockObtainWriteNoBlock(RWLock *lock);
int rwlockHeldRead(RWLock *lock);
int rwlockHeldWrite(RWLock *lock);

typedef struct HTSafeInt {
    int value;
} HTSafeInt;

HTSafeInt *HTSafeInt_new(void);
void HTSafeInt_delete(HTSafeInt *counter);
void HTSafeInt_set(HTSafeInt *counter, int value);
int HTSafeInt_extract(HTSafeInt *counter);
int HTSafeInt_add(HTSafeInt *counter, int amount);
int HTSafeInt_subtract(HTSafeInt *counter, int amount);
int HTSafeInt_inc(HTSafeInt *counter);
int HTSafeInt_dec(HTSafeInt *counter);

HT_END_DECLS
