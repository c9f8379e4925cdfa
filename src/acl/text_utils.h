#pragma once
// Small text, path and host-name helpers shared by the access-control code.
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace acl {

// Drops leading characters that are not graphic; lower-cases ASCII letters when asked.
std::string pac_normalize_string(std::string_view text, bool lower);
std::string pac_strip_leading_blank(std::string_view text);
bool pac_isspace(char character);

// DN normal form: control characters dropped, blanks dropped at the start and after an
// unescaped "," or "=", ASCII letters lower-cased. Bytes of UTF-8 sequences are kept.
std::string pac_normalize_dn(std::string_view dn);

// base + "/" + each part + "/" + last.
std::string pac_construct_fullpath(const std::string& base, const std::vector<std::string>& parts,
                                   const std::string& last);

struct ResolvedHost {
    std::string canonical_name;
    std::string address;  // dotted IPv4 text
};
// Resolves a host name; logs message 23 (trace) or 22/80 on failure.
std::optional<ResolvedHost> pac_gethostbyname(const std::string& name);

std::time_t pac_get_time();

// Parses a whole decimal number; nullopt for empty text, junk or overflow.
std::optional<long> parse_decimal(std::string_view text);

}  // namespace acl
