#pragma once
/* Process-wide state of the library: the thread key of the per-thread record,
 * thread and connection counters, the performance counters, the accessors of
 * the global atoms, the two thread starters and the heap-debugging hooks. */

#include <pthread.h>
#include <stdlib.h>
#include <time.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

/* The thread key of the per-thread record; lib_gettp gives the calling
 * thread's record (null before start-up or on a thread without one). */
pthread_key_t GetHTThreadKey(void);
pthread_key_t *GetAddrHTThreadKey(void);
void SetHTThreadKey(pthread_key_t key);
HTThdGlobals *lib_gettp(void);

/* Creates the thread key and the quality-of-service key (start-up step 3). */
int HTThreadKeys_create(void);
extern pthread_key_t tqos_key_value; /* PTHREAD_KEYS_MAX before start-up */

void Counters_init(void);

int GetnThreads(void);
void SetnThreads(int value);
void IncnThreads(void);
void DecnThreads(void);
int GetnThreadsActive(void);
void SetnThreadsActive(int value);
void IncnThreadsActive(void);
void DecnThreadsActive(void);
int GetnPersistThreadsActive(void);
void IncnPersistThreadsActive(void);
void DecnPersistThreadsActive(void);
int GetnThreadsStarted(void);
void SetnThreadsStarted(int value);

int GetLibSNMPOutboundAssociations(void);
void IncLibSNMPOutboundAssociations(void);
void DecLibSNMPOutboundAssociations(void);
time_t GetLibSNMPLastOutboundActivity(void);

#define HT_PERFORMANCE_COUNTERS 23
#define HT_COUNTER_BYTES_WRITTEN 0
#define HT_COUNTER_BYTES_READ 19
extern long GlobalCounterMemory[HT_PERFORMANCE_COUNTERS];
extern long *GlobalPerformanceCounters;

HTAtom *GetWWW_HTML(void);
void SetWWW_HTML(HTAtom *atom);
HTAtom *GetWWW_SSI(void);
void SetWWW_SSI(HTAtom *atom);
HTAtom *GetWWW_PDF(void);
void SetWWW_PDF(HTAtom *atom);
HTAtom *GetWWW_PLAINTEXT(void);
void SetWWW_PLAINTEXT(HTAtom *atom);
HTAtom *GetHTWSRCConvert_name(void);
void SetHTWSRCConvert_name(HTAtom *atom);
HTAtom *GetHTHACKWrapper_name(void);
void SetHTHACKWrapper_name(HTAtom *atom);
HTAtom *GetHTMIMEWrapper_name(void);
void SetHTMIMEWrapper_name(HTAtom *atom);

typedef void *(*HTThreadFunction)(void *argument);
pthread_t OsThreadMyself(void);
/* The new thread's id, or 0 when it could not be started. */
pthread_t StartThread(HTThreadFunction function, void *argument);
/* The same with a 256 KiB stack. */
pthread_t lmc_StartThread(HTThreadFunction function, void *argument);
#define HT_LMC_STACK_SIZE 262144

void HeapDebug_init(void);
void HeapDebug_check(void);
void HeapDebug_dump(void);
void HeapDebug_thread(void);
void *heapchk_malloc(size_t size);
void *heapchk_calloc(size_t count, size_t size);
void *heapchk_realloc(void *block, size_t size);
void heapchk_free(void *block);
char *heapchk_strdup(const char *text);

HT_END_DECLS
