// Date texts and small time helpers of the protocol code.

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "library/time/clock.h"
#include "library/time/time_texts.h"
#include "library/trace/trace.h"

namespace rez_library_time {

// Two name tables serve both directions: formatting indexes them by the fields of struct tm, and
// parsing searches them for a three-letter match. The rest is arithmetic on times, none of it
// using the shared clock's record directly.
const char *const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void WriteHttpDate(const struct tm &gmt, char *out) {
    // Out-of-range fields fall back to entry 0, which keeps the table lookups within bounds.
    const int weekday = gmt.tm_wday >= 0 && gmt.tm_wday < 7 ? gmt.tm_wday : 0;
    const int month = gmt.tm_mon >= 0 && gmt.tm_mon < 12 ? gmt.tm_mon : 0;
    std::snprintf(out, HT_TIME_TEXT_SIZE, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday],
                  gmt.tm_mday, kMonths[month], gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
}

}  // namespace rez_library_time

using rez_library_time::kMonths;
using rez_library_time::kWeekdays;

extern "C" {

char *http_time(time_t seconds, char *buffer) {
    struct tm gmt;
    // A time that gmtime_r cannot convert leaves the buffer as it was.
    if (buffer == nullptr || gmtime_r(&seconds, &gmt) == nullptr) return buffer;
    rez_library_time::WriteHttpDate(gmt, buffer);
    return buffer;
}

time_t HTgmt_to_local(struct tm *broken_down) {
    if (broken_down == nullptr) return 0;
    // The flag is read first because mktime may rewrite it.
    const int daylight_saving = broken_down->tm_isdst;
    // mktime takes the fields as local time; subtracting timezone makes them count as UTC. With
    // timezone 18000, 12:00 becomes 17:00 UTC and then 12:00 UTC.
    time_t seconds = mktime(broken_down) - timezone;
    if (daylight_saving > 0) seconds += 3600;
    HT_TRACE(HT_TRACE_time, "TimeZone.... %02d hours from GMT\n", static_cast<int>(timezone / 3600));
    return seconds;
}

void getTimeSinceEpoch(struct timeval *out) {
    if (out != nullptr) gettimeofday(out, nullptr);
}

long getElapsedTime(const struct timeval *start, const struct timeval *end) {
    if (start == nullptr || end == nullptr) return 0;
    // The result is in microseconds, and a negative tv_usec difference is fine: 1.9 s to 2.1 s
    // gives 1000000 - 800000 = 200000.
    return (static_cast<long>(end->tv_sec) - static_cast<long>(start->tv_sec)) * 1000000L +
           (static_cast<long>(end->tv_usec) - static_cast<long>(start->tv_usec));
}

int ParseWeekday(const char *text) {
    if (text == nullptr) return -1;
    for (int day = 0; day < 7; ++day)
        if (strncasecmp(text, kWeekdays[day], 3) == 0) return day;
    return -1;
}

const char *DayOfWeekString(int day) { return day >= 0 && day < 7 ? kWeekdays[day] : "???"; }

int make_month(const char *text) {
    if (text == nullptr) return 0;
    for (int month = 0; month < 12; ++month)
        if (strncasecmp(text, kMonths[month], 3) == 0) return month;
    // Unknown text gives 0, the same as January, so callers cannot detect a failure.
    return 0;
}

}  // extern "C"
