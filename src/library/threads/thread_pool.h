#pragma once
/* The worker thread pool ("hot threads") of the embedding server: work items
 * (a function and a 28-byte description) handed to idle threads or queued per
 * pool block; block 1 serves remote-cache-access work, recognised by its
 * port. Beside it the application table, which limits an application to a
 * share of the pool, and the switch of a thread to the service user. */

#include <pthread.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_POOL_BLOCKS 5
#define HT_RUN_QUEUE_NODES_PER_THREAD 50
#define HT_APPLICATIONS 256
#define HT_APPLICATION_NAME_SIZE 128

/* The work description: word 0 points to a record whose first word is the
 * sequence number shown in traces; word 6 is the connection's port. */
typedef struct HTWorkDescription {
    void *words[7];
} HTWorkDescription;

#define HT_WORK_PORT(description) ((int)(long)(description)->words[6])
#define HT_WORK_SEQUENCE(description) \
    ((description)->words[0] != NULL ? *(unsigned long *)(description)->words[0] : 0UL)

typedef void (*HTWorkFunction)(HTWorkDescription *description, HTThdGlobals *record);

#define HT_RUN_WAIT 1     /* any other mode: wait for a thread */
#define HT_RUN_NONE 2     /* no idle thread: give none */
#define HT_RUN_QUEUE 3    /* queue, none when the queue is full */
#define HT_RUN_TRYQUEUE 4 /* queue when a node is free, else wait */

typedef struct HTrunQueueNode {
    HTWorkFunction function;
    HTWorkDescription description;
    struct HTrunQueueNode *next;
} HTrunQueueNode;

typedef struct HTrunQueue {
    HTrunQueueNode *free_nodes;
    HTrunQueueNode *head;
    HTrunQueueNode *tail;
    HTrunQueueNode *block;
    int count;
} HTrunQueue;

int setPoolBlock(int block, int value, int size);
int getPoolBlockSize(int block);
int HTgetThreadPoolBlockID(int thread);
int getPoolBlockID(const HTWorkDescription *description);
int InitializeThreads(int count);
pthread_t RunOnThread(HTWorkFunction function, const HTWorkDescription *description, int mode);
pthread_t scm_RunOnThread(HTWorkFunction function, const HTWorkDescription *description, int mode);
int KillThreadPool(int wait, int enable_again);
/* Threads that could not take the service user and group and stopped. */
int HTThreadPool_failedThreads(void);
/* Threads running now (started and not stopped). */
int HTThreadPool_runningThreads(void);

HTrunQueue *HTrunQueue_create(int count);
int HTrunQueue_enque(HTrunQueue *queue, HTWorkFunction function, const HTWorkDescription *description);
HTrunQueueNode *HTrunQueue_deque(HTrunQueue *queue);
void HTrunQueue_destroy(HTrunQueue *queue);
int initResponseQ(int count);

/* Switches the calling thread's effective group and user to those names
 * (empty or null: unchanged); 0, or -1 with the reason in the error log. */
int LinuxThreadSetUidGid(const char *user, const char *group);

typedef struct HTApplication {
    char name[HT_APPLICATION_NAME_SIZE];
    int share_limit; /* percent */
    int threads;
    int settings[3];
    char *text;
    pthread_mutex_t mutex;
} HTApplication;

extern int threadNumber;
extern int totalBounded;
extern int globalRatio;

void HTApplication_Init(void);
HTApplication *HTApplication_Add(const char *name, int share_limit, int a, int b, int c, const char *text);
void HTApplication_DeleteByName(const char *name);
void HTApplication_DeleteByHandle(HTApplication *application);
int HTApplication_Enter(HTApplication *application, HTThdGlobals *record);
void HTApplication_Leave(HTApplication *application, HTThdGlobals *record);
void HTApplication_SetThreadNumber(int count);
int HTApplication_GetRatio(void);

HT_END_DECLS
