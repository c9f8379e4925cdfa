#pragma once
// The rule lines of socks.conf that the SOCKS pages write, and the checks of
// their values (the web library's reader splits them at white space).

#include <string>

namespace proxyconfig {

struct SocksRule {
    std::string servers; // "host[:port],..." (sockd only)
    std::string address;
    std::string mask;
    std::string comparison; // eq, neq, lt, gt, le, ge, all
    std::string port;       // a number or a service name
};

// The line of the keyword ("sockd", "direct" or "deny"); comparison "all" or
// an empty port gives the short form.
std::string SocksRuleLine(const char *keyword, const SocksRule &rule);

// The field name (of fields: address, mask, comparison, port, servers) of
// the first value a rule cannot hold, or null when all are acceptable.
// Empty values are acceptable (the pages decide what is required).
const char *SocksRuleFault(const SocksRule &rule, const char *const fields[5]);

}  // namespace proxyconfig
