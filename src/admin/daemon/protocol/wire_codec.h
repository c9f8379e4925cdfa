#pragma once
// The typed fields of request and answer bodies: u8, u16 and u32 most
// significant byte first, strings as big-endian UTF-16 units ended by a 0 unit.
// Pure functions over bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

constexpr std::size_t kMaximumStringUnits = 16384;

void AppendU8(std::vector<std::uint8_t>& out, std::uint8_t value);
void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value);
// The units and the terminating 0 unit.
void AppendString(std::vector<std::uint8_t>& out, std::span<const std::uint16_t> units);

enum class FieldStatus { Complete, NeedMore };

struct DecodedU32 {
    FieldStatus status;
    std::uint32_t value;
};
DecodedU32 DecodeU32(std::span<const std::uint8_t> bytes);

// A string field read from the front of bytes, which may arrive in pieces: call
// again with the same progress once more bytes follow. Complete at its 0 unit
// (consumed includes it) or, without one, after kMaximumStringUnits units, the
// rest staying for the next field; NeedMore while the bytes end first.
struct StringProgress {
    std::vector<std::uint16_t> units;
    std::size_t consumed = 0;
};
FieldStatus DecodeString(std::span<const std::uint8_t> bytes, StringProgress& progress);
