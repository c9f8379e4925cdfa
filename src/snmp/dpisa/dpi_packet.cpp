/*
 * Helpers for the packet records: joining names, converting 32-bit values to and from network
 * order, and classifying types.
 */
#include "snmp/dpisa/dpi_packet.h"

namespace snmp::dpi {

std::string VarBind::object() const {
    std::string text = group + instance;
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

std::uint32_t value_as_u32(const std::vector<std::uint8_t>& value) {
    std::uint32_t number = 0;
    // Bytes 0x01 0x02 give 258, an empty value gives 0, and bytes after the fourth are ignored.
    for (std::size_t i = 0; i < value.size() && i < 4; ++i) number = (number << 8) | value[i];
    return number;
}

std::vector<std::uint8_t> make_u32_value(std::uint32_t number) {
    return {static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
            static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

// Counter64 is 13 and so not included.
bool is_integer_type(std::uint8_t type) { return type >= 129; }

bool has_community(const Packet& packet) {
    if (packet.version != 2) return false;
    switch (packet.type) {
    case kGet: case kGetNext: case kSet: case kCommit: case kUndo: return true;
    default: return false;
    }
}

}  // namespace snmp::dpi
