/*
 * Pins down the exact text of a log line for a given layout, type name, id, time and message. The
 * three layout flags switch the name, the id and the time on in that order, and the message with a
 * line end closes the line. Time is passed in as a fixed std::tm, so the expected strings do not
 * depend on the clock.
 */
#include "admin/platform/host/log_line_format.h"

#include <gtest/gtest.h>

namespace {

std::tm March7th2003() {
    std::tm time{};
    // std::tm counts years from 1900 and months from 0, so 103 and 2 stand for March 2003.
    time.tm_year = 103;
    time.tm_mon = 2;
    time.tm_mday = 7;
    time.tm_hour = 14;
    time.tm_min = 5;
    time.tm_sec = 9;
    return time;
}

TEST(HostLogLineFormat, LaysOutNameIdAndTimeAsAsked) {
    const struct {
        const char* name;
        LogLineLayout layout;
        const char* want;
    } cases[] = {
        {"message only", {false, false, false}, "ready\n"},
        {"type name only", {true, false, false}, "Startup:ready\n"},
        {"name and time", {true, false, true}, "Startup: 03/07/03-14:05.09: ready\n"},
        {"name, id and time", {true, true, true}, "Startup: 00000001: 03/07/03-14:05.09: ready\n"},
        {"id only", {false, true, false}, "00000001:ready\n"},
        {"time only", {false, false, true}, "03/07/03-14:05.09: ready\n"},
        {"id and time", {false, true, true}, "00000001: 03/07/03-14:05.09: ready\n"},
    };
    // A blank follows the colons only in layouts that show the time: "Startup:ready" without it,
    // "Startup: 03/07/03-14:05.09: ready" with it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatLogLine(c.layout, "Startup", 1, March7th2003(), "ready"), c.want);
    }
}

TEST(HostLogLineFormat, MonthRunsFromOneToTwelveAndYearHasTwoDigits) {
    std::tm january = March7th2003();
    january.tm_mon = 0;
    january.tm_year = 100;  // 2000
    std::tm december = March7th2003();
    december.tm_mon = 11;
    december.tm_year = 99;  // 1999
    const LogLineLayout time_only{false, false, true};
    EXPECT_EQ(FormatLogLine(time_only, "", 0, january, "x"), "01/07/00-14:05.09: x\n");
    EXPECT_EQ(FormatLogLine(time_only, "", 0, december, "x"), "12/07/99-14:05.09: x\n");
}

TEST(HostLogLineFormat, PercentSignsInTheMessageAreWrittenAsTheyStand) {
    // The message must not be used as a printf format: %s and %n would then read arguments that
    // were never passed.
    EXPECT_EQ(FormatLogLine({true, false, false}, "Gen", 14, March7th2003(), "100% %s %n %08x"),
              "Gen:100% %s %n %08x\n");
    EXPECT_EQ(FormatLogLine({false, true, false}, "Gen", 0xabcdef12ul, March7th2003(), "m"), "abcdef12:m\n");
}

}  // namespace
