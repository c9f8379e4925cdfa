#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace snmp::dpi {

// Objects the port query can ask for: dpiPortForTCP.0 and dpiPortForUDP.0.
enum class PortKind : std::uint8_t { Tcp = 1, Udp = 2 };

// SNMPv1 GetRequest (request-id 1) for the port object; nothing when the
// community is too long for the short length form or the kind is out of range.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> build_port_query(std::string_view community,
                                                                        std::uint8_t kind);

// The port from an answer that ends with the queried object's OID and an
// INTEGER of 1 to 3 content bytes; nothing for any other ending.
[[nodiscard]] std::optional<int> extract_port(std::span<const std::uint8_t> answer, std::uint8_t kind);

}  // namespace snmp::dpi
