#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "snmp/dorrik/ber.h"
#include "snmp/dorrik/snmp_value.h"

namespace snmp {

// SMUX and SNMPv1 PDU tags.
enum PduTag : std::uint8_t {
    kSmuxOpen = 0x60,
    kSmuxClose = 0x41,
    kSmuxRReq = 0x62,
    kSmuxRRsp = 0x43,
    kSmuxSOut = 0x44,
    kGetRequest = 0xa0,
    kGetNextRequest = 0xa1,
    kGetResponse = 0xa2,
    kSetRequest = 0xa3,
    kTrapPdu = 0xa4,
};

// RReqPDU operations.
enum RegisterOperation : std::int32_t { kOperationDelete = 0, kOperationReadOnly = 1, kOperationReadWrite = 2 };

constexpr std::size_t kMaxFieldLength = 255;    // description and password
constexpr std::size_t kMaxPduBindings = 4097;
constexpr std::size_t kMaxTrapBindings = 257;
constexpr std::size_t kMaxEncodedSize = 4096;

struct VarBind {
    Oid name;
    Value value;
    bool operator==(const VarBind&) const = default;
};

struct SnmpPdu {
    std::int32_t request_id = 0;
    std::int32_t error_status = 0;
    std::int32_t error_index = 0;
    std::uint8_t type = kGetRequest;
    std::vector<VarBind> bindings;
    bool operator==(const SnmpPdu&) const = default;
};

struct TrapPdu {
    Oid enterprise;
    std::array<std::uint8_t, 4> agent_addr = {0, 0, 0, 0};
    std::int32_t generic_trap = 0;
    std::int32_t specific_trap = 0;
    std::uint32_t time_stamp = 0;
    std::vector<VarBind> bindings;
    bool operator==(const TrapPdu&) const = default;
};

// One SMUX message; only the fields of `type` are meaningful.
struct SmuxMessage {
    std::uint8_t type = kSmuxClose;
    std::int32_t version = 0;      // Open
    std::int32_t value = 0;        // Close reason, RRsp priority or -1, SOut commit/rollback
    std::int32_t priority = -1;    // RReq
    std::int32_t operation = kOperationReadWrite;  // RReq
    std::string description;       // Open, at most 255 bytes
    std::string password;          // Open, at most 255 bytes
    Oid identity;                  // Open identity, RReq subtree
    SnmpPdu pdu;                   // 0xa0 to 0xa3
    TrapPdu trap;                  // 0xa4
    bool operator==(const SmuxMessage&) const = default;
};

enum class DecodeStatus { Complete, NeedMore, Malformed };

struct SmuxDecoded {
    DecodeStatus status = DecodeStatus::NeedMore;
    int code = kCodecOk;           // the negative status when Malformed
    SmuxMessage message;
    std::size_t consumed = 0;
};

struct SmuxEncoded {
    int code = kCodecOk;
    std::vector<std::uint8_t> bytes;
};

// Largest SMUX PDU the decoder waits for; a longer announced length is refused
// rather than buffered.
constexpr std::size_t kMaxSmuxPduSize = 65536;

// Decodes the first SMUX PDU of a byte stream; bytes after it are left for
// the next call (see `consumed`).
[[nodiscard]] SmuxDecoded decode_smux_message(std::span<const std::uint8_t> bytes);
[[nodiscard]] SmuxEncoded encode_smux_message(const SmuxMessage& message);
// An RReqPDU for `subtree` with priority -1 (the agent picks it).
[[nodiscard]] SmuxEncoded encode_registration(const Oid& subtree, std::int32_t operation);

// Parts of SNMP PDUs, shared with whole SNMPv1 messages.
[[nodiscard]] int encode_varbinds(BerWriter& out, const std::vector<VarBind>& bindings, bool skip_counter64);
[[nodiscard]] int decode_varbinds(BerReader& in, std::vector<VarBind>& bindings, std::size_t limit);
[[nodiscard]] int encode_pdu(BerWriter& out, const SnmpPdu& pdu);
[[nodiscard]] int encode_trap_pdu(BerWriter& out, const TrapPdu& trap);
[[nodiscard]] int decode_pdu(BerReader& contents, SnmpPdu& pdu);
[[nodiscard]] int decode_trap_pdu(BerReader& contents, TrapPdu& trap);

// A whole SNMPv1 message: version, community and one PDU or trap.
struct SnmpMessage {
    std::int32_t version = 0;
    std::vector<std::uint8_t> community;
    std::uint8_t type = kGetRequest;
    SnmpPdu pdu;
    TrapPdu trap;
    bool operator==(const SnmpMessage&) const = default;
};
[[nodiscard]] SmuxEncoded encode_snmp_message(const SnmpMessage& message);
struct SnmpDecoded {
    int code = kCodecOk;
    SnmpMessage message;
};
[[nodiscard]] SnmpDecoded decode_snmp_message(std::span<const std::uint8_t> bytes);

}  // namespace snmp
