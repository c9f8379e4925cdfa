#pragma once
// The records in which a run-as-user child sends its outcome to the daemon: 268
// bytes each, integers in the machine's order (both ends are this program).
//   0  4    return code: 0 in a data record, else the child's return code
//   4  4    errno when a code record was written, 0 in a data record
//   8  256  data: a piece of the child's answer
//   264 4   data bytes used, 1 to 256, in a data record; 0 in a code record
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

constexpr std::size_t kPipeRecordSize = 268;
constexpr std::size_t kPipeRecordData = 256;

struct PipeRecord {
    std::int32_t code = 0;
    std::int32_t error = 0;
    std::uint32_t used = 0;
    std::uint8_t data[kPipeRecordData] = {};
};

std::vector<std::uint8_t> EncodePipeRecord(const PipeRecord& record);
// None for a record whose fields contradict each other (a data record without
// data or with more than 256 bytes, a code record carrying data).
std::optional<PipeRecord> DecodePipeRecord(std::span<const std::uint8_t, kPipeRecordSize> bytes);

// Child side: one record per write, so each arrives whole.
bool WriteCodeRecord(int descriptor, int code, int error);
bool WriteDataRecords(int descriptor, std::span<const std::uint8_t> answer);

// Parent side: reads records to end of file.
struct RelayOutcome {
    enum Kind { Data, Code, ReadFailed, Malformed } kind = Data;
    int code = 0;   // Code: the child's return code
    int error = 0;  // Code: the child's errno; ReadFailed: the read's errno
    std::vector<std::uint8_t> answer;  // Data: the bytes of every data record, in order
};
RelayOutcome ReadPipeRecords(int descriptor);
