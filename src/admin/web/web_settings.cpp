/*
 * Turns operator-set texts into numeric limits, with a default wherever a text cannot be used.
 * ReadSettings asks the caller's lookup for each text, ReadOne chooses between number and default,
 * and ParseSetting does the strict parsing. Nothing is kept between calls.
 */
#include "admin/web/web_settings.h"

namespace web {

// The limit is checked after each digit: with most 3600, "3601" fails at its last digit. Leading
// zeros are accepted, so "007" gives 7.
std::optional<unsigned long> ParseSetting(const char* text, unsigned long most) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    unsigned long value = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(*at - '0');
        if (value > most) return std::nullopt;  // also keeps the sum from wrapping
    }
    if (value == 0) return std::nullopt;
    return value;
}

namespace {

unsigned long ReadOne(const std::function<const char*(const char*)>& lookup,
                      const std::function<void(const std::string&)>& warn, const char* name, unsigned long fallback,
                      unsigned long most) {
    const char* text = lookup(name);
    // An unset name takes the default silently; a set but empty text goes on to ParseSetting,
    // fails there and is warned about.
    if (text == nullptr) return fallback;
    if (const std::optional<unsigned long> value = ParseSetting(text, most)) return *value;
    warn(std::string(name) + " '" + text + "' is no number from 1 to " + std::to_string(most) + "; " +
         std::to_string(fallback) + " is used");
    return fallback;
}

}  // namespace

Settings ReadSettings(const std::function<const char*(const char*)>& lookup,
                      const std::function<void(const std::string&)>& warn) {
    Settings settings;
    settings.maxConnections = ReadOne(lookup, warn, kMaxConnectionsSetting, kDefaultMaxConnections, kMostConnections);
    settings.sendSeconds =
        static_cast<unsigned>(ReadOne(lookup, warn, kSendTimeoutSetting, kDefaultSendSeconds, kMostSendSeconds));
    return settings;
}

}  // namespace web
