#pragma once
// English day and month names and the HTTP date, shared by the clock and the
// time helpers; not part of the C interface.

#include <time.h>

#include "library/time/clock.h"

namespace rez_library_time {

extern const char *const kWeekdays[7];
extern const char *const kMonths[12];

// "Sat, 01 Jan 2000 00:00:05 GMT" into a buffer of HT_TIME_TEXT_SIZE bytes.
void WriteHttpDate(const struct tm &gmt, char *out);

// What one clock update writes into a record, for a given time; the clock's
// own step, open to tests that need a fixed time.
void FillTimeRep(TimeRep *record, time_t seconds, bool gmt_mode);

}  // namespace rez_library_time
