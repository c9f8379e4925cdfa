// The SOCKS part of the library configuration: socks.conf read into rules,
// the old-style server, and the choice of rule for a destination.

#include <arpa/inet.h>
#include <netdb.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/lists/list.h"
#include "library/net/socks.h"
#include "library/text/strings.h"
#include "library/trace/trace.h"

namespace {

// Turns socks.conf text into an ordered rule list and picks the rule for a destination. Socks_init
// must come first: it hangs the zeroed HTSocksConfig on the library configuration, and the other
// entry points reach it through HTSocks_of. Socks_loadConfiguration passes each line to parse_rule
// and swaps in the finished list, which check_cconf later walks in file order until a rule
// matches. The configuration owns the rules and their server lists until a reload or Socks_free.
// The old-style server is stored apart, and check_cconf does not consult it.
const char kSourceId[] = HT_SOURCE_ID("HTSOCKS ");

bool begins_with(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Only the beginning has to match, so a longer word such as "directly" still counts as direct. The
// argument is standardized in place.
int keyword_kind(char *keyword) {
    standardize(keyword);
    if (begins_with(keyword, "direct")) return HT_SOCKS_DIRECT;
    if (begins_with(keyword, "deny")) return HT_SOCKS_DENY;
    if (begins_with(keyword, "sockd")) return HT_SOCKS_SOCKD;
    return 0;
}

int port_operation(char *text) {
    standardize(text);
    static const struct {
        const char *name;
        int operation;
    } operators[] = {{"eq", HT_PORT_EQ}, {"neq", HT_PORT_NEQ}, {"lt", HT_PORT_LT},
                     {"gt", HT_PORT_GT}, {"le", HT_PORT_LE},   {"ge", HT_PORT_GE}};
    // Unlike the line keywords, an operator must match in full; "eqx" gives HT_PORT_NONE.
    for (const auto &entry : operators)
        if (std::strcmp(text, entry.name) == 0) return entry.operation;
    return HT_PORT_NONE;
}

// The port number, or -1 when it cannot be had (unknown name, 65536 or more).
int parse_port(const char *text) {
    if (text == nullptr || *text == '\0') {
        HT_TRACE(HT_TRACE_socks, "GetPort..... unable to grok port \"%s\".\n", text != nullptr ? text : "");
        return -1;
    }
    bool digits = true;
    for (const char *p = text; *p != '\0'; ++p) digits = digits && std::isdigit(static_cast<unsigned char>(*p));
    if (digits) {
        // The length limit keeps atoi within int range. Leading zeros count towards it: "000080"
        // gives 80, but seven characters are refused whatever their value. A number such as 70000
        // passes here and fails the range test below.
        if (std::strlen(text) > 6) return -1;
        const int number = std::atoi(text);
        HT_TRACE(HT_TRACE_socks, "GetPort..... returning number %d\n", number);
        return number < 65536 ? number : -1;
    }
    struct servent entry;
    struct servent *found = nullptr;
    char buffer[1024];
    // Text with a non-digit in it is looked up as a TCP service name. The result lives in the
    // local buffer, so the port is taken out before returning.
    if (getservbyname_r(text, "tcp", &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        HT_TRACE(HT_TRACE_socks, "GetPort..... unable to grok port \"%s\".\n", text);
        return -1;
    }
    HT_TRACE(HT_TRACE_socks, "GetPort..... returning sp.s_port=%d\n", ntohs(found->s_port));
    // Converted to host order, the order in which port_holds compares.
    return ntohs(found->s_port);
}

void ignore_unparsed_address(const char *line, const char *address) {
    HT_TRACE(HT_TRACE_socks, "SocksConf... ignoring line: %s\n", line);
    HT_TRACE(HT_TRACE_socks, "SocksConf...  because we couldn't parse address %s\n", address);
}

// The server addresses go with the rule, so a list obtained from check_cconf must not be used
// after this.
void free_rule(SocksEntry *rule) {
    HTList_deleteAndFreeContents(rule->servers, nullptr);
    HTAlloc_free(rule);
}

// One piece of a line (already cut at 1022 characters): a rule, or null.
SocksEntry *parse_rule(char *line) {
    char original[HT_SOCKS_LINE_PIECE + 2];
    // Kept for the trace messages, because the steps below cut and standardize the text.
    std::snprintf(original, sizeof original, "%s", line);
    char *arguments[HT_PARSE_ARGS_MAX];
    const int count = parse_args(line, arguments);
    // Keyword, destination and mask are the least a rule can have.
    if (count < 3) {
        HT_TRACE(HT_TRACE_socks, "SocksConf... not enuff args...\n");
        return nullptr;
    }
    for (int i = 0; i < count; ++i) HT_TRACE(HT_TRACE_socks, "SocksConf... current arg %d = \"%s\"\n", i, arguments[i]);
    // Handles a server list joined to the keyword: "sockd@=a,b" is cut into "sockd" for
    // keyword_kind and "a,b" for the server list.
    char *joined_servers = std::strstr(arguments[0], "@=");
    if (joined_servers != nullptr) *joined_servers = '\0';
    const int kind = keyword_kind(arguments[0]);
    if (kind == 0) {
        HT_TRACE(HT_TRACE_socks, "SocksConf... ignoring line: %s\n", original);
        HT_TRACE(HT_TRACE_socks, "SocksConf...  because unknown line type\n");
        return nullptr;
    }
    // Index of the next unread argument. For "sockd @=a,b dest mask eq 80" the servers are
    // argument 1, the destination 2, the mask 3, the operator 4 and the port 5; for a direct or
    // deny line the destination is already argument 1.
    int next = 1;
    HTList *servers = nullptr;
    if (kind == HT_SOCKS_SOCKD) {
        if (joined_servers != nullptr) {
            servers = HTSocks_parseServerList(joined_servers + 2);
        } else {
            const char *argument = arguments[next++];
            // In the separate form the two characters of "@=" are skipped. Argument 1 exists
            // because count is at least 3.
            servers = HTSocks_parseServerList(std::strlen(argument) >= 2 ? argument + 2 : "");
        }
    }
    // An argument starting with "*=" is stepped over and its content ignored, so it does not
    // narrow the rule.
    if (next < count && begins_with(arguments[next], "*=")) ++next;
    SocksEntry *rule = HTSocksEntry_new(kind);
    // Attached at once, so that free_rule releases the servers too on the failures below.
    rule->servers = servers;
    const char *address = arguments[next];
    const char *mask = next + 1 < count ? arguments[next + 1] : "";
    if (next + 1 >= count || HTParseInet(&rule->destination, address, nullptr) != 0 ||
        HTParseInet(&rule->mask, mask, nullptr) != 0) {
        ignore_unparsed_address(original, next + 1 < count ? mask : address);
        free_rule(rule);
        return nullptr;
    }
    next += 2;
    // Without an operator, port_operation stays HT_PORT_NONE from the zeroed allocation, and the
    // rule holds for every port.
    if (next >= count) return rule;
    const int operation = port_operation(arguments[next]);
    // An unknown operator costs only the port condition: the rule stays and applies to all ports.
    // A bad port after a known operator drops the whole rule instead.
    if (operation == HT_PORT_NONE) {
        HT_TRACE(HT_TRACE_socks, "SocksConfig.  ignoring port info \"%s\" is an unknown port operation.\n",
                 arguments[next]);
        return rule;
    }
    const int port = parse_port(next + 1 < count ? arguments[next + 1] : nullptr);
    if (port < 0) {
        HT_TRACE(HT_TRACE_socks, "SocksConfig. failed to resolve port: %s\n", next + 1 < count ? arguments[next + 1] : "");
        free_rule(rule);
        return nullptr;
    }
    rule->port_operation = operation;
    rule->port = port;
    return rule;
}

// The destination's port is on the left of the comparison, so "lt 1024" holds for 1023 but not for
// 1024. Both ports are in host order.
bool port_holds(const SocksEntry *rule, int port) {
    switch (rule->port_operation) {
        case HT_PORT_EQ: return port == rule->port;
        case HT_PORT_LT: return port < rule->port;
        case HT_PORT_GT: return port > rule->port;
        case HT_PORT_NEQ: return port != rule->port;
        case HT_PORT_LE: return port <= rule->port;
        case HT_PORT_GE: return port >= rule->port;
        default: return true;
    }
}

}  // namespace

extern "C" {

HTSocksConfig *HTSocks_of(HTLibraryConfig *config) {
    // Null for a null configuration as well as for one without SOCKS data, so callers need one
    // test for both.
    return config != nullptr ? static_cast<HTSocksConfig *>(config->socks) : nullptr;
}

void Socks_init(HTLibraryConfig *config) {
    if (config == nullptr) return;
    // Zeroing leaves rules null and old_style 0, which means no rules and no old-style server
    // until they are set.
    auto *socks = static_cast<HTSocksConfig *>(HTAlloc_calloc(1, sizeof(HTSocksConfig)));
    if (socks == nullptr) out_of_memory(kSourceId, "Socks_init", __LINE__, sizeof(HTSocksConfig));
    socks->user_id = HTAlloc_strdup("zal");
    config->socks = socks;
}

void Socks_free(HTLibraryConfig *config) {
    HTSocksConfig *socks = HTSocks_of(config);
    if (socks == nullptr) return;
    HTSocksList_deleteAndFreeContents(socks->rules);
    HTAlloc_free(socks->user_id);
    HTAlloc_free(socks);
    // Cleared so that later calls find no SOCKS data and return early, a second Socks_free
    // included.
    config->socks = nullptr;
}

void Socks_setUserId(const char *user_id, HTLibraryConfig *config) {
    HTSocksConfig *socks = HTSocks_of(config);
    // A null id keeps the current one. Otherwise the old string is freed, so a pointer to it must
    // not be kept across this call.
    if (socks == nullptr || user_id == nullptr) return;
    HTAlloc_free(socks->user_id);
    socks->user_id = HTAlloc_strdup(user_id);
}

SocksEntry *HTSocksEntry_new(int kind) {
    // The zeroed record starts with no servers and no port condition; parse_rule fills in what the
    // line gives.
    auto *rule = static_cast<SocksEntry *>(HTAlloc_calloc(1, sizeof(SocksEntry)));
    if (rule == nullptr) out_of_memory(kSourceId, "HTSocksEntry_new", __LINE__, sizeof(SocksEntry));
    rule->kind = kind;
    return rule;
}

void HTSocksList_deleteAndFreeContents(HTList *list) {
    if (list == nullptr) return;
    // The walk moves a separate cursor, because the original list pointer is still needed to
    // delete the list once its rules are freed.
    HTList *cursor = list;
    while (auto *rule = static_cast<SocksEntry *>(HTList_nextObjectF(&cursor))) free_rule(rule);
    HTList_delete(list, nullptr);
}

HTList *HTSocks_parseServerList(const char *text) {
    // Null text gives a null list; other text gives a list, which is empty if no piece could be
    // parsed. The caller owns the list and its addresses.
    if (text == nullptr) return nullptr;
    HTList *servers = HTList_new(nullptr);
    const char *start = text;
    for (;;) {
        const char *end = std::strchr(start, ',');
        const size_t length = end != nullptr ? static_cast<size_t>(end - start) : std::strlen(start);
        // Empty pieces, as between the commas of "a,,b", are skipped, and so are pieces of 256
        // characters or more: 255 plus the NUL just fill the buffer.
        if (length > 0 && length < 256) {
            char entry[256];
            std::memcpy(entry, start, length);
            entry[length] = '\0';
            auto *address = static_cast<struct sockaddr_in *>(HTAlloc_calloc(1, sizeof(struct sockaddr_in)));
            if (address == nullptr) out_of_memory(kSourceId, "HTSocks_parseServerList", __LINE__, sizeof *address);
            if (HTParseInet(address, entry, nullptr) == 0) {
                HTList_appendObject(servers, address, nullptr);
            } else {
                HT_TRACE(HT_TRACE_socks, "SocksServ... couldn't figure out \"%s\"\n", entry);
                // Only addresses that parsed pass to the list; a failed one is freed here and the
                // remaining pieces are still tried.
                HTAlloc_free(address);
            }
        }
        if (end == nullptr) break;
        start = end + 1;
    }
    return servers;
}

int Socks_loadConfiguration(FILE *file, HTLibraryConfig *config) {
    HTSocksConfig *socks = HTSocks_of(config);
    // Returns 0 here just as after a successful load, so the result does not show whether rules
    // were read.
    if (socks == nullptr || file == nullptr) return 0;
    socks->loopback = htonl(INADDR_LOOPBACK);
    socks->broadcast = htonl(INADDR_BROADCAST);
    HTList *rules = HTList_new(nullptr);
    HT_TRACE(HT_TRACE_socks, "SocksConf... at the beginning of the file.\n");
    char line[HT_SOCKS_LINE_PIECE + 2];
    // fgets takes at most 1022 characters plus the NUL. A longer line arrives in pieces, each
    // parsed as a line of its own: 1500 characters give one piece of 1022 and another with the
    // remaining 478.
    while (std::fgets(line, HT_SOCKS_LINE_PIECE + 1, file) != nullptr) {
        // Only the start of the line is tested, so a "#" after leading blanks does not make it a
        // comment here.
        if (line[0] == '#' || line[0] == '\n' || line[0] == '\0' || (line[0] == '\r' && line[1] == '\n')) continue;
        HT_TRACE(HT_TRACE_socks, "SocksConf... got line: %s", line);
        SocksEntry *rule = parse_rule(line);
        if (rule != nullptr) HTList_appendObject(rules, rule, nullptr);
    }
    // The old rules stay in place until the new list is complete. Freeing them also frees server
    // lists that check_cconf gave out earlier. A file with no usable rule installs an empty list
    // rather than null, and destinations then go direct.
    HTSocksList_deleteAndFreeContents(socks->rules);
    socks->rules = rules;
    HT_TRACE(HT_TRACE_socks, "SocksConf... list %lx has %d elements; placed in config %lx.\n",
             reinterpret_cast<unsigned long>(rules), HTList_count(rules), reinterpret_cast<unsigned long>(config));
    return 0;
}

void Socks_setServer(const char *name, HTLibraryConfig *config) {
    HTSocksConfig *socks = HTSocks_of(config);
    if (socks == nullptr || name == nullptr) return;
    HT_TRACE(HT_TRACE_socks, "Socks....... server: \"%s\" (old-style).\n", name);
    in_addr_t address = 0;
    struct hostent entry;
    struct hostent *found = nullptr;
    char buffer[2048];
    int error = 0;
    // Name lookup comes first; if it gives no IPv4 address, the text is tried as a dotted address.
    if (gethostbyname_r(name, &entry, buffer, sizeof buffer, &found, &error) == 0 && found != nullptr &&
        found->h_addrtype == AF_INET && found->h_addr_list[0] != nullptr) {
        // Copied out because the result points into the local buffer. The bytes are already in
        // network order, as are those from inet_addr.
        std::memcpy(&address, found->h_addr_list[0], sizeof address);
        HT_TRACE(HT_TRACE_socks, "It's........ a hostname (resolved to %d).\n", static_cast<int>(address));
    } else {
        address = inet_addr(name);
        HT_TRACE(HT_TRACE_socks, "Is.......... it an address (%d)?\n", static_cast<int>(address));
    }
    // INADDR_NONE is how inet_addr reports failure. Returning here leaves any server set earlier
    // in force.
    if (address == 0 || address == INADDR_NONE) return;
    socks->old_style_server = address;
    socks->old_style = 1;
    HT_TRACE(HT_TRACE_socks, "Old......... style socks configured correctly.\n");
}

int check_cconf(const struct sockaddr_in *destination, HTList **servers, HTThdGlobals *record) {
    HTSocksConfig *socks = record != nullptr ? HTSocks_of(record->config) : nullptr;
    // Cleared first, so the caller gets a null list on each path that matches no rule.
    if (servers != nullptr) *servers = nullptr;
    if (socks == nullptr || socks->rules == nullptr) {
        HT_TRACE(HT_TRACE_socks, "check_conf.. flexible-client SOCKS not configured.\n");
        return HT_SOCKS_DIRECT;
    }
    const in_addr_t address = destination->sin_addr.s_addr;
    // These destinations bypass the rules, even one that would deny them. The address is in
    // network order, hence htonl on the constants. Only the exact loopback address counts, not the
    // rest of its network.
    if (address == 0 || address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_BROADCAST)) {
        HT_TRACE(HT_TRACE_socks, "check_conf.. degenerate connection; go direct.\n");
        return HT_SOCKS_DIRECT;
    }
    const int port = ntohs(destination->sin_port);
    HTList *cursor = socks->rules;
    int index = 0;
    while (auto *rule = static_cast<SocksEntry *>(HTList_nextObjectF(&cursor))) {
        HT_TRACE(HT_TRACE_socks, "check_conf.. checking entry %d\n", index);
        const in_addr_t mask = rule->mask.sin_addr.s_addr;
        // Masking both sides makes the rule's own host bits irrelevant: with a last mask byte of
        // 0, a rule ending in 5 also matches a destination ending in 9. An all-zero mask matches
        // every address.
        if ((address & mask) == (rule->destination.sin_addr.s_addr & mask) && port_holds(rule, port)) {
            HT_TRACE(HT_TRACE_socks, "check_conf.. matched entry %d\n", index);
            // Lent, not copied: the list still belongs to the rule, and the caller must not free
            // it.
            if (servers != nullptr) *servers = rule->servers;
            // The first match decides, so in the file a narrow rule has to stand before a broader
            // one that covers it.
            return rule->kind;
        }
        ++index;
    }
    HT_TRACE(HT_TRACE_socks, "check_conf.. doing the default, be direct\n");
    return HT_SOCKS_DIRECT;
}

}  // extern "C"
