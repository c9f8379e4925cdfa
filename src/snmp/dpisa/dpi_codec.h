#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "snmp/dpisa/dpi_packet.h"

namespace snmp::dpi {

enum class DecodeStatus { Complete, NeedMore, Malformed };

struct Decoded {
    DecodeStatus status = DecodeStatus::NeedMore;
    Packet packet;
    std::size_t consumed = 0;  // length bytes included; 0 unless Complete
};

// Parses the first packet of a byte stream (2-byte length in network order,
// then the packet). NeedMore while the packet is not complete; Malformed when
// the bytes are no DPI packet this code accepts. Never reads past the length.
[[nodiscard]] Decoded decode_packet(std::span<const std::uint8_t> bytes);

enum class EncodeStatus { Ok = 0, Invalid = -1, TooBig = -2, NoWriter = -3 };

struct Encoded {
    EncodeStatus status = EncodeStatus::Invalid;
    std::vector<std::uint8_t> bytes;  // with the 2 length bytes in front
    std::size_t bindings_written = 0;
};

// Serialises a packet record; refuses records whose values or groups break the
// rules of DPI (see dpi_codec.cpp) and packets of kMaxPacketSize or more.
[[nodiscard]] Encoded encode_packet(const Packet& packet);

}  // namespace snmp::dpi
