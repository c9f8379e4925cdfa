/*
 * Builds an SNMP GET for a DPI port object as ready-made BER bytes and picks the port out of the
 * answer by matching its ending. Both directions share object_oid, so the kind must be the same in
 * both calls.
 */
#include "snmp/dpisa/port_query.h"

#include <algorithm>
#include <array>

namespace snmp::dpi {
namespace {

constexpr std::size_t kQueryCapacity = 144;

std::array<std::uint8_t, 13> object_oid(std::uint8_t kind) {
    return {0x06, 0x0b, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x02, 0x02, 0x01, 0x01, kind, 0x00};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> build_port_query(std::string_view community, std::uint8_t kind) {
    // The 35 bytes are 3 for the version, 2 in front of the community and 30 for the PDU. A
    // community of 92 bytes gives 127, the largest length that fits one byte.
    if (kind >= 4 || community.size() + 35 >= 128) return std::nullopt;
    std::vector<std::uint8_t> message = {0x30, static_cast<std::uint8_t>(community.size() + 35),
                                         0x02, 0x01, 0x00,
                                         0x04, static_cast<std::uint8_t>(community.size())};
    message.insert(message.end(), community.begin(), community.end());
    const std::uint8_t pdu_head[] = {0xa0, 0x1c, 0x02, 0x01, 0x01, 0x02, 0x01, 0x00, 0x02,
                                     0x01, 0x00, 0x30, 0x11, 0x30, 0x0f};
    message.insert(message.end(), std::begin(pdu_head), std::end(pdu_head));
    const auto oid = object_oid(kind);
    message.insert(message.end(), oid.begin(), oid.end());
    message.push_back(0x05);
    message.push_back(0x00);
    if (message.size() > kQueryCapacity) return std::nullopt;
    return message;
}

std::optional<int> extract_port(std::span<const std::uint8_t> answer, std::uint8_t kind) {
    const auto oid = object_oid(kind);
    // The length of the INTEGER is unknown, so each is tried from the end. Port 1234 ends in 02 02
    // 04 d2; port 50000 needs a leading zero to stay positive, 02 03 00 c3 50.
    for (std::size_t content = 1; content <= 3; ++content) {
        const std::size_t tail = oid.size() + 2 + content;
        if (answer.size() < tail) continue;
        const auto ending = answer.subspan(answer.size() - tail);
        if (!std::equal(oid.begin(), oid.end(), ending.begin())) continue;
        if (ending[oid.size()] != 0x02 || ending[oid.size() + 1] != content) continue;
        const auto digits = ending.subspan(oid.size() + 2);
        if (digits[0] & 0x80) return std::nullopt;  // a negative INTEGER is no port
        int port = 0;
        for (std::uint8_t byte : digits) port = (port << 8) | byte;
        return port;
    }
    return std::nullopt;
}

}  // namespace snmp::dpi
