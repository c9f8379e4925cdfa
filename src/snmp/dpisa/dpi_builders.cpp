/*
 * Checks arguments and builds DPI packets, either as records appended to a caller's list or as
 * finished bytes. The whole-packet functions share one path: validate, take a version 2 header,
 * fill in the fields for that type and hand the packet to the encoder. Each such header draws an
 * id from one counter, so the order of calls decides the ids. Apart from the response builder,
 * they check arguments before taking the header, so a refused argument uses up no id.
 */
#include "snmp/dpisa/dpi_builders.h"

#include "snmp/dpisa/dpi_codec.h"
#include "snmp/dpisa/oid_text.h"

namespace snmp::dpi {
namespace {

std::uint16_t g_next_packet_id = 0;

// Drops one dot at most: "1.3.6." becomes "1.3.6", but "1.3.6.." keeps a dot for the validity
// check to judge.
std::string without_trailing_dot(const std::string& text) {
    if (!text.empty() && text.back() == '.') return text.substr(0, text.size() - 1);
    return text;
}

bool group_valid(const std::string& group) { return oid_text_valid(without_trailing_dot(group)); }

// Version 2 release 0 is a known pair, so the result always holds a packet. The builders below
// rely on that when they dereference it unchecked.
std::optional<Packet> version2_header(std::uint8_t type) { return mkDPIhdr_version(type, 2, 0); }

}  // namespace

// Hands out the current value and then advances: after set_next_packet_id(7) the next two ids are
// 7 and 8.
std::uint16_t next_packet_id() { return g_next_packet_id++; }
void set_next_packet_id(std::uint16_t id) { g_next_packet_id = id; }

std::optional<Packet> mkDPIhdr_version(std::uint8_t type, std::uint8_t version, std::uint8_t release) {
    const bool known = (version == 1 && release <= 1) || (version == 2 && release == 0);
    if (!known) return std::nullopt;
    Packet packet;
    packet.version = version;
    packet.release = release;
    packet.type = type;
    // Version 1 headers leave both the counter and the packet's default id alone.
    if (version == 2) packet.packet_id = next_packet_id();
    return packet;
}

// True means invalid, the reverse of the builders that call it. An empty instance is accepted;
// otherwise a count of 0 marks text that could not be read as an OID.
bool group_or_instance_invalid(const std::string& group, const std::string& instance) {
    if (!group_valid(group)) return true;
    if (instance.empty()) return false;
    return oid_text_count(instance, OidCheck::Lenient) == 0;
}

bool mkDPIget_packet(std::vector<VarBind>& list, const std::string& group, const std::string& instance) {
    if (group_or_instance_invalid(group, instance)) return false;
    // A get carries no value, so the record has the null type and no bytes. The group is stored as
    // given, with any trailing dot.
    list.push_back(VarBind{group, instance, kNull, {}});
    return true;
}

bool mkDPInext_packet(std::vector<VarBind>& list, const std::string& group, const std::string& instance) {
    // Get and next records are identical; the difference lies in the type of the packet that
    // carries the list.
    return mkDPIget_packet(list, group, instance);
}

bool mkDPIset_packet(std::vector<VarBind>& list, const std::string& group, const std::string& instance,
                     std::uint8_t type, const Bytes& value) {
    if (group_or_instance_invalid(group, instance)) return false;
    // The value is not compared with its type here, so the caller must supply bytes that match.
    list.push_back(VarBind{group, instance, type, value});
    return true;
}

bool mkDPIreg_packet(std::vector<Registration>& list, std::uint16_t timeout, std::int32_t priority,
                     const std::string& group, std::uint8_t bulk_selection, std::uint8_t view_selection) {
    // -1 is the lowest priority allowed, and both selection fields accept only 0 or 1.
    if (!group_valid(group) || priority < -1 || bulk_selection > 1 || view_selection > 1) return false;
    list.push_back(Registration{timeout, priority, group, bulk_selection, view_selection});
    return true;
}

bool mkDPIureg_packet(std::vector<Unregistration>& list, std::uint8_t reason, const std::string& group) {
    if (!group_valid(group)) return false;
    list.push_back(Unregistration{reason, group});
    return true;
}

std::optional<Bytes> mkDPIpacket(const Packet& packet) {
    Encoded encoded = encode_packet(packet);
    if (encoded.status != EncodeStatus::Ok) return std::nullopt;
    // Returning a member does not move it by itself, so std::move spares a copy of the whole
    // packet.
    return std::move(encoded.bytes);
}

std::optional<Bytes> mkDPIopen(const std::string& identity, const std::string& description, std::uint32_t timeout,
                               std::uint32_t max_bindings, std::uint8_t character_set, const Bytes& password) {
    // Timeout and binding limit come in as 32 bits so that too large a value is refused: cast
    // straight to 16 bits, 65536 would become 0. The identity, unlike a group, is checked without
    // removing a trailing dot.
    if (!oid_text_valid(identity) || timeout > 0xffff || max_bindings > 0xffff || password.size() > 0xffff)
        return std::nullopt;
    // The description may be at most 255 bytes long.
    if (description.size() >= 256 || character_set > 1) return std::nullopt;
    auto packet = version2_header(kOpen);
    packet->open = OpenData{identity, description, static_cast<std::uint16_t>(timeout),
                            static_cast<std::uint16_t>(max_bindings), character_set, password};
    return mkDPIpacket(*packet);
}

std::optional<Bytes> mkDPIclose(std::uint8_t reason) {
    auto packet = version2_header(kClose);
    packet->close_reason = reason;
    return mkDPIpacket(*packet);
}

std::optional<Bytes> mkDPIreg(std::uint32_t timeout, std::int32_t priority, const std::string& group,
                              std::uint8_t bulk_selection, std::uint8_t view_selection) {
    // Must come before the narrowing cast below, since mkDPIreg_packet sees only 16 bits and could
    // not notice the loss. That function makes the remaining checks on a list of one.
    if (timeout > 0xffff) return std::nullopt;
    std::vector<Registration> registrations;
    if (!mkDPIreg_packet(registrations, static_cast<std::uint16_t>(timeout), priority, group, bulk_selection,
                         view_selection))
        return std::nullopt;
    auto packet = version2_header(kRegister);
    packet->registrations = std::move(registrations);
    return mkDPIpacket(*packet);
}

std::optional<Bytes> mkDPIureg(std::uint8_t reason, const std::string& group) {
    std::vector<Unregistration> unregistrations;
    if (!mkDPIureg_packet(unregistrations, reason, group)) return std::nullopt;
    auto packet = version2_header(kUnregister);
    packet->unregistrations = std::move(unregistrations);
    return mkDPIpacket(*packet);
}

std::optional<Bytes> mkDPIayt() { return mkDPIpacket(*version2_header(kAreYouThere)); }

std::optional<Bytes> mkDPItrape(std::int32_t generic, std::int32_t specific, const std::vector<VarBind>& bindings,
                                const std::optional<std::string>& enterprise) {
    // A specific code goes only with generic 6: (6, 12) and (2, 0) pass, (2, 5) is refused.
    if (generic < 0 || generic > 6 || (generic != 6 && specific != 0)) return std::nullopt;
    // The enterprise may be left out, but a trailing dot, which groups may have, is refused here.
    if (enterprise && (!oid_text_valid(*enterprise) || enterprise->back() == '.')) return std::nullopt;
    auto packet = version2_header(kTrap);
    packet->generic_trap = generic;
    packet->specific_trap = specific;
    packet->enterprise = enterprise;
    packet->bindings = bindings;
    return mkDPIpacket(*packet);
}

std::optional<Bytes> mkDPIresp(const Packet& request, std::int32_t error_code, std::int32_t error_index,
                               const std::vector<VarBind>& bindings) {
    auto packet = version2_header(kResponse);  // advances the id counter, as every new header does
    if (error_code < 0 || error_code > 255 || error_index < 0) return std::nullopt;
    // Replaces the fresh header's version, release and id with those of the request, so the answer
    // can be matched to it. The id drawn above goes unused, even when the error arguments are
    // refused.
    packet->protocol_major = request.protocol_major;
    packet->version = request.version;
    packet->release = request.release;
    packet->packet_id = request.packet_id;
    packet->error_code = static_cast<std::uint8_t>(error_code);
    packet->error_index = error_index;
    packet->bindings = bindings;
    // Encodes directly instead of through mkDPIpacket, because the index check below needs the
    // number of bindings written.
    Encoded encoded = encode_packet(*packet);
    if (encoded.status != EncodeStatus::Ok) return std::nullopt;
    // For these five request types the error index is not tied to a binding, so it may be larger
    // than the list.
    const bool index_needs_binding = request.type != kRegister && request.type != kUnregister &&
                                     request.type != kOpen && request.type != kClose &&
                                     request.type != kAreYouThere;
    // The index counts from 1, with 0 naming no binding: with two bindings written, 2 passes and 3
    // is refused. An empty list skips the check.
    if (!bindings.empty() && index_needs_binding &&
        static_cast<std::size_t>(error_index) > encoded.bindings_written)
        return std::nullopt;
    return std::move(encoded.bytes);
}

}  // namespace snmp::dpi
