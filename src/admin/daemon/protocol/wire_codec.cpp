/*
 * Turns fields into bytes for sending and back again. Writers append to the caller's vector;
 * readers take a span and answer NeedMore instead of reading past its end.
 */
#include "admin/daemon/protocol/wire_codec.h"

void AppendU8(std::vector<std::uint8_t>& out, std::uint8_t value) { out.push_back(value); }

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void AppendString(std::vector<std::uint8_t>& out, std::span<const std::uint16_t> units) {
    // Two bytes per unit plus two for the ending 0: three units need 8 bytes.
    out.reserve(out.size() + 2 * units.size() + 2);
    for (std::uint16_t unit : units) AppendU16(out, unit);
    AppendU16(out, 0);
}

DecodedU32 DecodeU32(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return {FieldStatus::NeedMore, 0};
    const std::uint32_t value = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    return {FieldStatus::Complete, value};
}

// Bytes must begin at the same place on every call, since consumed counts from there. After 00 41
// 00 one unit is stored, consumed is 2 and the odd byte waits; a further 00 completes the string
// with consumed at 4. Each field needs a fresh progress.
FieldStatus DecodeString(std::span<const std::uint8_t> bytes, StringProgress& progress) {
    while (progress.units.size() < kMaximumStringUnits) {
        if (bytes.size() < progress.consumed + 2) return FieldStatus::NeedMore;
        const auto unit = static_cast<std::uint16_t>((bytes[progress.consumed] << 8) | bytes[progress.consumed + 1]);
        progress.consumed += 2;
        if (unit == 0) return FieldStatus::Complete;
        progress.units.push_back(unit);
    }
    return FieldStatus::Complete;
}
