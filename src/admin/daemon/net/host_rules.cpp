/*
 * Decides which peers may connect, using two lists of patterns. GetAddrRestrictions loads
 * hosts.allow and hosts.deny through ParseHostFile and ValidAddrFormat into lists shared by the
 * whole process. It has to run before AllowAccessToAddr, which refuses everybody while the allow
 * list is empty. A peer must match an allow entry and no deny entry; AddrsMatch makes each
 * comparison, on the address or on a name the resolver has confirmed. Doubt means refusal: a
 * faulty file empties both lists, and an undecidable entry ends the check.
 */
#include "admin/daemon/net/host_rules.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "admin/daemon/net/base_socket.h"
#include "admin/daemon/startup/app_log.h"
#include "admin/daemon/startup/replace_file.h"

namespace {

constexpr std::size_t kMaxLabelLength = 63;
constexpr int kResolverBufferSize = 1024;

// Nothing here locks these lists, so loading must be finished before other threads check peers
// against them.
std::vector<HostEntry> allowedHosts;
std::vector<HostEntry> deniedHosts;
// Set by an unreadable file or an invalid line, and not cleared again by a later load.
bool bBadHostFile = false;

// These character tests know ASCII only and don't depend on the locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetterOrDigit(char c) { return IsLetter(c) || IsDigit(c); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(const std::string& first, const std::string& second) {
    return first.size() == second.size() &&
           std::equal(first.begin(), first.end(), second.begin(), [](char a, char b) { return Lower(a) == Lower(b); });
}

// Empty labels are kept: "a..b" gives "a", "" and "b", and an empty text gives one empty label.
// GetAddrParts relies on this to find misplaced dots.
std::vector<std::string> SplitAtDots(const std::string& text) {
    std::vector<std::string> labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        labels.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return labels;
        start = dot + 1;
    }
}

// The text matches when it has as many labels as the entry parts, each equal
// ignoring case or matched by a "*" part.
bool TextMatches(const std::string& text, const HostEntry& entry) {
    const std::vector<std::string> labels = SplitAtDots(text);
    if (labels.size() != entry.parts.size()) return false;
    for (std::size_t index = 0; index < labels.size(); ++index)
        if (entry.parts[index] != "*" && !EqualIgnoringCase(entry.parts[index], labels[index])) return false;
    return true;
}

// The first failing test of a host-name label, or empty.
std::string LabelFault(const std::string& label) {
    // The label must not be empty, because front and back are read below; GetAddrParts has already
    // refused empty parts.
    if (label.size() > kMaxLabelLength) return "Hostname label exceeds 63 characters in length: " + label;
    if (label == "*") return {};
    if (!IsLetter(label.front())) return "Hostname label does not start with an alphabetic character: " + label;
    // The loop covers the inner characters only, as the first and last have stricter tests of
    // their own. A label of one letter skips it.
    for (std::size_t index = 1; index + 1 < label.size(); ++index)
        if (!IsLetterOrDigit(label[index]) && label[index] != '-')
            return "Hostname label contains a non-alphanumeric, non-hyphen character: " + label;
    if (!IsLetterOrDigit(label.back())) return "Hostname label does not end with an alphanumeric character: " + label;
    return {};
}

