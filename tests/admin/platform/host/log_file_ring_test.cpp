/*
 * Exercises the log writer that treats a file as a ring of a given number of KiB, with 0 meaning
 * no limit. Each test opens a fresh file in its own temp directory and passes one LogFilePosition
 * through successive writes, since that object carries the next write offset from call to call.
 * The tests then compare both the position and the bytes on disk.
 */
#include "admin/platform/host/log_file_ring.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "child_run.h"

namespace {

class HostLogFileRing : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.File("ring.log");
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override { ::close(fd_); }

    TempDir dir_;
    std::string path_;
    int fd_ = -1;
};

// A maximum of 0 turns wrapping off, so the second entry lands after the first and nothing is
// overwritten.
TEST_F(HostLogFileRing, WithoutMaximumLinesFollowEachOther) {
    LogFilePosition position;
    WriteLogEntryToFile(fd_, 0, position, "one\n");
    WriteLogEntryToFile(fd_, 0, position, "two\n");
    EXPECT_EQ(ReadWholeFile(path_), "one\ntwo\n");
}

TEST_F(HostLogFileRing, SecondLineWrapsOverTheStartOfTheFirst) {
    LogFilePosition position;
    const std::string first(600, 'a');
    std::string second(600, 'b');
    // The ring holds 1024 bytes and the second line starts at 600, so 1024 - 600 = 424 bytes fit
    // and the last 176 go to offset 0. Marking those with 'c' shows which part went where.
    for (std::size_t i = 424; i < 600; ++i) second[i] = 'c';  // the part that wraps
    WriteLogEntryToFile(fd_, 1, position, first);
    EXPECT_EQ(position.kib, 0u);
    EXPECT_EQ(position.bytes, 600u);
    WriteLogEntryToFile(fd_, 1, position, second);
    EXPECT_EQ(position.kib, 0u);
    EXPECT_EQ(position.bytes, 176u);

    const std::string content = ReadWholeFile(path_);
    ASSERT_EQ(content.size(), 1024u);
    EXPECT_EQ(content.substr(0, 176), std::string(176, 'c'));
    EXPECT_EQ(content.substr(176, 424), std::string(424, 'a'));
    EXPECT_EQ(content.substr(600, 424), std::string(424, 'b'));
}

TEST_F(HostLogFileRing, LineLongerThanTheRingKeepsOnlyItsEnd) {
    LogFilePosition position;
    std::string line;
    for (int i = 0; i < 3000; ++i) line += static_cast<char>('a' + i % 26);
    WriteLogEntryToFile(fd_, 1, position, line);
    EXPECT_EQ(position.kib, 0u);
    EXPECT_EQ(position.bytes, 0u);
    // Only the last 1024 of the 3000 bytes survive, laid down from offset 0. They fill the ring
    // exactly, so the position is back at 0 and the next line overwrites the start.
    EXPECT_EQ(ReadWholeFile(path_), line.substr(3000 - 1024));

    WriteLogEntryToFile(fd_, 1, position, "next\n");
    EXPECT_EQ(ReadWholeFile(path_).substr(0, 5), "next\n");
    EXPECT_EQ(position.bytes, 5u);
}

TEST_F(HostLogFileRing, LineEndingExactlyAtTheMaximumWrapsToZero) {
    LogFilePosition position;
    WriteLogEntryToFile(fd_, 1, position, std::string(1000, 'x'));
    WriteLogEntryToFile(fd_, 1, position, std::string(24, 'y'));
    // 1000 + 24 = 1024 reaches the maximum exactly. The position must already read 0 here, not 1
    // KiB, although no byte has wrapped yet.
    EXPECT_EQ(position.kib, 0u);
    EXPECT_EQ(position.bytes, 0u);
    EXPECT_EQ(ReadWholeFile(path_).size(), 1024u);
}

TEST_F(HostLogFileRing, CountsWholeKibAcrossManyLines) {
    LogFilePosition position;
    for (int i = 0; i < 100; ++i) WriteLogEntryToFile(fd_, 4, position, std::string(30, 'z'));
    // 100 lines of 30 bytes make 3000, below the 4096 maximum, so nothing wraps. The position
    // splits this into 2 whole KiB and 952 bytes.
    EXPECT_EQ(position.kib * 1024 + position.bytes, 3000u);
    EXPECT_EQ(position.kib, 2u);
    EXPECT_EQ(position.bytes, 3000u - 2048u);
}

}  // namespace
