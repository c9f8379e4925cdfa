/*
 * Tests the fixed-size records that carry a child's answer, or the code it failed with, through a
 * pipe. A test writes records to a Pipe, closes the write end and reads them back, either raw
 * through RawRecords or joined by ReadPipeRecords into one RelayOutcome. The write end has to be
 * closed before reading to the end, or the reader would wait for more. One thread writes
 * everything first, so what a test writes must fit in the pipe's buffer.
 */
#include "admin/daemon/methods/pipe_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        read_end = ends[0];
        write_end = ends[1];
    }
    ~Pipe() {
        CloseWriter();
        ::close(read_end);
    }
    void CloseWriter() {
        // The mark of -1 lets RawRecords, a test and the destructor all call this without closing
        // a reused descriptor number.
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
    // Every record on the pipe, read raw.
    std::vector<PipeRecord> RawRecords() {
        CloseWriter();
        std::vector<PipeRecord> records;
        std::uint8_t buffer[kPipeRecordSize];
        // End of file and a piece shorter than a record both end the loop.
        while (::read(read_end, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
            auto record = DecodePipeRecord(std::span<const std::uint8_t, kPipeRecordSize>(buffer, kPipeRecordSize));
            EXPECT_TRUE(record.has_value());
            if (record) records.push_back(*record);
        }
        return records;
    }
};

Bytes Pattern(std::size_t size) {
    Bytes bytes(size);
    // The product is cut to a byte, so index 37 gives 259 and is stored as 3. Neighbouring bytes
    // differ, which makes a shifted or lost byte visible in the joined answer.
    for (std::size_t index = 0; index < size; ++index) bytes[index] = static_cast<std::uint8_t>(index * 7);
    return bytes;
}

TEST(DrunamdPipeRecord, AnswerTravelsInPiecesOf256Bytes) {
    // A full piece is sent before a shorter last one: 600 is 256 + 256 + 88. Size 0 writes no
    // record at all.
    const struct {
        std::size_t size;
        std::vector<std::uint32_t> pieces;
    } cases[] = {{0, {}}, {1, {1}}, {256, {256}}, {257, {256, 1}}, {600, {256, 256, 88}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Pipe pipe;
        const Bytes answer = Pattern(c.size);
        ASSERT_TRUE(WriteDataRecords(pipe.write_end, answer));
        Bytes joined;
        std::vector<std::uint32_t> pieces;
        for (const PipeRecord& record : pipe.RawRecords()) {
            EXPECT_EQ(record.code, 0);
            EXPECT_EQ(record.error, 0);
            pieces.push_back(record.used);
            joined.insert(joined.end(), record.data, record.data + record.used);
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(joined, answer);
    }
}

TEST(DrunamdPipeRecord, RelayGivesTheAnswerOrTheFirstCode) {
    {
        Pipe pipe;
        ASSERT_TRUE(WriteDataRecords(pipe.write_end, Pattern(600)));
        pipe.CloseWriter();
        const RelayOutcome outcome = ReadPipeRecords(pipe.read_end);
        EXPECT_EQ(outcome.kind, RelayOutcome::Data);
        EXPECT_EQ(outcome.answer, Pattern(600));
    }
    {
        Pipe pipe;
        // The 300 bytes travel as two data records, 256 and 44, ahead of the code. The reader has
        // already taken them in when the code arrives and must drop them.
        ASSERT_TRUE(WriteDataRecords(pipe.write_end, Pattern(300)));
        ASSERT_TRUE(WriteCodeRecord(pipe.write_end, 6, 13));
        pipe.CloseWriter();
        const RelayOutcome outcome = ReadPipeRecords(pipe.read_end);
        EXPECT_EQ(outcome.kind, RelayOutcome::Code);
        EXPECT_EQ(outcome.code, 6);
        EXPECT_EQ(outcome.error, 13);
        EXPECT_TRUE(outcome.answer.empty()) << "a failing child's fields never reach the client";
    }
    {
        // A pipe closed without a record is a valid empty answer, the counterpart of size 0 above.
        Pipe pipe;
        pipe.CloseWriter();
        const RelayOutcome outcome = ReadPipeRecords(pipe.read_end);
        EXPECT_EQ(outcome.kind, RelayOutcome::Data);
        EXPECT_TRUE(outcome.answer.empty());
    }
}

TEST(DrunamdPipeRecord, RefusesCutAndContradictoryRecords) {
    {
        Pipe pipe;
        // End of file inside a record must not pass for the end of an answer.
        const Bytes half(kPipeRecordSize / 2, 0);
        ASSERT_EQ(::write(pipe.write_end, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        pipe.CloseWriter();
        EXPECT_EQ(ReadPipeRecords(pipe.read_end).kind, RelayOutcome::Malformed);
    }
    const auto decode = [](const PipeRecord& record) {
        const Bytes bytes = EncodePipeRecord(record);
        return DecodePipeRecord(std::span<const std::uint8_t, kPipeRecordSize>(bytes.data(), kPipeRecordSize));
    };
    // No code and no bytes: such a record says nothing, as an empty answer is sent as no record.
    PipeRecord empty_data;
    EXPECT_FALSE(decode(empty_data));
    PipeRecord oversized;
    // One more than the 256 bytes a record carries; a reader trusting it would run past the data.
    oversized.used = 257;
    EXPECT_FALSE(decode(oversized));
    PipeRecord code_with_data;
    code_with_data.code = 9;
    code_with_data.used = 4;
    EXPECT_FALSE(decode(code_with_data));
    PipeRecord good;
    good.used = 3;
    // Index 2 is the last byte that a used count of 3 covers.
    good.data[2] = 0x42;
    const auto round = decode(good);
    ASSERT_TRUE(round);
    EXPECT_EQ(round->used, 3u);
    EXPECT_EQ(round->data[2], 0x42);
}

}  // namespace