// The rest of the line is ignored, and a blank line gives an empty word. The carriage return of a
// Windows line end counts as space and is dropped.
std::string FirstWord(const std::string& line) {
    std::size_t start = 0;
    while (start < line.size() && IsSpace(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !IsSpace(line[end])) ++end;
    return line.substr(start, end - start);
}

bool GetAddrsFromFile(const std::string& path, std::vector<HostEntry>& list) {
    // A file that doesn't exist is no error and adds no entries; one that exists but can't be read
    // is.
    if (::access(path.c_str(), F_OK) != 0) return true;
    std::string text;
    if (!ReadWholeFile(path, text)) {
        AppError_Message(sstring(("Failed to open the file " + path).c_str()));
        bBadHostFile = true;
        return false;
    }
    bool ok = true;
    // The loop goes on after an invalid line, so one load logs all the faults of the file.
    for (const HostFileLine& line : ParseHostFile(text)) {
        if (line.valid) {
            list.push_back(line.entry);
            AppInfo_Message(sstring((line.message + " from the file " + path).c_str()));
            continue;
        }
        AppError_Message(sstring(("Error in file " + path + ": " + line.message).c_str()));
        bBadHostFile = true;
        ok = false;
    }
    return ok;
}

void LogUndecidable(const std::string& peer, const HostEntry& entry) {
    AppError_Message(sstring(("Because the attempt to convert the IP address " + peer +
                              " to a hostname failed, a match with host-deny entry " + entry.text +
                              " cannot be made.  Therefore, as a security precaution, the IP address is being rejected.")
                                 .c_str()));
}

std::optional<std::string> DottedAddress(const hostent* host) {
    // Only the first address of the record is used.
    if (host == nullptr || host->h_addrtype != AF_INET || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, host->h_addr_list[0], text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
}

}  // namespace

bool GetAddrParts(const std::string& word, HostEntry& entry) {
    std::size_t start = 0;
    while (start < word.size() && IsSpace(word[start])) ++start;
    std::size_t end = start;
    while (end < word.size() && word[end] != '#' && !IsSpace(word[end])) ++end;
    entry.parts = SplitAtDots(word.substr(start, end - start));
    entry.numeric = true;
    // An entry is numeric when its parts hold nothing but digits and "*": "10.0.*.*" is,
    // "web1.lan" is not. That decides whether it is compared with the peer's address or with its
    // name.
    for (const std::string& part : entry.parts) {
        // This refuses "a..b", ".a" and "a." as well as an empty word. The numeric flag may then
        // be half worked out and should not be used.
        if (part.empty()) return false;
        for (char c : part)
            if (!IsDigit(c) && c != '*') entry.numeric = false;
    }
    return true;
}

bool ValidAddrFormat(const std::string& word, HostEntry& entry, std::string& message) {
    if (!GetAddrParts(word, entry)) {
        message = word + " is not a valid hostname or IP address";
        return false;
    }
    // The text is rebuilt from the parts, so a trailing "#" remark is gone and AddrsMatch can
    // compare it directly with "*".
    entry.text.clear();
    for (std::size_t index = 0; index < entry.parts.size(); ++index)
        entry.text += (index == 0 ? "" : ".") + entry.parts[index];
    // This has to come before the numeric test: a lone "*" counts as numeric with one part and
    // would be refused for not having four.
    if (entry.text == "*") {
        message = "Loaded '*' (will match any address)";
        return true;
    }
    if (entry.numeric) {
        if (entry.parts.size() != 4) {
            message = "Dotted decimal notation address does not have 4 parts: " + entry.text;
            return false;
        }
        message = "Loaded dotted decimal notation address " + entry.text;
        return true;
    }
    for (const std::string& label : entry.parts) {
        // An empty message means that the label passed, so the text serves as both verdict and
        // explanation.
        message = LabelFault(label);
        if (!message.empty()) return false;
    }
    message = "Loaded hostname " + entry.text;
    return true;
}

std::vector<HostFileLine> ParseHostFile(const std::string& text) {
    std::vector<HostFileLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; it then ends with the text.
        if (end == std::string::npos) end = text.size();
        const std::string word = FirstWord(text.substr(start, end - start));
        // Moved on before the continue below, or a blank line or remark would be read forever.
        start = end + 1;
        if (word.empty() || word.front() == '#') continue;
        HostFileLine line;
        // Invalid lines are returned too, with their message, so that the caller can report them.
        line.valid = ValidAddrFormat(word, line.entry, line.message);
        lines.push_back(std::move(line));
    }
    return lines;
}

// Bundles the two lookups as replaceable functions, so AddrsMatch and AllowAccessToAddr work with
// any resolver handed to them.
HostResolver SystemResolver() {
    HostResolver resolver;
    resolver.first_address = [](const std::string& name) -> std::optional<std::string> {
        hostent result{};
        char buffer[kResolverBufferSize];
        // The record points into the local buffer; DottedAddress copies the address into a string
        // before that buffer goes away.
        return DottedAddress(net_gethostbyname(name.c_str(), &result, buffer, sizeof buffer));
    };
    resolver.confirmed_name = [](const std::string& address) -> std::optional<std::string> {
        in_addr bytes{};
        if (::inet_pton(AF_INET, address.c_str(), &bytes) != 1) return std::nullopt;
        hostent result{};
        char buffer[kResolverBufferSize];
        const hostent* host = net_gethostbyaddr(reinterpret_cast<const char*>(&bytes), sizeof bytes, AF_INET, &result,
                                                buffer, sizeof buffer);
        if (host == nullptr || host->h_name == nullptr) return std::nullopt;
        const std::string name = host->h_name;
        // A reverse record says what its owner likes: only a name whose own
        // addresses include the peer counts.
        const std::vector<std::uint32_t> addresses = ResolveIPv4Addresses(name);
        // Both sides are in network order, so the numbers can be compared without converting.
        if (std::find(addresses.begin(), addresses.end(), bytes.s_addr) == addresses.end()) return std::nullopt;
        return name;
    };
    return resolver;
}

