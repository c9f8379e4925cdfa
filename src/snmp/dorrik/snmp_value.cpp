/*
 * Builds SNMP values from raw caller memory and handles object identifiers as text, lists and
 * ordered names. make_value picks a conversion by tag: numbers go through host_number, dotted text
 * through oid_from_text, and octets are copied as they are. Failure travels as an empty optional
 * or false, so callers must test the result before using it. Nothing here keeps shared state, and
 * results own their storage.
 */
#include "snmp/dorrik/snmp_value.h"

#include <cstring>

namespace snmp {

Value Value::octets(std::string_view bytes, std::uint8_t hint) {
    return Value{kTagOctetString, hint, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

Value Value::octets(std::vector<std::uint8_t> bytes, std::uint8_t tag, std::uint8_t hint) {
    return Value{tag, hint, std::move(bytes)};
}

Value Value::ip_address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Value{kTagIpAddress, kHintNone, std::vector<std::uint8_t>{a, b, c, d}};
}

std::int64_t Value::as_number() const {
    if (const auto* number = std::get_if<std::int32_t>(&storage)) return *number;
    if (const auto* number = std::get_if<std::uint32_t>(&storage)) return *number;
    // The halves join as high * 2^32 + low: high 1 and low 2 give 4294967298. A counter with its
    // top bit set comes out negative.
    if (const auto* number = std::get_if<Counter64Value>(&storage))
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(number->high) << 32) | number->low);
    return 0;
}

namespace {

// Copies with memcpy because the caller's pointer need not be aligned. The signedness decides how
// narrow input widens: a single byte 0xFF becomes -1 when signed and 255 when not. Null input or a
// length other than 1, 2 or 4 yields nothing.
std::optional<std::int64_t> host_number(const void* bytes, std::size_t length, bool is_signed) {
    if (!bytes) return std::nullopt;
    switch (length) {
    case 1: {
        std::uint8_t v;
        std::memcpy(&v, bytes, 1);
        return is_signed ? static_cast<std::int64_t>(static_cast<std::int8_t>(v)) : v;
    }
    case 2: {
        std::uint16_t v;
        std::memcpy(&v, bytes, 2);
        return is_signed ? static_cast<std::int64_t>(static_cast<std::int16_t>(v)) : v;
    }
    case 4: {
        std::uint32_t v;
        std::memcpy(&v, bytes, 4);
        return is_signed ? static_cast<std::int64_t>(static_cast<std::int32_t>(v)) : v;
    }
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<Value> make_value(const void* bytes, std::size_t length, std::uint8_t tag, std::uint8_t hint) {
    Value value;
    value.tag = tag;
    value.hint = hint;
    switch (tag) {
    case kTagInteger: {
        const auto number = host_number(bytes, length, true);
        if (!number) return std::nullopt;
        value.storage = static_cast<std::int32_t>(*number);
        return value;
    }
    case kTagCounter: case kTagGauge: case kTagTimeTicks: {
        const auto number = host_number(bytes, length, false);
        if (!number) return std::nullopt;
        value.storage = static_cast<std::uint32_t>(*number);
        return value;
    }
    case kTagIpAddress:
        if (length != 4 || !bytes) return std::nullopt;
        value.storage = std::vector<std::uint8_t>(static_cast<const std::uint8_t*>(bytes),
                                                  static_cast<const std::uint8_t*>(bytes) + 4);
        return value;
    case kTagOctetString: case kTagOpaque: {
        const auto* start = static_cast<const std::uint8_t*>(bytes);
        // Null with length 0 is accepted and gives an empty string; only null with a claimed
        // length is refused.
        if (!start && length) return std::nullopt;
        value.storage = std::vector<std::uint8_t>(start, start + length);
        return value;
    }
    case kTagOid: {
        if (!bytes) return std::nullopt;
        // The length bounds the text, so no terminating zero is needed.
        auto oid = oid_from_text({static_cast<const char*>(bytes), length});
        if (!oid) return std::nullopt;
        value.storage = std::move(*oid);
        return value;
    }
    // The bytes are ignored and the storage stays empty; the tag alone carries the meaning.
    case kTagNull: case kTagNoSuchObject: case kTagNoSuchInstance: case kTagEndOfMibView: return value;
    default: return std::nullopt;
    }
}

std::optional<Oid> oid_from_text(std::string_view text) { return oid_text_parse(text, OidCheck::Strict); }

// Parses the whole text before inserting, so a refused text leaves the OID unchanged.
bool oid_append_text(Oid& oid, std::string_view text) {
    const auto more = oid_text_parse(text, OidCheck::Lenient);
    if (!more) return false;
    oid.insert(oid.end(), more->begin(), more->end());
    return true;
}

std::string oid_to_string(const Oid& oid) {
    std::string text;
    for (std::size_t i = 0; i < oid.size(); ++i) {
        if (i) text += '.';
        text += std::to_string(oid[i]);
    }
    return text;
}

int compare_oid_subids(const Oid& a, const Oid& b, std::size_t limit) {
    std::size_t common = a.size() < b.size() ? a.size() : b.size();
    if (limit != 0 && limit < common) common = limit;
    for (std::size_t i = 0; i < common; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (limit != 0 && common == limit) return 0;
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// The size test must come first: std::equal reads as many elements of the name as the subtree has.
// An OID lies in its own subtree, and an empty subtree holds every name.
bool oid_in_subtree(const Oid& name, const Oid& subtree) {
    return name.size() >= subtree.size() && std::equal(subtree.begin(), subtree.end(), name.begin());
}

}  // namespace snmp
