/*
 * Reads each setting through the lookup given by the caller and checks it against its row in a
 * table. A usable value replaces the default in the result; any other is listed as rejected.
 */
#include "admin/daemon/startup/daemon_settings.h"

#include <charconv>
#include <cstring>
#include <optional>

namespace {

std::optional<unsigned long> WholeNumberIn(const char* text, unsigned long lowest, unsigned long highest) {
    unsigned long value = 0;
    const char* end = text + std::strlen(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole text must be digits: "30s" stops early, and "-5", " 5" and an empty text fail to
    // parse. A number too large for the type is reported as an error, not wrapped.
    if (error != std::errc() || stop != end || stop == text || value < lowest || value > highest) return std::nullopt;
    return value;
}

}  // namespace

SettingsRead ReadDaemonSettings(const std::function<const char*(const char*)>& lookup) {
    SettingsRead read;
    DaemonSettings& s = read.settings;
    // The store functions refer to the settings inside read, so the table must not outlive this
    // call.
    const struct {
        const char* name;
        unsigned long lowest, highest;
        std::function<void(unsigned long)> store;
    } table[] = {
        {"DRUNAMD_REQUEST_TIMEOUT", 1, 3600, [&](unsigned long v) { s.request_timeout = std::chrono::seconds(v); }},
        {"DRUNAMD_MAX_CONNECTIONS", 1, 100000, [&](unsigned long v) { s.max_connections = static_cast<unsigned>(v); }},
        {"DRUNAMD_LOGIN_FAILURE_DELAY", 0, 60000,
         [&](unsigned long v) { s.login_failure_delay = std::chrono::milliseconds(v); }},
        {"DRUNAMD_LOGINS_PER_ADDRESS", 1, 1000, [&](unsigned long v) { s.logins_per_address = static_cast<unsigned>(v); }},
    };
    for (const auto& setting : table) {
        const char* text = lookup(setting.name);
        if (text == nullptr) continue;
        // For example, 3601 as the request timeout is rejected and the 30 seconds stay.
        if (const auto value = WholeNumberIn(text, setting.lowest, setting.highest)) setting.store(*value);
        else read.rejected.push_back(std::string(setting.name) + "=" + text);
    }
    return read;
}
