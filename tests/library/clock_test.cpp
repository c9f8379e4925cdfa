// The shared clock and the time helpers.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "library/time/clock.h"
#include "library/time/time_texts.h"

namespace {

// Checks the date texts made for one fixed second, the shared clock with its ring of time records,
// and the helpers that parse names and convert times. FillTimeRep works on a record owned by the
// test, while updatetimeRep advances the shared clock that HTtime, HTtm and the text copiers read.
// The shared clock and the TZ setting both belong to the whole process, so what one test leaves
// behind can reach the next.
constexpr time_t kNewYear2000 = 946684805;  // 1 January 2000, 00:00:05 GMT

// Sets the process's time zone for one scope. tzset must follow each change of TZ for the C
// library to take it up, and the destructor leaves TZ unset.
struct TimeZone {
    explicit TimeZone(const char *zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        unsetenv("TZ");
        tzset();
    }
};

TEST(Clock, GmtModeTexts) {
    TimeRep record;
    rez_library_time::FillTimeRep(&record, kNewYear2000, true);
    EXPECT_STREQ(record.http_text, "Sat, 01 Jan 2000 00:00:05 GMT");
    EXPECT_STREQ(record.gmt_log_text, "01/Jan/2000:00:00:05 +0000");
    EXPECT_EQ(record.gmt_log_length, std::strlen("01/Jan/2000:00:00:05 +0000"));
    EXPECT_EQ(record.local_log_text, nullptr);
}

TEST(Clock, LocalModeZoneFromSecondsWest) {
    // TZ counts hours west of Greenwich, so the sign turns round in the log: EST5 gives -0500, and
    // five hours before 00:00:05 is 19:00:05 on the previous day.
    const struct {
        const char *zone;
        const char *log;
    } cases[] = {
        {"EST5", "31/Dec/1999:19:00:05 -0500"},
        {"CET-1", "01/Jan/2000:01:00:05 +0100"},
        {"UTC0", "01/Jan/2000:00:00:05 +0000"},
        {"IST-5:30", "01/Jan/2000:05:30:05 +0530"},
    };
    for (const auto &c : cases) {
        TimeZone zone(c.zone);
        TimeRep record;
        rez_library_time::FillTimeRep(&record, kNewYear2000, false);
        EXPECT_STREQ(record.local_log_text, c.log) << c.zone;
        EXPECT_EQ(record.gmt_log_text, nullptr);
        EXPECT_STREQ(record.http_text, "Sat, 01 Jan 2000 00:00:05 GMT");
    }
}

// Stands before the test that calls updatetimeRep, because within one process the clock would
// otherwise already have been updated.
TEST(Clock, ReadersBeforeTheFirstUpdateGetThePresentTime) {
    const time_t now = time(nullptr);
    EXPECT_GE(HTtime(), now);
    EXPECT_LE(HTtime(), now + 2);
    char text[HT_TIME_TEXT_SIZE];
    HTtime_strcpy_HTTPtime(text);
    EXPECT_NE(std::strstr(text, " GMT"), nullptr);
    HTtime_strcpy(text);
    EXPECT_NE(text[0], '\0');
}

TEST(Clock, UpdatesMoveThroughTheRingAndReadersFollow) {
    updatetimeRep(1);
    char gmt[HT_TIME_TEXT_SIZE];
    HTtime_strcpy(gmt);
    EXPECT_NE(std::strstr(gmt, "+0000"), nullptr);
    char local[HT_TIME_TEXT_SIZE];
    HTtime_strcpy_localtime(local);
    EXPECT_STREQ(local, "") << "a GMT update makes no local log date";
    // As many local updates as the ring has slots, so the records wrap round past the one made in
    // GMT mode.
    for (int i = 0; i < HT_TIME_RING_SIZE; ++i) updatetimeRep(0);
    HTtime_strcpy_localtime(local);
    EXPECT_NE(local[0], '\0');
    struct tm broken_down;
    HTtm(&broken_down);
    EXPECT_EQ(HTtime_sinceMidnight(), broken_down.tm_hour * 3600 + broken_down.tm_min * 60 + broken_down.tm_sec);
    EXPECT_EQ(HTtm_yday(), broken_down.tm_yday);
    const time_t seconds = HTtime();
    // The clock stands at its last update, so it may lag behind the system's time but not lead it.
    EXPECT_LE(seconds, time(nullptr));
}

TEST(TimeHelpers, NamesAndElapsedTime) {
    EXPECT_STREQ(DayOfWeekString(7), "???");
    EXPECT_STREQ(DayOfWeekString(-1), "???");
    EXPECT_STREQ(DayOfWeekString(6), "Sat");
    EXPECT_EQ(ParseWeekday("thursday"), 4);
    EXPECT_EQ(ParseWeekday("SUN,"), 0);
    EXPECT_EQ(ParseWeekday("xyz"), -1);
    // An unknown month gives 0, the same as January in this count from zero, whereas an unknown
    // weekday gives -1.
    EXPECT_EQ(make_month("xyz"), 0);
    EXPECT_EQ(make_month("SEP"), 8);
    EXPECT_EQ(make_month("december"), 11);
    const timeval start{10, 900000}, end{11, 100000};
    // In microseconds, with a borrow from the seconds: 1000000 + 100000 - 900000.
    EXPECT_EQ(getElapsedTime(&start, &end), 200000);
    char buffer[HT_TIME_TEXT_SIZE];
    EXPECT_STREQ(http_time(kNewYear2000, buffer), "Sat, 01 Jan 2000 00:00:05 GMT");
}

TEST(TimeHelpers, GmtBrokenDownTimeToSeconds) {
    for (const char *zone : {"UTC0", "EST5", "CET-1"}) {
        TimeZone in(zone);
        struct tm gmt;
        gmtime_r(&kNewYear2000, &gmt);
        gmt.tm_isdst = 0;
        // The fields are GMT whatever the zone; mktime alone would read them as local time and be
        // 18000 seconds off under EST5.
        EXPECT_EQ(HTgmt_to_local(&gmt), kNewYear2000) << zone;
    }
}

}  // namespace
