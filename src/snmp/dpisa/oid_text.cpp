/*
 * Parses dotted decimal OID texts in one pass, then applies the strict limits; counting reuses the
 * parser.
 */
#include "snmp/dpisa/oid_text.h"

namespace snmp {

std::optional<std::vector<std::uint32_t>> oid_text_parse(std::string_view text, OidCheck check) {
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        // The dot overrides the caller's choice, so ".3.1" fails even under Lenient, where "3.1"
        // passes.
        check = OidCheck::Strict;
    }
    std::vector<std::uint32_t> subids;
    std::size_t position = 0;
    while (true) {
        if (position >= text.size() || text[position] < '0' || text[position] > '9') return std::nullopt;
        std::uint64_t number = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            number = number * 10 + static_cast<std::uint64_t>(text[position] - '0');
            // Checked after every digit, so the 64-bit number cannot overflow however long the
            // digits run.
            if (number > 0xffffffffULL) return std::nullopt;
            ++position;
        }
        subids.push_back(static_cast<std::uint32_t>(number));
        if (position == text.size()) break;
        if (text[position] != '.') return std::nullopt;
        ++position;  // a dot must be followed by a digit, checked at the top
    }
    if (check == OidCheck::Strict) {
        if (subids[0] > 2) return std::nullopt;
        if (subids[0] < 2 && subids.size() > 1 && subids[1] > 39) return std::nullopt;
    }
    return subids;
}

std::size_t oid_text_count(std::string_view text, OidCheck check) {
    const auto subids = oid_text_parse(text, check);
    // Zero can only mean invalid, since a successful parse holds at least one subidentifier.
    return subids ? subids->size() : 0;
}

}  // namespace snmp
