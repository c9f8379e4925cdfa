#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace snmp::dpi {

// Packet types of DPI 2.0.
enum PacketType : std::uint8_t {
    kGet = 1,
    kGetNext = 2,
    kSet = 3,
    kTrap = 4,
    kResponse = 5,
    kRegister = 6,
    kUnregister = 7,
    kOpen = 8,
    kClose = 9,
    kCommit = 10,
    kUndo = 11,
    kGetBulk = 12,
    kTrapV2 = 13,
    kInform = 14,
    kAreYouThere = 15,
};

// Value types carried in bindings.
enum ValueType : std::uint8_t {
    kOctetString = 2,
    kObjectIdentifier = 3,
    kNull = 4,
    kIpAddress = 5,
    kDisplayString = 9,
    kBitString = 10,
    kNsapAddress = 11,
    kCounter64 = 13,
    kOpaque = 14,
    kNoSuchObject = 15,
    kNoSuchInstance = 16,
    kEndOfMibView = 17,
    kInteger32 = 129,
    kUnsigned32 = 133,
    kCounter32 = 134,
    kGauge32 = 135,
    kTimeTicks = 136,
    kUInteger32 = 140,
};

// The version 1 forms write IpAddress under this number.
constexpr std::uint8_t kVersion1IpAddress = 133;

// Error codes of RESPONSE packets used by this code.
enum ErrorCode : std::uint8_t {
    kNoError = 0,
    kTooBig = 1,
    kNoSuchName = 2,
    kBadValue = 3,
    kReadOnly = 4,
    kGenErr = 5,
    kNotWritable = 17,
    kOtherError = 101,
};

constexpr std::size_t kMaxPacketSize = 4096;  // length bytes included

// One variable binding. For GET and GETNEXT only the names are used.
// Integer kinds (types 129 and above, and Counter64) keep their value bytes in
// network order, as they travel; value_as_u32 / make_u32_value convert.
struct VarBind {
    std::string group;     // ends in "." as DPI writes group identifiers
    std::string instance;  // may be empty
    std::uint8_t type = kNull;
    std::vector<std::uint8_t> value;

    // group followed by instance, without a trailing ".".
    [[nodiscard]] std::string object() const;
};

[[nodiscard]] std::uint32_t value_as_u32(const std::vector<std::uint8_t>& value);
[[nodiscard]] std::vector<std::uint8_t> make_u32_value(std::uint32_t number);
[[nodiscard]] bool is_integer_type(std::uint8_t type);

struct Registration {
    std::uint16_t timeout = 0;
    std::int32_t priority = -1;
    std::string group;
    std::uint8_t bulk_selection = 0;
    std::uint8_t view_selection = 0;
};

struct Unregistration {
    std::uint8_t reason = 0;
    std::string group;
};

struct OpenData {
    std::string identity;
    std::string description;
    std::uint16_t timeout = 0;
    std::uint16_t max_bindings = 0;
    std::uint8_t character_set = 0;
    std::vector<std::uint8_t> password;
};

// One DPI packet: the header and the data of its type. Only the fields of
// `type` are meaningful.
struct Packet {
    std::uint8_t protocol_major = 2;
    std::uint8_t version = 2;
    std::uint8_t release = 0;
    std::uint16_t packet_id = 0;
    std::uint8_t type = kAreYouThere;
    std::vector<std::uint8_t> community;  // GET, GETNEXT, SET, COMMIT, UNDO of version 2

    std::vector<VarBind> bindings;        // GET, GETNEXT, SET, COMMIT, UNDO, TRAP, RESPONSE

    std::int32_t generic_trap = 0;        // TRAP
    std::int32_t specific_trap = 0;
    std::optional<std::string> enterprise;

    std::uint8_t error_code = 0;          // RESPONSE
    std::int32_t error_index = 0;

    std::vector<Registration> registrations;      // REGISTER
    std::vector<Unregistration> unregistrations;  // UNREGISTER
    OpenData open;                                // OPEN
    std::uint8_t close_reason = 0;                // CLOSE
};

[[nodiscard]] bool has_community(const Packet& packet);

}  // namespace snmp::dpi
