#pragma once
// Host access rules: "hosts.allow" names the client machines that may talk to
// the daemon, "hosts.deny" those refused even so. Read once at start-up; any
// error in either file keeps the daemon from starting.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct HostEntry {
    std::string text;                // the parts joined with "."
    std::vector<std::string> parts;
    bool numeric = false;            // every character of every part is a digit or "*"
};

// One line of a host file that holds an entry, valid or not.
struct HostFileLine {
    bool valid = false;
    HostEntry entry;
    std::string message;  // what loading it says, or why it is invalid
};

// Pure: the word up to "#" or white space, split at ".". False for no part or an empty one.
[[nodiscard]] bool GetAddrParts(const std::string& word, HostEntry& entry);
[[nodiscard]] bool ValidAddrFormat(const std::string& word, HostEntry& entry, std::string& message);
// Pure: every line's first word, blank lines and "#" lines skipped.
std::vector<HostFileLine> ParseHostFile(const std::string& text);

// The name lookups a decision needs.
struct HostResolver {
    // The peer's name, only when it resolves back to the peer's address.
    std::function<std::optional<std::string>(const std::string& address)> confirmed_name;
    // The first IPv4 address of a name, dotted.
    std::function<std::optional<std::string>(const std::string& name)> first_address;
};
// The system resolver's answers.
HostResolver SystemResolver();

// One entry against the peer; undecidable when a host-name entry meets a peer
// without a name and the entry cannot be resolved (or holds "*").
[[nodiscard]] bool AddrsMatch(const std::string& peer, const std::optional<std::string>& name, const HostEntry& entry,
                              bool& undecidable, const HostResolver& resolver);

// Loads directory + "hosts.allow" and "hosts.deny" (directory ends in "/"),
// logging every entry. False with the reason in error_text when the daemon must
// not accept any connection.
[[nodiscard]] bool GetAddrRestrictions(const std::string& directory, std::string& error_text);
// Whether a connection from the dotted IPv4 peer may proceed; refusals are logged.
[[nodiscard]] bool AllowAccessToAddr(const std::string& peer, const HostResolver& resolver = SystemResolver());
