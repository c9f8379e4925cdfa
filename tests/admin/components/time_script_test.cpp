// Time scripts run by the real rez under a fixed time zone, with the clock set by
// faketime and compared with date under the same clock.
#include <gtest/gtest.h>

#include <string>

#include "package_run.h"

using component_test::CleanOutput;
using component_test::ExpectCases;
using component_test::PackageRun;

namespace {

// In the POSIX notation the sign is reversed: JST-9 is nine hours ahead of UTC. It has no daylight
// saving, so expected local times hold on any date and on any machine.
rez_test::ChildOptions InJapan() {
    rez_test::ChildOptions options;
    options.extra_environment = {"TZ=JST-9"};
    return options;
}

}  // namespace

TEST(TimeScript, ClockTextsUnderFaketimeMatchDate) {
    // The clocks cover the turns of the twelve-hour form: the hour after midnight is 12 AM, noon
    // is 12 PM, and 13 becomes 1 with a leading space, so the text stays 8 characters wide.
    const struct {
        const char* clock;
        const char* twenty_four;
        const char* twelve;
    } cases[] = {
        {"2024-01-15 00:30:00", "00:30:00", "12:30 AM"},
        {"2024-01-15 12:05:00", "12:05:00", "12:05 PM"},
        {"2024-01-15 13:07:00", "13:07:00", " 1:07 PM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clock);
        PackageRun run{{BASICS_PLUGIN}};
        const std::string package = run.Write(
            "App", "var Console = include('Console'); var Time = include('Time'); var t = new Time();\n"
                   "Console.print(t.toString(), '|', t.toString(true), '|', t.hour, ':', t.minutes, '\\n');\n");
        rez_test::ChildOptions options = InJapan();
        // faketime preloads its library ahead of a sanitizer runtime; tell the runtime that is fine
        options.extra_environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
        options.timeout_ms = 120000;
        // a frozen clock (faketime -f with an absolute time), so no second ticks by
        std::vector<std::string> argv = {"faketime", "-f", c.clock};
        // The whole rez command becomes the tail of the faketime command, so the script runs under
        // the frozen clock.
        for (const std::string& word : run.RezCommand(package)) argv.push_back(word);
        const std::string out = CleanOutput(rez_test::RunChild(argv, options));
        // date runs with the same clock and options, time zone included, and so serves as an
        // independent reference. Its %l pads the hour with a space, as the twelve-hour text does.
        const rez_test::ChildResult date =
            rez_test::RunChild({"faketime", "-f", c.clock, "date", "+%H:%M:%S|%l:%M %p"}, options);
        ASSERT_EQ(date.exit_status, 0);
        // The script prints three fields and date only two. Cutting at the last '|' drops the hour
        // and minutes along with the line end, which is then put back: "13:07:00| 1:07 PM" plus a
        // newline.
        EXPECT_EQ(out.substr(0, out.rfind('|')) + "\n", date.out);
        EXPECT_EQ(out.substr(0, out.find('|')), c.twenty_four);
        // The twelve-hour text starts after the first '|' and is 8 characters long, for example "
        // 1:07 PM".
        EXPECT_EQ(out.substr(out.find('|') + 1, 8), c.twelve);
    }
}

// A refused text such as '24:00', '12:60' or a three-digit second leaves a new Time at 'empty',
// and set returns false. Text without digits like 'abc' is accepted as midnight, but '' is
// refused. Setting a single part out of range, such as hour 24 or minutes -1, keeps the time as it
// was.
TEST(TimeScript, SetPropertiesAndUtc) {
    PackageRun run{{BASICS_PLUGIN}};
    // at() returns the object even when set refuses the text, so its toString() shows the outcome.
    // It passes the UTC flag on only if one was given, which keeps the one-argument form of set
    // covered. The fixed zone matters for the switch from UTC to local: 23:59:59 plus nine hours
    // passes midnight and gives 08:59:59.
    ExpectCases(run,
                "var Time = include('Time'); var t, u;\n"
                "function at(text, utc) { var made = new Time();\n"
                "  if (utc === undefined) made.set(text); else made.set(text, utc); return made; }\n",
                {
                    {"at('7:05').toString()", "\"07:05:00\""},
                    {"at('abc').toString()", "\"00:00:00\""},
                    {"at('23:59:59').toString()", "\"23:59:59\""},
                    {"at('9:').toString()", "\"09:00:00\""},
                    {"at('12').toString()", "\"12:00:00\""},
                    {"at('1:2:3').toString()", "\"01:02:03\""},
                    {"[at('24:00').toString(), at('12:60').toString(), at('1:2:345').toString(), at('-1').toString(),"
                     " at('99999999999:00').toString(), at('').toString()].join()",
                     "\"empty,empty,empty,empty,empty,empty\""},
                    {"(t = new Time(), [t.set('24:00'), t.toString()].join())", "\"false,empty\""},
                    // a UTC time is rebuilt as UTC, and shown in local time once UTC is off
                    {"(t = at('23:59:59', true), [t.toString(), t.UTC].join())", "\"23:59:59,true\""},
                    {"(t = at('23:59:59', true), t.UTC = false, t.toString())", "\"08:59:59\""},
                    {"(t = at('10:00', true), t.hour = 3, [t.toString(), t.hour].join())", "\"03:00:00,3\""},
                    {"(t = at('10:00'), t.hour = 24, t.minutes = -1, t.seconds = 'x', t.toString())", "\"10:00:00\""},
                    {"(t = at('10:00'), t.minutes = 30, t.seconds = 15, t.toString())", "\"10:30:15\""},
                    {"(t = new Time(true), [t.UTC, t.toString() != 'empty'].join())", "\"true,true\""},
                    {"(t = at('5:06', true), u = new Time(), u.set(t), [u.toString(), u.UTC].join())", "\"05:06:00,true\""},
                    {"(t = at('24:00'), u = new Time(), [u.set(t), u.toString()].join())", "\"false,empty\""},
                    {"(u = new Time(), [u.set({}), u.set(5), u.set('1:00', 'yes'), u.toString()].join())",
                     "\"false,false,false,empty\""},
                    {"new Time('6:07:08').toString()", "\"06:07:08\""},
                    {"(t = new Time(), t.toString().length)", "8"},
                },
                {}, InJapan());
}

TEST(TimeScript, SleepSleepsAtLeastItsTime) {
    PackageRun run{{BASICS_PLUGIN}};
    // The comma expression yields what sleep returned, so a case is true only if sleep reported
    // success and enough time passed. The limits lie 10 ms under the requested time to allow for
    // clock rounding. Zero, negative, non-numeric and huge values are refused with false, while a
    // call with no argument returns true.
    ExpectCases(run, "var Time = include('Time'); var start;\n",
                {
                    {"(start = Date.now(), Time.sleep(1500)) && Date.now() - start >= 1490", "true"},
                    {"(start = Date.now(), new Time().sleep(1000)) && Date.now() - start >= 990", "true"},
                    {"[Time.sleep(0), Time.sleep(-5), Time.sleep('x'), Time.sleep(NaN), Time.sleep(1e300)].join()",
                     "\"false,false,false,false,false\""},
                    {"Time.sleep()", "true"},
                });
}
