#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace snmp {

// How strictly a dotted OID text is checked. Strict also demands a first
// subidentifier of 0, 1 or 2 and, below 2, a second of at most 39, which is
// what BER can encode; a leading "." always makes the check strict.
enum class OidCheck { Lenient, Strict };

// Number of subidentifiers in a dotted decimal text, 0 when it is not one.
[[nodiscard]] std::size_t oid_text_count(std::string_view text, OidCheck check);

// Subidentifiers of a dotted decimal text, or nothing when it is invalid.
[[nodiscard]] std::optional<std::vector<std::uint32_t>> oid_text_parse(std::string_view text,
                                                                       OidCheck check);

// True when `text` is a valid OID text under the strict check.
[[nodiscard]] inline bool oid_text_valid(std::string_view text) {
    return oid_text_count(text, OidCheck::Strict) != 0;
}

}  // namespace snmp
