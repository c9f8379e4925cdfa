#pragma once
/* The shared clock and the time helpers of the protocol code.
 *
 * One thread (or a few) calls updatetimeRep now and then; it fills the next
 * record of a ring of 128 with the time and its text forms and makes it
 * current. Every other thread reads the current record: HTtime without any
 * lock. Before the first update, readers get the present time. */

#include <sys/time.h>
#include <time.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_TIME_RING_SIZE 128
#define HT_TIME_TEXT_SIZE 44

typedef struct TimeRep {
    time_t seconds;
    struct tm gmt;
    struct tm local;
    char gmt_log_date[HT_TIME_TEXT_SIZE];
    char local_log_date[HT_TIME_TEXT_SIZE];
    char http_date[HT_TIME_TEXT_SIZE];
    char *gmt_log_text;   /* null when this record has no GMT log date */
    size_t gmt_log_length;
    char *local_log_text; /* null when this record has no local log date */
    size_t local_log_length;
    char *http_text;
    size_t http_length;
} TimeRep;

void updatetimeRep(int gmt_mode);
time_t HTtime(void);
/* The text copies need a buffer of at least HT_TIME_TEXT_SIZE bytes. */
void HTtime_strcpy(char *buffer);
void HTtime_strcpy_gmtime(char *buffer);
void HTtime_strcpy_localtime(char *buffer);
time_t HTtime_strcpy_HTTPtime(char *buffer);
void HTtm(struct tm *out);
void HTtm_gmtime(struct tm *out);
void HTtm_localtime(struct tm *out);
int HTtm_yday(void);
int HTtime_sinceMidnight(void);
void timeRep_init(void);

char *http_time(time_t seconds, char *buffer);
time_t HTgmt_to_local(struct tm *broken_down);
void getTimeSinceEpoch(struct timeval *out);
long getElapsedTime(const struct timeval *start, const struct timeval *end);
int ParseWeekday(const char *text);
const char *DayOfWeekString(int day);
int make_month(const char *text);

HT_END_DECLS
