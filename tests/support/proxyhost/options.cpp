/*
 * Turns the command line into an Options value or an error text. ParseOptions walks the arguments
 * once: flags stand alone, other options take the next argument as their value, and names it does
 * not know itself are offered to the SSL and then the FTP parser. The first error ends the walk,
 * and the caller prints it together with kUsage. Some options also switch on parse, so the order
 * of options does not matter for that. Checks made here, such as number ranges and the space in a
 * proxy chain, are relied on when the options are applied.
 */
#include "options.h"

#include "ftp_requests.h"

#include <cstdlib>
#include <cstring>

namespace proxyhost {

// Kept by hand: an option added to ParseOptions or to the SSL and FTP parsers shows up here only
// if it is written in.
const char kUsage[] =
    "usage: proxyhost --listen ADDR:PORT [--threads N] [--poll-threads N] [--keepalive SECONDS] [--head-timeout SECONDS]\n"
    "  [--socks-conf FILE] [--parse] [--add-header 'Name: value']... [--cookie-domain FROM=TO]...\n"
    "  [--junction PATH --junction-cookies N1,N2] [--alternates 'LIST'] [--cache-write] [--paranoia]\n"
    "  [--user NAME] [--group NAME] [--trace FILE --trace-modules M1,M2 --trace-level N]\n"
    "  [--error-log FILE] [--access-log FILE]\n"
    "  [--library PATH [--step 'STEP -> PATH:FUNCTION [INIT]']... [--datafilter 'PATH:OPEN,WRITE,CLOSE [INIT]']...\n"
    "   [--transmogrifier 'NAME -> PATH:OPEN,WRITE,CLOSE,ERROR']... [--reverse PREFIX=URL]... [--deny PREFIX]...\n"
    "   [--event-log FILE] [--rule-file FILE] [--body-limit BYTES] [--qos-control on|off]]\n"
    "  [--pooling [--pool-max N] [--pool-idle S] [--pool-collect S]] [--persist-mapping] [--reverse-proxy]\n"
    "  [--connmgmt]\n"
    "  [--body-limit BYTES] [--timing-header NAME] [--proxy-default URL] [--proxy-chain 'URL DOMAINS']...\n"
    "  [--no-proxy 'DOMAINS'] [--round-robin 'URL URL...' [--fallback-proxy URL]]\n"
    "  [--ssl-keyring FILE --ssl-stash FILE] [--file-root DIR]... [--lib-conf FILE] [--document-root DIR]\n"
    "  [--ssl-v3 SPEC] [--ssl-webmaster ADDR] [--ssl-origin-verify off] [--ssl-listen ADDR:PORT] [--ssl-cert 'HOST LABEL MODE [EXPR]']...\n"
    "  [--ssl-crl 'SERVER PORT USER PASSWORD']... [--pkcs11-stash FILE]\n"
    "  [--methods +PUT,+DELETE] [--ftp-timeout HUNDREDTHS]\n";

namespace {

// Empty parts are dropped: "a,,b," gives "a" and "b", and an empty text gives no parts at all.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // The last part has no separator behind it and runs to the end of the text.
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty()) parts.push_back(part);
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// Takes digits only, so signs, blanks and hex fail. Nine digits at most means atoi cannot
// overflow, since 999999999 fits an int. Both bounds are included. A number outside them has
// already been stored in out, so the result must be checked before out is used.
bool to_number(const std::string &text, int low, int high, int &out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::atoi(text.c_str());
    return out >= low && out <= high;
}

}  // namespace

