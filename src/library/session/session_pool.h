#pragma once
/* The pool of session records of the embedding server: made once with a
 * given count, handed out and taken back under one mutex. A record that comes
 * back keeps its buffered input socket while the pool holds fewer than 64
 * free buffers, and such records are handed out first. */

#include "library/core/ht_defs.h"
#include "library/session/session_info.h"

HT_BEGIN_DECLS

#define HT_SESSION_FREE_BUFFERS 64

typedef struct HTSessionStats {
    int handed_out;
    int pool_size;
    int errors; /* records returned without a buffer */
    int free_buffers;
} HTSessionStats;

extern int zal_countSessions;
extern int zal_maxCountSessions;
extern int zal_freeSessionBufs;
extern int zal_sessErrors;

/* 0, or -1 when memory runs out. */
int initSessions(int count);
/* A record, or null when the free list is empty or no buffer can be had. */
SessionInfo *getSession(void);
void putSession(SessionInfo *session);
void HTConnGetSessionStats(HTSessionStats *out);

HT_END_DECLS
