/*
 * Checks a logger that sends messages by type id to numbered outputs: standard output, standard
 * error or a file. Tests create an output and a type, associate the two and enable the writer
 * before they expect a line; MakeRoutedOutput does these steps for output 0. Stream results are
 * read back with StreamCapture, file results with ReadWholeFile from a temporary directory. The
 * last two tests write from four threads and read the file only after joining them.
 */
#include "admin/platform/host/deru_logging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "runtime/text/sstring.h"
#include "stream_capture.h"

namespace {

constexpr unsigned long kStartup = 1;
// 14 is 0xe, so an output that shows ids instead of names prints it as 0000000e.
constexpr unsigned long kGen = 14;

// A file line: the time stamp is always there.
const std::regex kStampedLine(R"(^(\w+): \d\d/\d\d/\d\d-\d\d:\d\d\.\d\d: (.*)$)");

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A last line without a newline still counts, and a final newline adds no empty line: "a\nb"
    // and "a\nb\n" both give two.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class HostDeruLogging : public ::testing::Test {
protected:
    // One enabled type routed to one output of the given kind.
    void MakeRoutedOutput(DERULogging::LOG_OUT_TYPE kind, const std::string& name, bool append = false,
                          unsigned long max_kib = 0) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(log_.CreateLogOutput(0, kind, sstring(name.c_str()), append, max_kib));
        // The first flag shows the type name; with the last one false, the tests see their lines
        // without calling Dump.
        ASSERT_TRUE(log_.ConfigLogOutput(0, true, false, false, false, 10));
        ASSERT_TRUE(log_.AddLogType(kStartup, "Startup", true));
        ASSERT_TRUE(log_.AssociateLogType(0, kStartup));
        log_.Enable(true);
    }

    // Declared before log_ and so destroyed after it: the log is gone before its directory is
    // removed.
    TempDir dir_;
    DERULogging log_;
};

TEST_F(HostDeruLogging, StreamOutputShowsTheTypeNameAndMessage) {
    StreamCapture out(STDOUT_FILENO);
    MakeRoutedOutput(DERULogging::LOG_OUT_STDOUT, "");
    log_.WriteLog(kStartup, "ready");
    log_.WriteLog(kStartup, "");  // an empty message writes nothing at all
    // The percent signs must come out as typed, because the message is text and not a format
    // string.
    log_.WriteLog(kStartup, "50% done %s");
    EXPECT_EQ(out.Take(), "Startup:ready\nStartup:50% done %s\n");
}

TEST_F(HostDeruLogging, StderrOutputAndUnconfiguredOutputShowOnlyTheMessage) {
    StreamCapture err(STDERR_FILENO);
    // Output 3 exists without 0 to 2, so ids need not be consecutive. Without a ConfigLogOutput
    // call the type name is not shown.
    ASSERT_TRUE(log_.CreateLogOutput(3, DERULogging::LOG_OUT_STDERR, sstring(), false, 0));
    ASSERT_TRUE(log_.AddLogType(kGen, "Gen", true));
    ASSERT_TRUE(log_.AssociateLogType(3, kGen));
    log_.Enable(true);
    log_.WriteLog(kGen, "plain");
    EXPECT_EQ(err.Take(), "plain\n");
}

// Each message but one is held back by a different gate: writer, type or output, switched off or
// unknown. The whole captured text is compared, so a leak changes the result.
TEST_F(HostDeruLogging, NothingIsWrittenWhileDisabledOrForUnknownOrDisabledTypes) {
    StreamCapture out(STDOUT_FILENO);
    MakeRoutedOutput(DERULogging::LOG_OUT_STDOUT, "");
    log_.Enable(false);
    log_.WriteLog(kStartup, "writer off");
    log_.Enable(true);
    log_.WriteLog(99, "no such type");
    ASSERT_TRUE(log_.EnableLogType(kStartup, false));
    log_.WriteLog(kStartup, "type off");
    // the output-id form reaches a routed output even while the type is off
    log_.WriteLog(0, kStartup, "by output id");
    log_.WriteLog(7, kStartup, "no such output");
    // The type goes back on so that only the output switch can hold back the last message.
    ASSERT_TRUE(log_.EnableLogType(kStartup, true));
    ASSERT_TRUE(log_.EnableLogOutput(0, false));
    log_.WriteLog(kStartup, "output off");
    EXPECT_EQ(out.Take(), "Startup:by output id\n");
}

