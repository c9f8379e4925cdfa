#pragma once
// A proxy auto-configuration file as this program writes it: comment lines
// that keep the form's values, then the FindProxyForURL function.

#include <string>

namespace proxyconfig {

struct PacProxy {
    std::string type; // "PROXY" or "SOCKS"
    std::string host;
    std::string port;
};

struct PacSettings {
    PacProxy primary;
    PacProxy secondary;
    std::string direct; // "yes" or "no"
};

// A name of a file in the PAC directory: no separator, not "." or "..", no
// control character, not hidden.
bool IsPlainPacName(const std::string &name);
bool EndsInPac(const std::string &name);
// Types PROXY or SOCKS, hosts that are host names or addresses of plain
// characters, ports of digits, direct yes or no: nothing that could end a
// JavaScript string.
bool AcceptablePacSettings(const PacSettings &settings);

std::string PacFileText(const PacSettings &settings);
// The values kept in the file's comment lines; false when it cannot be opened.
bool ReadPacFile(const std::string &path, PacSettings &settings);
// Creates or empties the file (mode 0644, readable by the browsers' server).
bool WritePacFile(const std::string &path, const std::string &text);

}  // namespace proxyconfig
