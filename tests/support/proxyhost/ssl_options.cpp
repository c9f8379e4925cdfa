// The SSL listener's options and the toolkit's other settings.

#include <cstdlib>

#include "library/http/ssl_tables.h"
#include "options.h"

namespace proxyhost {
namespace {

// Checks the SSL options one at a time and stores them in Options, so that faulty text is refused
// before any toolkit table is filled. ParseSslOption has three answers: no value for a name it
// does not know, an empty string for an option taken, and otherwise the message for the user.
// Certificate and CRL lines are stored whole and split again later by SslWords, through the same
// words(), so the check and the use agree on the parts. port_number takes one to five digits up to
// 65535, with 0 allowed.
bool port_number(const std::string &text, int &port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    port = std::atoi(text.c_str());
    return port <= 65535;
}

// The first count words separated by blanks, and the rest after them.
std::vector<std::string> words(const std::string &text, size_t count) {
    // Ends up with fewer than count parts, or with count + 1. Three words split with count 3 give
    // a fourth, empty part.
    std::vector<std::string> parts;
    size_t at = 0;
    while (parts.size() < count) {
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos) return parts;
        const size_t end = text.find(' ', at);
        parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? text.size() : end;
    }
    at = text.find_first_not_of(' ', at);
    parts.push_back(at == std::string::npos ? std::string() : text.substr(at));
    return parts;
}

}  // namespace

std::optional<std::string> ParseSslOption(const std::string &name, const std::string &text, Options &options) {
    if (name == "--ssl-listen") {
        // The last colon separates the port; one at position 0 would leave no address.
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos || colon == 0 || !port_number(text.substr(colon + 1), options.ssl_listen_port))
            return std::string("wants ADDR:PORT");
        options.ssl_listen_address = text.substr(0, colon);
    } else if (name == "--ssl-cert") {
        const std::vector<std::string> parts = words(text, 3);
        if (parts.size() < 3 || (parts[2] != "0" && parts[2] != "1" && parts[2] != "2"))
            return std::string("wants 'HOST LABEL MODE [EXPR]' with MODE 0, 1 or 2");
        // A faulty expression would leave a required client certificate unchecked.
        if (parts.size() > 3 && !parts[3].empty()) {
            // Built only to see whether it parses and freed at once, since the option keeps the
            // text.
            SSLLogicNode *expression = generateSSLClientCertLogicExpression(parts[3].c_str());
            if (expression == nullptr) return std::string("a faulty expression");
            SSLLogicNode_free(expression);
        }
        options.ssl_certs.push_back(text);
    } else if (name == "--ssl-crl") {
        const std::vector<std::string> parts = words(text, 4);
        int port = 0;
        if (parts.size() < 4 || parts[3].empty() || !port_number(parts[1], port))
            return std::string("wants 'SERVER PORT USER PASSWORD'");
        options.ssl_crls.push_back(text);
    } else if (name == "--ssl-webmaster") {
        // The address is the mail program's own argument and a header line.
        if (!HTSSL_safeMailAddress(text.c_str())) return std::string("refused as a mail address");
        options.ssl_webmaster = text;
    } else if (name == "--ssl-origin-verify") {
        if (text != "on" && text != "off") return std::string("wants on or off");
        options.ssl_origin_verify = text == "on";
    } else if (name == "--ssl-v3") {
        options.ssl_v3_specs = text;
    } else if (name == "--pkcs11-stash") {
        options.pkcs11_stash = text;
    } else {
        return std::nullopt;
    }
    return std::string();
}

// Split the same way when the tables are filled.
std::vector<std::string> SslWords(const std::string &text, size_t count) { return words(text, count); }

}  // namespace proxyhost
