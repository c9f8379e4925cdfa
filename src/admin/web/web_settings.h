#pragma once
// The web server's limits that an operator may change, read from the
// environment of the process when a port starts listening. Each has its
// default, named in README.md.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace web {

// Connections one listening port serves at once; the next ones wait in the
// port's listen backlog until a connection ends.
inline constexpr char kMaxConnectionsSetting[] = "REZ_WEB_MAX_CONNECTIONS";
inline constexpr unsigned long kDefaultMaxConnections = 2048;
inline constexpr unsigned long kMostConnections = 100000;
// Seconds a peer may accept no byte of the answer before its connection is dropped.
inline constexpr char kSendTimeoutSetting[] = "REZ_WEB_SEND_TIMEOUT";
inline constexpr unsigned long kDefaultSendSeconds = 30;
inline constexpr unsigned long kMostSendSeconds = 3600;

// The whole text as a decimal number from 1 to most; nullopt for anything else
// (no text, signs, blanks, other characters, 0, too large).
std::optional<unsigned long> ParseSetting(const char* text, unsigned long most);

struct Settings {
    std::size_t maxConnections = kDefaultMaxConnections;
    unsigned sendSeconds = kDefaultSendSeconds;
};

// The settings as lookup gives their texts (getenv when the process reads
// them); a text that is set but no number in range keeps the default, and warn
// gets a line that says so.
Settings ReadSettings(const std::function<const char*(const char*)>& lookup,
                      const std::function<void(const std::string&)>& warn);

}  // namespace web
