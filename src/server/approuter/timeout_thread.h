#pragma once
/* The re-enable thread: one slot per application; an application disabled by a
 * failure is put back into offloading once the retry interval has passed. */
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

int initTimeoutThread(int n);
int resetTimeoutTable(int n);
int setTimeoutLeaveOutState(int i, int value);
int notifyTimeoutThread(int i);
int checkTimeout(void);
void *startARTimeoutThread(void *interval);
int restartTimeoutThread(int n);
int destroyTimeoutTable(void);
/* The interval the thread runs with (60 to 600 s). */
int getTimeoutInterval(int configured);
/* The clock of the failure times and the checks; tests replace it. */
extern time_t (*approuterClock)(void);
/* Stops the thread loop at its next wake-up (tests; the proxy never stops it). */
void stopTimeoutThread(void);

#ifdef __cplusplus
}
#endif
