/*
 * Normalises text and distinguished names, joins paths, resolves IPv4 host names and reads decimal
 * numbers. The functions keep no state between calls and return fresh strings or optionals, so an
 * input view needs to live only for the duration of the call. Case folding and blank tests are
 * spelled out for ASCII, so the locale has no influence and the bytes of UTF-8 sequences pass
 * through unchanged.
 */
#include "acl/text_utils.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "acl/messages.h"

namespace acl {
namespace {

// Bytes from 0x80 up count as graphic, so text that starts with a UTF-8 sequence is not cut.
bool is_graphic_byte(unsigned char c) { return c > 0x20 && c != 0x7f; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool pac_isspace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string pac_normalize_string(std::string_view text, bool lower) {
    std::size_t start = 0;
    while (start < text.size() && !is_graphic_byte(static_cast<unsigned char>(text[start]))) ++start;
    std::string out(text.substr(start));
    if (lower)
        for (char& c : out) c = ascii_lower(c);
    return out;
}

std::string pac_strip_leading_blank(std::string_view text) { return pac_normalize_string(text, false); }

std::string pac_normalize_dn(std::string_view dn) {
    std::string out;
    out.reserve(dn.size());
    bool at_separator = true;  // the start counts like a separator
    bool escaped = false;
    for (char raw : dn) {
        const auto c = static_cast<unsigned char>(raw);
        // Skipped before either flag changes, so a control character between a backslash and a
        // comma does not undo the escape.
        if (c < 0x20 || c == 0x7f) continue;
        if (c == ' ' && at_separator) continue;
        // "CN=A, O=B" becomes "cn=a,o=b", while in "a\, b" the escaped comma leaves the flag false
        // and the blank stays.
        at_separator = !escaped && (c == ',' || c == '=');
        escaped = !escaped && c == '\\';
        out += ascii_lower(raw);
    }
    return out;
}

std::string pac_construct_fullpath(const std::string& base, const std::vector<std::string>& parts,
                                   const std::string& last) {
    std::string path = base;
    for (const std::string& part : parts) path += "/" + part;
    if (!last.empty()) path += "/" + last;
    return path;
}

std::optional<ResolvedHost> pac_gethostbyname(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        pac_msg(6, 22, name.c_str());
        return std::nullopt;
    }
    ResolvedHost host;
    host.canonical_name = found->ai_canonname != nullptr ? found->ai_canonname : name;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool written = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    // Name and address text are copied out by now; found and address dangle after this call.
    freeaddrinfo(found);
    if (!written) {
        pac_msg(1, 80);
        return std::nullopt;
    }
    host.address = text;
    pac_msg(6, 23, host.address.c_str());
    return host;
}

std::time_t pac_get_time() { return std::time(nullptr); }

std::optional<long> parse_decimal(std::string_view text) {
    while (!text.empty() && pac_isspace(text.back())) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    long value = 0;
    const char* first = text.data();
    // std::from_chars accepts a minus sign but no plus sign, so the plus is stepped over here.
    if (*first == '+') ++first;
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    // "12x" converts to 12 but stops before the end, which the second test turns into a failure.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace acl
