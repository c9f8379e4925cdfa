#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "snmp/dpisa/dpi_packet.h"

namespace snmp::dpi {

using Bytes = std::vector<std::uint8_t>;

// Packet ids of version 2 headers come from one process-wide counter that
// starts at 0 and wraps after 65535.
[[nodiscard]] std::uint16_t next_packet_id();
void set_next_packet_id(std::uint16_t id);

// Header for `type`; version 1 with release 0 or 1, or version 2 release 0
// (which takes the next packet id). Nothing for other versions.
[[nodiscard]] std::optional<Packet> mkDPIhdr_version(std::uint8_t type, std::uint8_t version, std::uint8_t release);

// The group must be an OID text (a trailing "." allowed); an instance, when
// given, a lenient OID text without trailing ".".
[[nodiscard]] bool group_or_instance_invalid(const std::string& group, const std::string& instance);

// Append one record to a list; false (and nothing appended) when invalid.
[[nodiscard]] bool mkDPIget_packet(std::vector<VarBind>& list, const std::string& group, const std::string& instance);
[[nodiscard]] bool mkDPInext_packet(std::vector<VarBind>& list, const std::string& group, const std::string& instance);
[[nodiscard]] bool mkDPIset_packet(std::vector<VarBind>& list, const std::string& group, const std::string& instance,
                                   std::uint8_t type, const Bytes& value);
[[nodiscard]] bool mkDPIreg_packet(std::vector<Registration>& list, std::uint16_t timeout, std::int32_t priority,
                                   const std::string& group, std::uint8_t bulk_selection, std::uint8_t view_selection);
[[nodiscard]] bool mkDPIureg_packet(std::vector<Unregistration>& list, std::uint8_t reason, const std::string& group);

// Whole serialised packets (length bytes in front), or nothing when a check fails.
[[nodiscard]] std::optional<Bytes> mkDPIopen(const std::string& identity, const std::string& description,
                                             std::uint32_t timeout, std::uint32_t max_bindings,
                                             std::uint8_t character_set, const Bytes& password);
[[nodiscard]] std::optional<Bytes> mkDPIclose(std::uint8_t reason);
[[nodiscard]] std::optional<Bytes> mkDPIreg(std::uint32_t timeout, std::int32_t priority, const std::string& group,
                                            std::uint8_t bulk_selection, std::uint8_t view_selection);
[[nodiscard]] std::optional<Bytes> mkDPIureg(std::uint8_t reason, const std::string& group);
[[nodiscard]] std::optional<Bytes> mkDPIayt();
[[nodiscard]] std::optional<Bytes> mkDPItrape(std::int32_t generic, std::int32_t specific,
                                              const std::vector<VarBind>& bindings,
                                              const std::optional<std::string>& enterprise);
// RESPONSE to `request`, with its version, release and packet id.
[[nodiscard]] std::optional<Bytes> mkDPIresp(const Packet& request, std::int32_t error_code, std::int32_t error_index,
                                             const std::vector<VarBind>& bindings);
[[nodiscard]] std::optional<Bytes> mkDPIpacket(const Packet& packet);

}  // namespace snmp::dpi
