/*
 * Builds the text of one socks.conf rule and checks beforehand that its values fit into such a
 * line. SocksRuleLine joins the values as they are, so SocksRuleFault has to pass first. The
 * checks admit no white space, line break or number sign, so that each value stays a single field.
 * No state is kept between calls.
 */
#include "proxyconfig/socks_rules.h"

#include <strings.h>

#include <cctype>
#include <sstream>

#include "config/form_input.h"

namespace proxyconfig {

namespace {

// The character test comes first; IsValidHost sees only text that passed it.
bool HostName(const std::string &text) {
    if (text.empty()) return false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '.' && c != '-' && c != '_') return false;
    }
    return IsValidHost(text.c_str(), 0, 0, "") != 0;
}

bool Digits(const std::string &text) {
    // The length limit comes before the digit test.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool ServiceName(const std::string &text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

bool Comparison(const std::string &text) {
    for (const char *known : {"eq", "neq", "lt", "gt", "le", "ge", "all"})
        if (strcasecmp(text.c_str(), known) == 0) return true;
    return false;
}

bool ServerList(const std::string &text) {
    std::istringstream in(text);
    std::string entry;
    bool any = false;
    while (std::getline(in, entry, ',')) {
        const size_t colon = entry.find(':');
        if (!HostName(entry.substr(0, colon))) return false;
        if (colon != std::string::npos && !Digits(entry.substr(colon + 1))) return false;
        any = true;
    }
    // getline yields no empty entry after a final comma, so "a," needs this test; in "a,,b"
    // HostName already refuses the empty middle entry.
    return any && text.back() != ',';
}

bool PortTest(const SocksRule &rule) { return !rule.port.empty() && strcasecmp(rule.comparison.c_str(), "all") != 0; }

}  // namespace

std::string SocksRuleLine(const char *keyword, const SocksRule &rule) {
    const std::string name = keyword;
    const bool port_test = PortTest(rule);
    // Comparison "eq" with port "80" adds "   eq 80"; "all" or an empty port adds nothing.
    const std::string tail = port_test ? "   " + rule.comparison + " " + rule.port : "";
    if (name == "sockd") {
        const std::string servers = rule.servers.empty() ? "" : "@=" + rule.servers + "   ";
        return "sockd     " + servers + rule.address + "   " + rule.mask + tail + "\n";
    }
    return name + "       " + rule.address + "   " + rule.mask + tail + "\n";
}

const char *SocksRuleFault(const SocksRule &rule, const char *const fields[5]) {
    if (!rule.address.empty() && !HostName(rule.address)) return fields[0];
    if (!rule.mask.empty() && !HostName(rule.mask)) return fields[1];
    if (!rule.comparison.empty() && !Comparison(rule.comparison)) return fields[2];
    if (!rule.port.empty() && !Digits(rule.port) && !ServiceName(rule.port)) return fields[3];
    if (!rule.servers.empty() && !ServerList(rule.servers)) return fields[4];
    return nullptr;
}

}  // namespace proxyconfig
