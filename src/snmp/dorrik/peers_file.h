#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace snmp {

constexpr const char* kPeersFilePath = "/etc/snmpd.peers";

struct PeerEntry {
    int line_number = 0;  // lines read up to the matching one
    std::string identity;
    std::string password;
};

// The first line of a peers file text whose first field is exactly `name`.
// Fields are separated by blanks, tabs, newlines, vertical tabs, form feeds
// and double quotes; "#" starts a comment.
[[nodiscard]] std::optional<PeerEntry> find_peer(std::string_view text, std::string_view name);

}  // namespace snmp
