#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "snmp/dpisa/oid_text.h"

namespace snmp {

using Oid = std::vector<std::uint32_t>;

// ASN.1 tags of SNMP values.
enum Tag : std::uint8_t {
    kTagInteger = 0x02,
    kTagOctetString = 0x04,
    kTagNull = 0x05,
    kTagOid = 0x06,
    kTagIpAddress = 0x40,
    kTagCounter = 0x41,
    kTagGauge = 0x42,
    kTagTimeTicks = 0x43,
    kTagOpaque = 0x44,
    kTagCounter64 = 0x46,
    kTagNoSuchObject = 0x80,
    kTagNoSuchInstance = 0x81,
    kTagEndOfMibView = 0x82,
};

// Display hints carried beside a value.
enum Hint : std::uint8_t {
    kHintNone = 0,
    kHintDisplayString = 1,
    kHintHex = 2,
    kHintHexColon = 3,
    kHintTruthValue = 4,
    kHintRowStatus = 8,
    kHintTimeTicks = 9,
    kHintTimeTicksRaw = 10,
    kHintDateAndTime = 11,
    kHintStorageType = 23,
};

struct Counter64Value {
    std::uint32_t high = 0;
    std::uint32_t low = 0;
    bool operator==(const Counter64Value&) const = default;
};

// One SNMP value: its tag, display hint and the value of the tag's storage
// kind (signed or unsigned 32-bit, 64-bit counter, octets, OID, or nothing).
// IpAddress keeps its address bytes as octets, in their order.
struct Value {
    using Storage = std::variant<std::monostate, std::int32_t, std::uint32_t, Counter64Value,
                                 std::vector<std::uint8_t>, Oid>;
    std::uint8_t tag = kTagNull;
    std::uint8_t hint = kHintNone;
    Storage storage;

    bool operator==(const Value&) const = default;

    static Value null() { return Value{}; }
    static Value integer(std::int32_t number) { return Value{kTagInteger, kHintNone, number}; }
    static Value unsigned32(std::uint8_t tag, std::uint32_t number) { return Value{tag, kHintNone, number}; }
    static Value octets(std::string_view bytes, std::uint8_t hint = kHintNone);
    static Value octets(std::vector<std::uint8_t> bytes, std::uint8_t tag = kTagOctetString,
                        std::uint8_t hint = kHintNone);
    static Value ip_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static Value object_id(Oid oid) { return Value{kTagOid, kHintNone, std::move(oid)}; }
    static Value counter64(std::uint32_t high, std::uint32_t low) {
        return Value{kTagCounter64, kHintNone, Counter64Value{high, low}};
    }
    static Value exception(std::uint8_t tag) { return Value{tag, kHintNone, std::monostate{}}; }

    [[nodiscard]] const std::vector<std::uint8_t>* as_octets() const {
        return std::get_if<std::vector<std::uint8_t>>(&storage);
    }
    [[nodiscard]] const Oid* as_oid() const { return std::get_if<Oid>(&storage); }
    // Any integer kind widened; 0 for the others.
    [[nodiscard]] std::int64_t as_number() const;
};

// A value made from bytes as callers hold them: INTEGER and the unsigned tags
// from a 1-, 2- or 4-byte host-order number, octets as they are, an OID from
// dotted text, nothing for NULL and the exceptions. Nothing on bad input.
[[nodiscard]] std::optional<Value> make_value(const void* bytes, std::size_t length, std::uint8_t tag,
                                              std::uint8_t hint);

// OID from dotted text under the strict check.
[[nodiscard]] std::optional<Oid> oid_from_text(std::string_view text);
// Appends the subidentifiers of a text under the lenient check; false when invalid.
[[nodiscard]] bool oid_append_text(Oid& oid, std::string_view text);
[[nodiscard]] std::string oid_to_string(const Oid& oid);

// -1, 0 or 1. With a non-zero `limit`, 0 also when the first `limit`
// subidentifiers agree (a lies in the subtree b of that length).
[[nodiscard]] int compare_oid_subids(const Oid& a, const Oid& b, std::size_t limit = 0);
// True when `name` starts with every subidentifier of `subtree`.
[[nodiscard]] bool oid_in_subtree(const Oid& name, const Oid& subtree);

}  // namespace snmp