TEST_F(HostDeruLogging, RefusesTakenIdsUnknownIdsAndNamelessFiles) {
    ASSERT_TRUE(log_.CreateLogOutput(1, DERULogging::LOG_OUT_STDOUT, sstring(), false, 0));
    EXPECT_FALSE(log_.CreateLogOutput(1, DERULogging::LOG_OUT_STDERR, sstring(), false, 0));
    // Id 2 is free, so these two refusals come from the name: one is empty, the other lies in a
    // directory that does not exist.
    EXPECT_FALSE(log_.CreateLogOutput(2, DERULogging::LOG_OUT_FILE, sstring(), false, 0));
    EXPECT_FALSE(log_.CreateLogOutput(2, DERULogging::LOG_OUT_FILE, sstring(dir_.File("no/such/dir").c_str()),
                                      false, 0));
    ASSERT_TRUE(log_.AddLogType(5, "NativeComp", true));
    EXPECT_FALSE(log_.AddLogType(5, "Other", true));
    // Id 9 was never created, neither as an output nor as a type; where a call takes two ids, the
    // other one is valid.
    EXPECT_FALSE(log_.AssociateLogType(9, 5));
    EXPECT_FALSE(log_.AssociateLogType(1, 9));
    EXPECT_FALSE(log_.EnableLogOutput(9, true));
    EXPECT_FALSE(log_.EnableLogType(9, true));
    EXPECT_FALSE(log_.ConfigLogOutput(9, true, true, true, false, 0));

    // the first output is unchanged by the refused second one: still stdout
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(log_.AssociateLogType(1, 5));
    ASSERT_TRUE(log_.AssociateLogType(1, 5));  // a second routing adds nothing
    log_.Enable(true);
    log_.WriteLog(5, "once");
    EXPECT_EQ(out.Take(), "once\n");
}

// The configuration is the one that gives "Startup:ready" on standard output; a file puts the
// stamp between the name and the message.
TEST_F(HostDeruLogging, FileOutputAlwaysCarriesTheTimeStamp) {
    const std::string path = dir_.File("stamped.log");
    MakeRoutedOutput(DERULogging::LOG_OUT_FILE, path);
    log_.WriteLog(kStartup, "ready");
    const auto lines = Lines(ReadWholeFile(path));
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, kStampedLine)) << lines[0];
    EXPECT_EQ(match[1], "Startup");
    EXPECT_EQ(match[2], "ready");
}

TEST_F(HostDeruLogging, NewFileReplacesTheOldOneWithOwnerOnlyMode) {
    const std::string path = dir_.File("replaced.log");
    WriteWholeFile(path, "old content that must go\n");
    // Sets a mode other than 0600, so the owner-only mode seen below must come from creating the
    // output.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    MakeRoutedOutput(DERULogging::LOG_OUT_FILE, path);
    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 0);
}

TEST_F(HostDeruLogging, FileOutputRefusesASymbolicLinkInItsPlace) {
    const std::string target = dir_.File("victim");
    const std::string link = dir_.File("link.log");
    WriteWholeFile(target, "precious\n");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // with append the link itself is refused
    EXPECT_FALSE(log_.CreateLogOutput(0, DERULogging::LOG_OUT_FILE, sstring(link.c_str()), true, 0));
    EXPECT_EQ(ReadWholeFile(target), "precious\n");
    // without append the link is replaced by a new file, the target untouched
    ASSERT_TRUE(log_.CreateLogOutput(1, DERULogging::LOG_OUT_FILE, sstring(link.c_str()), false, 0));
    struct stat status{};
    // lstat looks at the path itself, so S_ISREG proves the link is gone; stat would follow it.
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(ReadWholeFile(target), "precious\n");
}