// When an option is repeated, the last single value wins, while options that collect, such as
// --step or --deny, keep them all.
ParseResult ParseOptions(int argc, char **argv) {
    Options options;
    bool have_listen = false;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Moves i on to the value, so the loop's own step then lands on the next option. The value
        // is taken as it is, even when it starts with "--".
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        // Puts the option's name in front of the reason and leaves the options empty, which is how
        // the caller recognizes a failure.
        auto bad = [&](const std::string &why) { return ParseResult{std::nullopt, name + ": " + why}; };
        // The position in this chain matters: options without a value must be tested above the
        // call to value(), which eats the next argument, and options with one below it.
        if (name == "--parse") {
            options.parse = true;
        } else if (name == "--cache-write") {
            options.cache_write = true;
            // Set along with the option itself, as several branches below do too, so that the user
            // need not add --parse.
            options.parse = true;
        } else if (name == "--paranoia") {
            options.paranoia = true;
        } else if (name == "--pooling") {
            options.pooling = true;
        } else if (name == "--persist-mapping") {
            options.persist_mapping = true;
        } else if (name == "--connmgmt") {
            options.connection_management = true;
        } else if (name == "--reverse-proxy") {
            options.reverse_proxy = true;
        } else if (!value(text)) {
            // Reached by any name that is not a flag when it is the last argument, so a misspelt
            // option at the end is told that it needs a value and not that it is unknown.
            return bad("needs a value");
        } else if (name == "--listen") {
            const size_t colon = text.rfind(':');
            if (colon == std::string::npos || !to_number(text.substr(colon + 1), 0, 65535, options.listen_port))
                return bad("wants ADDR:PORT");
            options.listen_address = text.substr(0, colon);
            have_listen = true;
        } else if (name == "--threads") {
            if (!to_number(text, 1, 1024, options.threads)) return bad("wants 1 to 1024");
        } else if (name == "--poll-threads") {
            if (!to_number(text, 1, 256, options.poll_threads)) return bad("wants 1 to 256");
        } else if (name == "--keepalive") {
            if (!to_number(text, 1, 86400, options.keepalive_seconds)) return bad("wants seconds");
        } else if (name == "--head-timeout") {
            if (!to_number(text, 1, 86400, options.head_timeout_seconds)) return bad("wants seconds");
        } else if (name == "--socks-conf") {
            options.socks_conf = text;
        } else if (name == "--add-header") {
            // The first colon ends the name and blanks after it are skipped: "X-A:  b: c" gives
            // the name "X-A" and the value "b: c". An empty name is refused, an empty value is
            // not.
            const size_t colon = text.find(':');
            if (colon == std::string::npos || colon == 0) return bad("wants 'Name: value'");
            size_t start = colon + 1;
            while (start < text.size() && text[start] == ' ') ++start;
            options.add_headers.emplace_back(text.substr(0, colon), text.substr(start));
            options.parse = true;
        } else if (name == "--cookie-domain") {
            const size_t equals = text.find('=');
            // FROM must not be empty, but TO may be.
            if (equals == std::string::npos || equals == 0) return bad("wants FROM=TO");
            options.cookie_domains.emplace_back(text.substr(0, equals), text.substr(equals + 1));
            options.parse = true;
        } else if (name == "--junction") {
            options.junction = text;
            options.parse = true;
        } else if (name == "--junction-cookies") {
            // Assigned, not appended: a second --junction-cookies replaces the first list.
            options.junction_cookies = split(text, ',');
            options.parse = true;
        } else if (name == "--alternates") {
            options.alternates = text;
        } else if (name == "--user") {
            options.user = text;
        } else if (name == "--group") {
            options.group = text;
        } else if (name == "--trace") {
            options.trace_file = text;
        } else if (name == "--trace-modules") {
            options.trace_modules = split(text, ',');
        } else if (name == "--trace-level") {
            if (!to_number(text, 0, 100, options.trace_level)) return bad("wants a number");
        } else if (name == "--error-log") {
            options.error_log = text;
        } else if (name == "--access-log") {
            options.access_log = text;
        } else if (name == "--library") {
            options.library = text;
        } else if (name == "--step") {
            options.steps.push_back(text);
        } else if (name == "--datafilter") {
            options.datafilters.push_back(text);
        } else if (name == "--transmogrifier") {
            options.transmogrifiers.push_back(text);
        } else if (name == "--reverse") {
            const size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) return bad("wants PREFIX=URL");
            options.reverse.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (name == "--deny") {
            options.deny.push_back(text);
        } else if (name == "--event-log") {
            options.event_log = text;
        } else if (name == "--rule-file") {
            options.rule_file = text;
        } else if (name == "--body-limit") {
            char *end = nullptr;
            // Does not use to_number, whose nine digits are too few for the largest limit,
            // 2147483647. The end pointer shows whether the whole text was a number.
            options.body_limit = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || options.body_limit < 0 || options.body_limit > 0x7fffffffL)
                return bad("wants bytes");
            // Tells a limit of 0 apart from no limit given, in which case the library's own
            // setting stays.
            options.body_limit_given = true;
        } else if (name == "--pool-max") {
            if (!to_number(text, 0, 100000, options.pool_max)) return bad("wants a number");
        } else if (name == "--pool-idle") {
            if (!to_number(text, 0, 86400, options.pool_idle)) return bad("wants seconds");
        } else if (name == "--pool-collect") {
            if (!to_number(text, 1, 86400, options.pool_collect)) return bad("wants seconds");
        } else if (name == "--timing-header") {
            // A colon, a blank or a line end would break the header line that this name starts.
            if (text.find_first_of(": \r\n") != std::string::npos) return bad("wants a header name");
            options.timing_header = text;
        } else if (name == "--proxy-default") {
            options.proxy_default = text;
        } else if (name == "--proxy-chain") {
            // configure splits the value at its first space and counts on finding one.
            if (text.find(' ') == std::string::npos) return bad("wants 'URL DOMAINS'");
            options.proxy_chains.push_back(text);
        } else if (name == "--no-proxy") {
            options.no_proxy = text;
        } else if (name == "--round-robin") {
            options.round_robin = text;
        } else if (name == "--fallback-proxy") {
            options.fallback_proxy = text;
        } else if (name == "--ssl-keyring") {
            options.ssl_keyring = text;
        } else if (name == "--ssl-stash") {
            options.ssl_stash = text;
        } else if (name == "--file-root") {
            options.file_roots.push_back(text);
        } else if (name == "--document-root") {
            options.document_root = text;
        } else if (name == "--lib-conf") {
            options.lib_conf = text;
        } else if (name == "--qos-control") {
            if (text != "on" && text != "off") return bad("wants on or off");
            options.qos_control = text == "on";
        } else if (const std::optional<std::string> ssl = ParseSslOption(name, text, options)) {
            // The parser's answer has three forms: no value means the name is not its own and the
            // chain goes on, an empty text means the option was taken, and any other text is the
            // reason it was refused.
            if (!ssl->empty()) return bad(*ssl);
        } else if (const std::optional<std::string> ftp = ParseFtpOption(name, text, options)) {
            if (!ftp->empty()) return bad(*ftp);
        } else {
            // Reached only when both helper parsers have declined the name.
            return ParseResult{std::nullopt, "unknown option " + name};
        }
    }
    // Checked after the loop, so --listen may stand anywhere on the command line.
    if (!have_listen) return ParseResult{std::nullopt, "--listen is required"};
    // Up to 63 characters pass. The names are later copied into fixed fields with snprintf, which
    // would silently cut one that does not fit and so name another user or group.
    if (options.user.size() >= 64 || options.group.size() >= 64) return ParseResult{std::nullopt, "names too long"};
    return ParseResult{options, {}};
}

}  // namespace proxyhost