// Tries the cheapest and surest comparison first: the lone "*", then the address, then the
// confirmed name, and last a lookup of the entry's own name. When undecidable is set, the false
// result means unknown rather than no match, so callers must test it.
bool AddrsMatch(const std::string& peer, const std::optional<std::string>& name, const HostEntry& entry,
                bool& undecidable, const HostResolver& resolver) {
    undecidable = false;
    if (entry.text == "*") return true;
    if (entry.numeric) return TextMatches(peer, entry);
    if (name) return TextMatches(*name, entry);
    // Reached when the peer has no usable name. An entry with a "*" can't be looked up; a full
    // name can, and its first address is then compared with the peer's.
    if (entry.text.find('*') == std::string::npos) {
        if (const std::optional<std::string> address = resolver.first_address(entry.text)) {
            HostEntry resolved;
            std::string message;
            // The resolved address goes through the same parser as a file entry, so TextMatches
            // can compare it part by part.
            if (ValidAddrFormat(*address, resolved, message) && resolved.numeric) return TextMatches(peer, resolved);
        }
    }
    LogUndecidable(peer, entry);
    undecidable = true;
    return false;
}

// The directory must end with a slash, since the file names are appended directly. Both files are
// read even if the first has faults, so all errors are logged; the results are ignored because
// bBadHostFile remembers them.
bool GetAddrRestrictions(const std::string& directory, std::string& error_text) {
    error_text.clear();
    (void)GetAddrsFromFile(directory + "hosts.allow", allowedHosts);
    (void)GetAddrsFromFile(directory + "hosts.deny", deniedHosts);
    if (bBadHostFile) {
        AppError_Message(sstring("Because of errors in the host access config files, all entries successfully read are "
                                 "being rejected as a security precaution."));
        // One bad line discards everything, as a skipped deny entry could let in a host meant to
        // be kept out. The empty allow list then makes the test below report failure.
        allowedHosts.clear();
        deniedHosts.clear();
    }
    // An empty allow list or a deny entry "*" would refuse every peer, so each is reported as a
    // configuration error.
    if (allowedHosts.empty()) {
        error_text = "There are no entries in the file hosts.allow!";
    } else if (std::any_of(deniedHosts.begin(), deniedHosts.end(), [](const HostEntry& e) { return e.text == "*"; })) {
        error_text = "The hosts.deny file contains the entry '*'!";
    }
    return error_text.empty();
}

bool AllowAccessToAddr(const std::string& peer, const HostResolver& resolver) {
    std::optional<std::string> name = resolver.confirmed_name(peer);
    // A name without a dot, such as "web1", is treated as no name at all, which leaves AddrsMatch
    // to compare addresses.
    if (name && name->find('.') == std::string::npos) name.reset();
    bool undecidable = false;
    bool allowed = false;
    for (const HostEntry& entry : allowedHosts) {
        if (AddrsMatch(peer, name, entry, undecidable, resolver)) {
            allowed = true;
            break;
        }
        // An undecidable entry refuses at once, so order counts: for a peer without a name,
        // "*.example.org" listed ahead of its address ends the check before the address is
        // reached.
        if (undecidable) return false;
    }
    if (!allowed) {
        AppInfo_Message(sstring(("The connection from IP address " + peer +
                                 " was rejected because it did not match an entry in hosts.allow")
                                    .c_str()));
        return false;
    }
    // Deny entries are checked after a match in the allow list and override it.
    for (const HostEntry& entry : deniedHosts) {
        if (AddrsMatch(peer, name, entry, undecidable, resolver)) {
            AppInfo_Message(sstring(("The connection from IP address " + peer +
                                     " was rejected because it matched an entry in hosts.deny")
                                        .c_str()));
            return false;
        }
        // A deny entry that can't be decided might have matched, so it counts as a match.
        if (undecidable) return false;
    }
    return true;
}
