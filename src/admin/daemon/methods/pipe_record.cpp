/*
 * Carries a child's outcome to the daemon through a pipe in records of fixed size. The child cuts
 * its answer into data records or sends a code record; ReadPipeRecords joins the data until end of
 * file, or stops at the first code, read error or malformed record. Partial answers are dropped in
 * those three cases.
 */
#include "admin/daemon/methods/pipe_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool WriteWhole(int descriptor, const std::vector<std::uint8_t>& bytes) {
    for (;;) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A short write counts as failure and is not continued, because a record must go out in
        // one piece.
        return written == static_cast<ssize_t>(bytes.size());
    }
}

// Reads one record; 0 at a clean end of file, -1 on a failed read (errno set),
// -2 for a record cut short.
int ReadRecord(int descriptor, std::uint8_t* buffer) {
    std::size_t have = 0;
    while (have < kPipeRecordSize) {
        // A read may return part of a record, say 100 bytes; the next then asks for the remaining
        // 168.
        const ssize_t got = ::read(descriptor, buffer + have, kPipeRecordSize - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return have == 0 ? 0 : -2;
        have += static_cast<std::size_t>(got);
    }
    return 1;
}

}  // namespace

std::vector<std::uint8_t> EncodePipeRecord(const PipeRecord& record) {
    std::vector<std::uint8_t> bytes(kPipeRecordSize, 0);
    // Fields are copied one by one because the struct's order differs from the record's: `used`
    // comes before `data` in memory but at offset 264 in the record.
    std::memcpy(bytes.data(), &record.code, 4);
    std::memcpy(bytes.data() + 4, &record.error, 4);
    std::memcpy(bytes.data() + 8, record.data, kPipeRecordData);
    std::memcpy(bytes.data() + 264, &record.used, 4);
    return bytes;
}

std::optional<PipeRecord> DecodePipeRecord(std::span<const std::uint8_t, kPipeRecordSize> bytes) {
    PipeRecord record;
    std::memcpy(&record.code, bytes.data(), 4);
    std::memcpy(&record.error, bytes.data() + 4, 4);
    std::memcpy(record.data, bytes.data() + 8, kPipeRecordData);
    std::memcpy(&record.used, bytes.data() + 264, 4);
    // The upper bound also protects ReadPipeRecords, which copies `used` bytes out of the 256-byte
    // data array.
    if (record.code == 0 && (record.used == 0 || record.used > kPipeRecordData)) return std::nullopt;
    if (record.code != 0 && record.used != 0) return std::nullopt;
    return record;
}

// The code must not be 0: with no data used, DecodePipeRecord would reject the record.
bool WriteCodeRecord(int descriptor, int code, int error) {
    PipeRecord record;
    record.code = code;
    record.error = error;
    return WriteWhole(descriptor, EncodePipeRecord(record));
}

bool WriteDataRecords(int descriptor, std::span<const std::uint8_t> answer) {
    // An answer of 600 bytes becomes records of 256, 256 and 88. An empty answer writes none, and
    // the reader takes the bare end of file as an empty Data outcome.
    for (std::size_t offset = 0; offset < answer.size(); offset += kPipeRecordData) {
        PipeRecord record;
        record.used = static_cast<std::uint32_t>(std::min(kPipeRecordData, answer.size() - offset));
        std::memcpy(record.data, answer.data() + offset, record.used);
        if (!WriteWhole(descriptor, EncodePipeRecord(record))) return false;
    }
    return true;
}

RelayOutcome ReadPipeRecords(int descriptor) {
    RelayOutcome outcome;
    std::uint8_t buffer[kPipeRecordSize];
    for (;;) {
        const int status = ReadRecord(descriptor, buffer);
        if (status == 0) return outcome;
        if (status == -1) {
            outcome.kind = RelayOutcome::ReadFailed;
            outcome.error = errno;
            outcome.answer.clear();
            return outcome;
        }
        const std::optional<PipeRecord> record =
            status == 1 ? DecodePipeRecord(std::span<const std::uint8_t, kPipeRecordSize>(buffer, kPipeRecordSize))
                        : std::nullopt;
        if (!record) {
            outcome.kind = RelayOutcome::Malformed;
            outcome.answer.clear();
            return outcome;
        }
        // A code overrides data already received, so a child that fails midway yields its code and
        // no partial answer.
        if (record->code != 0) {
            outcome.kind = RelayOutcome::Code;
            outcome.code = record->code;
            outcome.error = record->error;
            outcome.answer.clear();
            return outcome;
        }
        outcome.answer.insert(outcome.answer.end(), record->data, record->data + record->used);
    }
}
