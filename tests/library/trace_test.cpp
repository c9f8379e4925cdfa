// Trace switches, groups, names, the handed-over switch array, and the log.

#include <gtest/gtest.h>
#include <resolv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/core/static_config.h"
#include "library_support.h"
#include "library/trace/trace.h"
#include "process/temp_dir.h"
#include "process/whole_file.h"

namespace {

// Tests the trace switches, an int array reached through tc and weighed against a global level,
// and then the log that tfprintf writes. word reads tc afresh on each call, since
// HTTrace_getPtrToTraceFlags can point it at another array. Switches, callbacks, the size limit
// and the log are process-wide, so tests reset the switches they rely on and put back callbacks
// and limits. The log tests work in temporary directories of their own.
int word(int module) { return tc[module]; }

TEST(Trace, ModuleIsActiveUpToTheGlobalLevel) {
    HTTrace_reset();
    HTTrace_set(HT_TRACE_proxy, 1);
    HTTrace_set(14, 1);  // "format", level 66
    SetWWW_TraceFlag(HT_TRACE_LOW);
    EXPECT_TRUE(HTTrace_module(HT_TRACE_proxy));
    // A switch alone is not enough: the module's level of 66 lies above HT_TRACE_LOW, so it stays
    // inactive until the global level is raised.
    EXPECT_FALSE(HTTrace_module(14));
    // HTTrace_level weighs the level passed in, 22, instead of the module's own 66.
    EXPECT_TRUE(HTTrace_level(14, 22));
    SetWWW_TraceFlag(HT_TRACE_HIGH);
    EXPECT_TRUE(HTTrace_module(14));
    EXPECT_EQ(GetWWW_TraceFlag(), HT_TRACE_HIGH);
    // Ids outside the table, such as 93 and -1, count as inactive.
    EXPECT_FALSE(HTTrace_module(93));
    EXPECT_FALSE(HTTrace_level(-1, 0));
}

// Names match without regard to case, and sockets also matches as SOCKET. Selecting a group
// switches the group's own id and its members, and a number can do the same: 51 switches 51 and
// 52, just as proxy does.
TEST(Trace, SelectionByNameGroupOrNumber) {
    const struct {
        const char *name;
        std::vector<int> switched;
    } cases[] = {
        {"sockets", {67}},
        {"SOCKET", {67}},
        {"gcgroup", {92, 26, 27, 16}},
        {"proxygroup", {90, 51, 52, 15, 53, 54, 63}},
        {"tarrock", {89, 40, 41}},
        {"group", {79}},
        {"51", {51, 52}},
        {"proxy", {51, 52}},
        {"91", {91, 56, 59, 58, 62, 57, 60}},
        {"plug-in", {38}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HTTrace_reset();
        HTTrace_setByName(c.name, 1);
        std::vector<int> on;
        // Scans the whole array, so a switch turned on by mistake fails the row as well as a
        // missing one.
        for (int m = 0; m < HT_TRACE_MODULE_COUNT; ++m)
            if (word(m)) on.push_back(m);
        std::vector<int> want = c.switched;
        // Rows list a group before its members, while the scan above yields ascending ids.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(on, want);
    }
    HTTrace_reset();
    HTTrace_setByName("92", 1);
    EXPECT_EQ(word(92), 0) << "92 by number is refused";
    testing::internal::CaptureStderr();
    HTTrace_setByName("bogus", 1);
    HTTrace_setByName("0", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "I........... have never heard of trace module \"bogus\".\n"
              "I........... have never heard of trace module \"0\".\n");
    // Each switch ends up at 1 although the second argument is 0.
    HTTrace_setByName("ALL", 0);
    for (int m = 0; m < HT_TRACE_MODULE_COUNT; ++m) EXPECT_EQ(word(m), 1) << m;
    HTTrace_reset();
}

TEST(Trace, ModuleNamesById) {
    char name[64];
    int id = 0;
    // The sign of the id is ignored, so -37 finds module 37.
    EXPECT_EQ(HTTrace_getModuleName(-37, name, &id), 37);
    EXPECT_STREQ(name, "http");
    EXPECT_EQ(id, 37);
    // An unknown id also clears both outputs: the name becomes empty and the id -1.
    EXPECT_EQ(HTTrace_getModuleName(93, name, &id), -1);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(id, -1);
    // INT32_MIN has no positive counterpart in 32 bits, so it must be treated as unknown and not
    // used as an index.
    EXPECT_EQ(HTTrace_getModuleName(INT32_MIN, name, &id), -1);
    HTTrace_getModuleName(83, name, &id);
    EXPECT_STREQ(name, "workthread-callback");
    // The table is indexed by id, so an entry inserted out of order would break direct lookups.
    for (int m = 0; m < HT_TRACE_MODULE_COUNT; ++m) EXPECT_EQ(KnownModules[m].id, m);
    EXPECT_EQ(KnownModules[38].level, 44);
    EXPECT_EQ(KnownModules[87].level, 66);
    EXPECT_EQ(KnownModules[0].level, 0);
    EXPECT_EQ(KnownModules[37].level, 22);
}

// The callbacks are plain functions without a context argument, so their calls are recorded in
// this global, in order: + for set and - for clear.
std::vector<std::pair<char, unsigned>> htc_calls;
void set_bits(unsigned bits) { htc_calls.emplace_back('+', bits); }
void clear_bits(unsigned bits) { htc_calls.emplace_back('-', bits); }

TEST(Trace, HandedOverArrayAndCacheBitCallbacks) {
    // Installed before the array is handed over, because the hand-over itself calls the clear
    // callback.
    HTTraceSet_SetHtcBits(set_bits);
    HTTraceSet_ClearHtcBits(clear_bits);
    int theirs[HT_TRACE_FLAG_WORDS];
    // A nonzero filler shows that the hand-over really zeroes the caller's words.
    for (int &w : theirs) w = 7;
    htc_calls.clear();
    EXPECT_EQ(HTTrace_getPtrToTraceFlags(theirs), theirs);
    EXPECT_EQ(tc, theirs);
    for (int w : theirs) EXPECT_EQ(w, 0);
    EXPECT_EQ(htc_calls.size(), static_cast<size_t>(HT_TRACE_MODULE_COUNT));
    // The hand-over makes one clear call per module in id order, so the position in the vector is
    // the module id.
    EXPECT_EQ(htc_calls[20], std::make_pair('-', 0x1u));   // htcaio
    EXPECT_EQ(htc_calls[32], std::make_pair('-', 0x10000u));  // htciter

    htc_calls.clear();
    SetWWW_TraceFlag(HT_TRACE_HIGH);
    HTTrace_set(20, 1);
    SetWWW_TraceFlag(HT_TRACE_LOW);
    HTTrace_set(29, 1);  // htcheap, level 66 above the global level
    // Changing the global level makes no call. Module 29 is switched on, yet its bit is cleared
    // because its level is above the global one.
    EXPECT_EQ(htc_calls, (std::vector<std::pair<char, unsigned>>{{'+', 0x1u}, {'-', 0x200u}}));
    EXPECT_EQ(theirs[20], 1);

    HTTrace_setByName("gcgroup", 1);  // members with bits: htcgc, htcgceval
    // theirs is a local array, so tc must go back to the library's own array before this test
    // returns.
    EXPECT_EQ(HTTrace_getPtrToTraceFlags(nullptr), tc_struct);
    EXPECT_EQ(tc, tc_struct);
    HTTraceSet_SetHtcBits(nullptr);
    HTTraceSet_ClearHtcBits(nullptr);
}

TEST(Trace, ResolverDebugFollowsTheResModule) {
    HTTrace_set(HT_TRACE_res, 1);
    EXPECT_NE(_res.options & RES_DEBUG, 0u);
    HTTrace_set(HT_TRACE_res, 0);
    EXPECT_EQ(_res.options & RES_DEBUG, 0u);
}

// va_list_length needs a va_list, and this variadic wrapper makes one from ordinary arguments.
int estimate(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = va_list_length(format, arguments);
    va_end(arguments);
    return length;
}

// The estimate is the length of the format plus an allowance per conversion: 20 for a number, the
// text length for %s and the precision for %.*s. A null string counts 6, the length of (null). For
// "%s and %d" with xy and 7 that is 9 + 2 + 20 = 31, well above the 8 characters printed.
TEST(Trace, LengthEstimateCoversEveryConversion) {
    EXPECT_EQ(estimate("plain"), 5);
    EXPECT_EQ(estimate("%d", 5), 2 + 20);
    EXPECT_EQ(estimate("%ld|%llu|%zu", 1L, 2ULL, size_t{3}), 12 + 60);
    EXPECT_EQ(estimate("%5.2f", 1.5), 5 + 20);
    EXPECT_EQ(estimate("%c%p", 'x', nullptr), 4 + 5 + 10);
    EXPECT_EQ(estimate("%s", "abcdef"), 2 + 6);
    EXPECT_EQ(estimate("%s", static_cast<const char *>(nullptr)), 2 + 6);
    EXPECT_EQ(estimate("%.*s", 3, "abcdef"), 4 + 3);
    EXPECT_EQ(estimate("%*d%%", 8, 1), 5 + 20);
    EXPECT_EQ(estimate("%s and %d", "xy", 7), 9 + 2 + 20);
    char buffer[128];
    const int really = std::snprintf(buffer, sizeof buffer, "%s=%d (%p) %c %%", "key", -12345, buffer, 'z');
    // The estimate may exceed the printed length but must not fall below it.
    EXPECT_GE(estimate("%s=%d (%p) %c %%", "key", -12345, buffer, 'z'), really);
}

const std::regex kPrefix(R"(^\[0x[0-9a-f]{6,}/\d{8,}\]: )");

TEST(TraceLog, LinesCarryThreadAndClockAndTheLogIsPrivate) {
    rez_test::TempDir dir;
    const std::string path = dir.File("trace.log");
    HTTraceLog_open(path.c_str());
    tfprintf(stderr, "first %d\n", 1);
    // A null stream goes to the open log, just as stderr does in the line before.
    tfprintf(nullptr, "second %s\n", "line");
    HTTraceLog_close();
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; what remains must let the owner alone read and write.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::istringstream lines(rez_test::ReadWholeFile(path));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_TRUE(std::regex_search(line, kPrefix)) << line;
    EXPECT_EQ(line.substr(line.find("]: ") + 3), "first 1");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.substr(line.find("]: ") + 3), "second line");

    HTTraceLog_open(path.c_str());  // appends without a limit
    tfprintf(nullptr, "third\n");
    HTTraceLog_close();
    EXPECT_NE(rez_test::ReadWholeFile(path).find("third"), std::string::npos);
    EXPECT_NE(rez_test::ReadWholeFile(path).find("first"), std::string::npos);
}

TEST(TraceLog, ASymbolicLinkIsNotFollowed) {
    rez_test::TempDir dir;
    const std::string target = dir.File("elsewhere");
    const std::string link = dir.File("trace.log");
    rez_test::WriteWholeFile(target, "keep\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Capture starts before the open, because the failure message is written during that call.
    testing::internal::CaptureStderr();
    HTTraceLog_open(link.c_str());
    tfprintf(nullptr, "to stderr\n");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Trace....... log \"" + link + "\" could not be opened; tracing to stderr [errno was "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("to stderr\n"), std::string::npos);
    // The refused open must leave the link's target untouched.
    EXPECT_EQ(rez_test::ReadWholeFile(target), "keep\n");
    EXPECT_EQ(trace_log, nullptr);
}

TEST(TraceLog, RestartsAtItsTopPastTheSizeLimit) {
    rez_test::TempDir dir;
    const std::string path = dir.File("limited.log");
    HTMyStaticConfig.trace_log_limit_mb = 1;
    HTTraceLog_open(path.c_str());
    const std::string filler(1000, 'f');
    // Each line is over 1000 bytes, so 1100 of them pass 1 MiB once. The four-digit index keeps
    // lines equally long, which the arithmetic below depends on.
    for (int i = 0; i < 1100; ++i) tfprintf(nullptr, "%04d %s\n", i, filler.c_str());
    HTTraceLog_close();
    HTMyStaticConfig.trace_log_limit_mb = 0;
    const std::string text = rez_test::ReadWholeFile(path);
    const size_t line_length = text.find('\n') + 1;
    EXPECT_LE(text.size(), (1u << 20) + line_length);
    // The first line past 1 MiB went to the top; the lines after it follow.
    const std::string first_body = weblib_test::TraceBodies(text.substr(0, line_length));
    const int first = std::stoi(first_body.substr(0, 4));
    EXPECT_GT(static_cast<size_t>(first) * line_length, 1u << 20);
    EXPECT_LT(static_cast<size_t>(first - 1) * line_length, (1u << 20) + line_length);
    const std::string second_body = weblib_test::TraceBodies(text.substr(line_length, line_length));
    EXPECT_EQ(std::stoi(second_body.substr(0, 4)), first + 1);
    EXPECT_NE(text.find("1099 f"), std::string::npos);
}

TEST(TraceLog, LinesFromManyThreadsNeverInterleave) {
    rez_test::TempDir dir;
    const std::string path = dir.File("threads.log");
    HTTraceLog_open(path.c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // Letter and length both identify the thread: c always comes 202 times, so a torn or
            // mixed line fails one of the checks below.
            const std::string body(200 + t, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i) tfprintf(nullptr, "%s\n", body.c_str());
        });
    for (std::thread &thread : threads) thread.join();
    HTTraceLog_close();
    std::istringstream lines(rez_test::ReadWholeFile(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_search(line, kPrefix)) << line.substr(0, 40);
        const std::string body = line.substr(line.find("]: ") + 3);
        ASSERT_EQ(body, std::string(body.size(), body[0]));
        ASSERT_EQ(body.size(), 200u + static_cast<size_t>(body[0] - 'a'));
        ++count;
    }
    EXPECT_EQ(count, 8 * 200);
}

}  // namespace
