#pragma once
/* Per-thread memory pools and byte chunks.
 *
 * Memory a request needs comes from its thread's pool: carved from large
 * blocks without headers, never freed one by one, and all given back when the
 * REQUEST context ends. Nothing from a pool may be passed to free(). A chunk is
 * a growable byte buffer, either on the heap (owned by its creator) or in the
 * pool (released with it). */

#include <stdarg.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

/* Block sizes: a worker thread's first block, any other thread's first block,
 * and the least size of every further block. */
#define HT_POOL_WORKER_BLOCK 16160
#define HT_POOL_OTHER_BLOCK 2000
#define HT_POOL_BLOCK 16160
/* Requests are rounded to the next multiple of the machine word strictly above
 * them, which keeps every pool address aligned for pointers. */
#define HT_POOL_UNIT sizeof(void *)

typedef struct HTMemPool {
    char *start;
    char *next_free;
    size_t size;
    size_t left;
    struct HTMemPool *next;
} HTMemPool;

extern int HTMemPool_slotNumber;

HTMemPool *HTMemPool_new(size_t size);
void *HTMemPoolAlloc(size_t size, HTThdGlobals *record);
void *HTMemPool_calloc(size_t count, size_t size, HTThdGlobals *record);
char *HTMemPoolStrdup(const char *text, HTThdGlobals *record);
char *HTMemPoolStrdup_len(const char *source, size_t length, HTThdGlobals *record);
/* The first length bytes of source and a NUL (source need not end there). */
char *HTMemPool_copy(const char *source, size_t length, HTThdGlobals *record);
char *HTMemPool_cat(const char *first, const char *second, HTThdGlobals *record);
/* Joins the texts up to a null argument. */
char *HTMemPool_vcat(HTThdGlobals *record, ...);

void *HTMemPoolAlloc_debug(size_t size, const char *file, int line, HTThdGlobals *record);
void *HTMemPool_callocDebug(size_t count, size_t size, const char *file, int line, HTThdGlobals *record);
char *HTMemPoolStrdup_debug(const char *text, const char *file, int line, HTThdGlobals *record);
char *HTMemPoolStrdup_lenDebug(const char *source, size_t length, const char *file, int line,
                               HTThdGlobals *record);
char *HTMemPool_catDebug(const char *first, const char *second, const char *file, int line,
                         HTThdGlobals *record);
char *HTMemPool_vcatDebug(const char *file, int line, HTThdGlobals *record, ...);

int HTMemPool_register(void);
HTThdGlobals *HTMemPool_threadCreate(int slot, int type, HTThdGlobals *record);
void HTMemPool_threadDestroy(int slot, int type, HTThdGlobals *record);
void HTMemPool_threadUninit(int slot, int type, int context, HTThdGlobals *record);
void HTMemPool_check(void);
/* The first block of the record's pool, or null. */
HTMemPool *HTMemPool_of(HTThdGlobals *record);

typedef struct HTChunk {
    size_t size;      /* used bytes */
    size_t growby;    /* growth step */
    size_t allocated; /* allocated bytes */
    char *data;
    int heap;         /* 1: record and data are heap memory; 0: both in a pool */
} HTChunk;

HTChunk *HTChunkCreate(size_t growby);
HTChunk *HTChunk_newPooled(size_t growby, HTThdGlobals *record);
void HTChunkPutc(HTChunk *chunk, char character, HTThdGlobals *record);
void HTChunkPuts(HTChunk *chunk, const char *text, HTThdGlobals *record);
void HTChunk_putb(HTChunk *chunk, const char *bytes, size_t length, HTThdGlobals *record);
void HTChunkEnsure(HTChunk *chunk, size_t size, HTThdGlobals *record);
void HTChunkTerminate(HTChunk *chunk, HTThdGlobals *record);
char *HTChunk_toCString(HTChunk *chunk, HTThdGlobals *record);
void HTChunkClear(HTChunk *chunk);
void HTChunkFree(HTChunk *chunk);
char *HTChunk_getData(HTChunk *chunk);

HT_END_DECLS