TEST_F(HostDeruLogging, AppendingKeepsTheContentAndMarksWhereItResumes) {
    const struct {
        const char* name;
        std::size_t existing_bytes;
        // In KiB, with 0 for no limit. The old text is kept only while it is smaller than the
        // limit: 2048 bytes stay under 3 KiB (3072) and are emptied at 2 KiB (2048).
        unsigned long max_kib;
        bool kept;
    } cases[] = {
        {"no maximum keeps any size", 5000, 0, true},
        {"below the maximum", 2048, 3, true},
        {"at the maximum empties the file", 2048, 2, false},
        {"above the maximum empties the file", 4000, 2, false},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.File("append" + std::to_string(id) + ".log");
        const std::string existing(c.existing_bytes, 'o');
        WriteWholeFile(path, existing);
        // A new logger per case leaves output id 0 free each time. Creation succeeds whether or
        // not the old text is kept, and the marker or the notice is in the file before any message
        // is logged.
        DERULogging log;
        ASSERT_TRUE(log.CreateLogOutput(0, DERULogging::LOG_OUT_FILE, sstring(path.c_str()), true, c.max_kib));
        const std::string content = ReadWholeFile(path);
        if (c.kept) {
            EXPECT_EQ(content, existing + "\n----APPENDED LOG OUTPUT----\n");
        } else {
            EXPECT_EQ(content,
                      "Failed to open the log in append mode: the log file size exeeded the maximum\n");
        }
        ++id;
    }
}

TEST_F(HostDeruLogging, AppendingToAMissingFileCreatesItWithoutAMarker) {
    const std::string path = dir_.File("fresh.log");
    MakeRoutedOutput(DERULogging::LOG_OUT_FILE, path, true, 0);
    log_.WriteLog(kStartup, "first");
    const auto lines = Lines(ReadWholeFile(path));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], kStampedLine));
    struct stat status{};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(HostDeruLogging, BufferedLinesWaitForDumpAndSurviveADisabledOutput) {
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(log_.CreateLogOutput(0, DERULogging::LOG_OUT_STDOUT, sstring(), false, 0));
    // The last flag turns buffering on; the interval of 3600 is not reached here, so the lines
    // wait for Dump.
    ASSERT_TRUE(log_.ConfigLogOutput(0, true, false, false, true, 3600));
    ASSERT_TRUE(log_.AddLogType(kGen, "Gen", true));
    ASSERT_TRUE(log_.AssociateLogType(0, kGen));
    log_.Enable(true);
    log_.WriteLog(kGen, "held");
    ASSERT_TRUE(log_.EnableLogOutput(0, false));
    log_.Dump();  // a disabled output keeps its lines
    ASSERT_TRUE(log_.EnableLogOutput(0, true));
    log_.WriteLog(kGen, "also held");
    const std::string before_dump = out.Take();
    EXPECT_EQ(before_dump, "");

    StreamCapture again(STDOUT_FILENO);
    log_.Dump();
    EXPECT_EQ(again.Take(), "Gen:held\nGen:also held\n");
}

TEST_F(HostDeruLogging, ZeroIntervalFlushesAfterEveryMessage) {
    StreamCapture out(STDOUT_FILENO);
    ASSERT_TRUE(log_.CreateLogOutput(0, DERULogging::LOG_OUT_STDOUT, sstring(), false, 0));
    // The second flag shows the type id as eight hex digits in place of the name: 14 becomes
    // 0000000e.
    ASSERT_TRUE(log_.ConfigLogOutput(0, false, true, false, true, 0));
    ASSERT_TRUE(log_.AddLogType(kGen, "Gen", true));
    ASSERT_TRUE(log_.AssociateLogType(0, kGen));
    log_.Enable(true);
    log_.WriteLog(kGen, "at once");
    EXPECT_EQ(out.Take(), "0000000e:at once\n");
}

