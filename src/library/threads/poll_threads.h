#pragma once
/* Poll threads for idle connections: a socket registered with
 * addNewConnection belongs to poll thread (descriptor mod N) and is handed
 * to its dispatch function once it becomes readable, fails, or stays idle
 * past its time-out (scaled down as the session pool fills). The dispatch
 * function then owns the socket until it re-adds or removes it. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_POLL_THREADS_MAX 256
#define HT_POLL_MAX_WAIT 110
#define HT_POLL_FDS_TOTAL 40000

/* argument: a record whose first word is a sequence number; timed_out is 1
 * after an error, a hang-up or the time-out. */
typedef void (*HTPollDispatch)(void *argument, int timed_out);

int addNewConnection(int fd, HTPollDispatch dispatch, void *argument, int timeout_seconds);
int reAddConnection(int fd, int timeout_seconds);
int scm_reAddConnection(int fd, HTPollDispatch dispatch, int timeout_seconds);
int removeConnection(int fd);
int commInit(void);
/* The shift applied to time-outs for the present session counters. */
int HTPoll_timeoutShift(void);
/* The poll thread a descriptor belongs to (after commInit). */
int HTPoll_threadOf(int fd);
int HTPoll_threadCount(void);
int getError(void);

HT_END_DECLS
