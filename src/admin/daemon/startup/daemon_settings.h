#pragma once
// The daemon's limits against clients that hold on or guess: each one a DRUNAMD_*
// variable of the environment the daemon is started with (defaults in the
// README). Reading them is pure; start-up logs the values it could not use.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct DaemonSettings {
    // DRUNAMD_REQUEST_TIMEOUT: seconds a client has for the handshake, again for its
    // request (head and body), and again to take the answer.
    std::chrono::seconds request_timeout{30};
    // DRUNAMD_MAX_CONNECTIONS: connections served at once; more are closed at once.
    unsigned max_connections = 64;
    // DRUNAMD_LOGIN_FAILURE_DELAY: milliseconds before a refused login is answered.
    std::chrono::milliseconds login_failure_delay{2000};
    // DRUNAMD_LOGINS_PER_ADDRESS: logins in progress from one client address.
    unsigned logins_per_address = 3;
};

struct SettingsRead {
    DaemonSettings settings;
    // "NAME=value" of each variable that was set but is no whole number in its range
    // (the default stays).
    std::vector<std::string> rejected;
};

// lookup: the value of an environment variable, or null when it is not set.
SettingsRead ReadDaemonSettings(const std::function<const char*(const char*)>& lookup);