TEST_F(HostDeruLogging, BufferedLinesAtDestructionAreWrittenOnlyWhenEnabled) {
    const std::string kept_path = dir_.File("kept.log");
    const std::string dropped_path = dir_.File("dropped.log");
    for (const bool enabled_at_end : {true, false}) {
        const std::string& path = enabled_at_end ? kept_path : dropped_path;
        // Lives for one pass of the loop, so its destructor runs after Enable has set the final
        // state and before the files are read.
        DERULogging log;
        ASSERT_TRUE(log.CreateLogOutput(0, DERULogging::LOG_OUT_FILE, sstring(path.c_str()), false, 0));
        ASSERT_TRUE(log.ConfigLogOutput(0, true, false, false, true, 3600));
        ASSERT_TRUE(log.AddLogType(kGen, "Gen", true));
        ASSERT_TRUE(log.AssociateLogType(0, kGen));
        log.Enable(true);
        log.WriteLog(kGen, "pending");
        log.Enable(enabled_at_end);
    }
    EXPECT_EQ(Lines(ReadWholeFile(kept_path)).size(), 1u);
    EXPECT_EQ(ReadWholeFile(dropped_path), "");
}

// Four threads write into one file: every line arrives whole, none is lost.
TEST_F(HostDeruLogging, FourThreadsWriteWholeLinesToOneFile) {
    const std::string path = dir_.File("threads.log");
    MakeRoutedOutput(DERULogging::LOG_OUT_FILE, path);
    ASSERT_TRUE(log_.AddLogType(kGen, "Gen", true));
    ASSERT_TRUE(log_.AssociateLogType(0, kGen));
    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            // Threads 1 and 3 log as kGen, 0 and 2 as kStartup; both types lead to the same
            // output.
            const unsigned long type = t % 2 ? kGen : kStartup;
            for (int i = 0; i < kPerThread; ++i) {
                const std::string message = "thread " + std::to_string(t) + " line " + std::to_string(i);
                log_.WriteLog(type, sstring(message.c_str()));
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> seen;
    for (const std::string& line : Lines(ReadWholeFile(path))) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kStampedLine)) << line;
        seen.insert(match[2]);
    }
    // Each message is unique, so 4 threads times 2000 lines must leave 8000 entries in the set; a
    // lost line lowers the count.
    EXPECT_EQ(seen.size(), 4u * kPerThread);
    EXPECT_TRUE(seen.count("thread 3 line 1999"));
}

// Four threads into a size-limited file: the file never grows past its maximum.
TEST_F(HostDeruLogging, FourThreadsIntoALimitedFileStayWithinTheRing) {
    const std::string path = dir_.File("ring.log");
    MakeRoutedOutput(DERULogging::LOG_OUT_FILE, path, false, 4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 1000; ++i) log_.WriteLog(kStartup, sstring(("t" + std::to_string(t)).c_str()));
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string content = ReadWholeFile(path);
    // "Startup: ", a 17-character stamp, ": t0" and a newline take 31 bytes. The 4000 lines make
    // 124000 bytes, about 30 times the 4 KiB limit, so the file has wrapped and is exactly full.
    EXPECT_EQ(content.size(), 4u * 1024u);
    // a ring splits lines only where it wraps and where the newest text stops:
    // the start of the file, the end of the file and the write position
    int whole = 0, broken = 0;
    for (const std::string& line : Lines(content)) (std::regex_match(line, kStampedLine) ? whole : broken)++;
    EXPECT_LE(broken, 3);
    // 4096 bytes hold about 132 lines of 31 bytes, so more than 100 whole ones shows that the
    // threads did not cut into each other's lines.
    EXPECT_GT(whole, 100);
}

}  // namespace
