// Upstream proxy selection and the proxy chains.

#include "library/request/proxy_chain.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/request/request.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace {

// Decides which upstream proxy, if any, a request goes through, and builds the tables that
// decision reads. The setters parse configuration text into heap-allocated lists inside
// HTProxyChains; they take no lock, so they must be done before requests start reading.
// HTProxy_for then tries the forward host, the request's override and the chains in that order,
// and for http and https a non-empty round-robin list has the last word over the chains. A null
// answer means no proxy, and a chosen proxy is returned as a string made through the memory pool
// functions with the caller's record.
const char kSourceId[] = HT_SOURCE_ID("HTPCHAIN");

// Shared by every HTProxyChains in the process, so its value may exceed the slot count of the
// chains at hand; HTProxy_for reduces it before indexing.
std::atomic<int> round_robin_counter{0};

// Null text is copied as an empty string. The size reported on failure includes the terminating
// zero.
char *heap_copy(const char *text, const char *label) {
    char *copy = HTAlloc_strdup(text != nullptr ? text : "");
    if (copy == nullptr) out_of_memory(kSourceId, label, __LINE__, std::strlen(text != nullptr ? text : "") + 1);
    return copy;
}

// The unsigned cast keeps bytes from 0x80 up from turning negative where char is signed, which
// would make them count as separators.
bool separator(char c) { return c == ',' || static_cast<unsigned char>(c) <= 32; }

bool domain_matches(const ProxyChainDomain *domain, const char *host, int port) {
    if (domain->port != 0 && domain->port != port) return false;
    if (std::isdigit(static_cast<unsigned char>(*host))) return std::strcmp(host, domain->name) == 0;
    const size_t host_length = std::strlen(host);
    const size_t name_length = std::strlen(domain->name);
    // No dot boundary: a name matches every host that merely ends with it.
    return name_length <= host_length && std::strcmp(host + host_length - name_length, domain->name) == 0;
}

HTList *chain_of(HTProxyChains *chains, int type) {
    switch (type) {
        case HT_PROXYCHAIN_HTTP: return chains->httpChain;
        case HT_PROXYCHAIN_FTP: return chains->ftpChain;
        case HT_PROXYCHAIN_GOPHER: return chains->gopherChain;
        default: return nullptr;
    }
}

const char *default_of(HTProxyChains *chains, int type) {
    switch (type) {
        case HT_PROXYCHAIN_HTTP: return chains->defaultHttpProxy;
        case HT_PROXYCHAIN_FTP: return chains->defaultFtpProxy;
        case HT_PROXYCHAIN_GOPHER: return chains->defaultGopherProxy;
        default: return nullptr;
    }
}

HTProxyChains *chains_of(HTThdGlobals *record) {
    return record != nullptr && record->config != nullptr ? static_cast<HTProxyChains *>(record->config->proxy_chains)
                                                          : nullptr;
}

// Gives 0 for a scheme it does not know, which HTProxy_for turns into 80.
int default_port(const char *scheme) {
    if (std::strcmp(scheme, "http") == 0) return 80;
    if (std::strcmp(scheme, "https") == 0) return 443;
    if (std::strcmp(scheme, "gopher") == 0) return 70;
    if (std::strcmp(scheme, "ftp") == 0) return 21;
    return 0;
}

// The length test comes first so that an empty string is not read at index -1.
char *with_slash(const char *proxy, HTThdGlobals *record) {
    const size_t length = std::strlen(proxy);
    if (length > 0 && proxy[length - 1] == '/') return HTMemPoolStrdup(proxy, record);
    HT_TRACE(HT_TRACE_proxy, "ProxyFor.... append trailing '/' for %s\n", proxy);
    return HTMemPool_cat(proxy, "/", record);
}

}  // namespace

extern "C" {

// Zeroed memory is a valid empty configuration: no lists, no defaults, and a roundRobinCount of 0,
// which keeps round robin off.
HTProxyChains *HTProxyChains_new(void) {
    auto *chains = static_cast<HTProxyChains *>(HTAlloc_calloc(1, sizeof(HTProxyChains)));
    if (chains == nullptr) out_of_memory(kSourceId, "HTProxyChains", __LINE__, sizeof(HTProxyChains));
    return chains;
}

// Splits text at commas and blanks into ProxyChainDomain records, so "a.com:8080, b.org" yields
// a.com with port 8080 and b.org with port 0, meaning any port. Null text or text of separators
// alone returns null, not an empty list.
HTList *parseDomains(void *, const char *text) {
    HTList *list = nullptr;
    const char *p = text != nullptr ? text : "";
    while (*p != '\0') {
        while (*p != '\0' && separator(*p)) ++p;
        const char *start = p;
        while (*p != '\0' && !separator(*p)) ++p;
        // Trailing separators leave an empty token here; the outer loop then ends at the
        // terminator.
        if (p == start) continue;
        std::string item(start, p);
        auto *domain = static_cast<ProxyChainDomain *>(HTAlloc_calloc(1, sizeof(ProxyChainDomain)));
        if (domain == nullptr) out_of_memory(kSourceId, "ProxyChainDomain", __LINE__, sizeof(ProxyChainDomain));
        const size_t colon = item.rfind(':');
        if (colon != std::string::npos) {
            // The port has to be read before erase cuts it off the item, and the cut has to come
            // before the name is copied.
            domain->port = std::atoi(item.c_str() + colon + 1);
            item.erase(colon);
        }
        domain->name = heap_copy(item.c_str(), "domain name");
        if (list == nullptr) list = HTList_new(nullptr);
        HTList_appendObject(list, domain, nullptr);
    }
    return list;
}

// An unknown type changes nothing.
void proxychain_setDefaultProxy(void *, HTProxyChains *chains, int type, const char *proxy) {
    if (chains == nullptr) return;
    switch (type) {
        case HT_PROXYCHAIN_HTTP:
            chains->defaultHttpProxy = heap_copy(proxy, "defaultHttpProxy");
            HT_TRACE(HT_TRACE_proxychain, "Set default HTTP proxy chain: %s.\n", proxy);
            break;
        case HT_PROXYCHAIN_FTP:
            chains->defaultFtpProxy = heap_copy(proxy, "defaultFtpProxy");
            HT_TRACE(HT_TRACE_proxychain, "Set default FTP proxy chain: %s.\n", proxy);
            break;
        case HT_PROXYCHAIN_GOPHER:
            chains->defaultGopherProxy = heap_copy(proxy, "defaultGopherProxy");
            HT_TRACE(HT_TRACE_proxychain, "Set default GOPHER proxy chain: %s.\n", proxy);
            break;
        default: break;
    }
}

// Entries are appended, and the query takes the first match, so the order of calls sets the
// priority between overlapping domains. An empty proxy or domain list adds nothing.
void proxychain_addDomains(void *pool, HTProxyChains *chains, int type, const char *proxy, const char *domains) {
    if (chains == nullptr || proxy == nullptr || *proxy == '\0' || domains == nullptr || *domains == '\0') return;
    // The address of the list field is taken, not its value, so that the first entry can create
    // the list in place.
    HTList **chain = type == HT_PROXYCHAIN_HTTP     ? &chains->httpChain
                     : type == HT_PROXYCHAIN_FTP    ? &chains->ftpChain
                     : type == HT_PROXYCHAIN_GOPHER ? &chains->gopherChain
                                                    : nullptr;
    if (chain == nullptr) return;
    auto *entry = static_cast<ProxyChainEntry *>(HTAlloc_calloc(1, sizeof(ProxyChainEntry)));
    if (entry == nullptr) out_of_memory(kSourceId, "ProxyChainEntry", __LINE__, sizeof(ProxyChainEntry));
    entry->proxy = heap_copy(proxy, "proxy");
    entry->domains = parseDomains(pool, domains);
    if (*chain == nullptr) *chain = HTList_new(nullptr);
    HTList_appendObject(*chain, entry, nullptr);
    HT_TRACE(HT_TRACE_proxychain, "Setting proxy chain for proxy: %s.\n", proxy);
}

// Sets the whole list in place of the earlier one, unlike proxychain_addDomains, which appends.
// Null or blank text leaves no list.
void proxychain_setNoProxyList(void *pool, HTProxyChains *chains, const char *text) {
    if (chains == nullptr) return;
    chains->noProxy = parseDomains(pool, text);
    HT_TRACE(HT_TRACE_proxychain, "Setting no_proxy list to... %s\n", text != nullptr ? text : "");
}

// Splits by the same separators as parseDomains, but keeps each item whole, so a proxy URL with
// its port stays intact.
void proxychain_setRoundRobin(HTProxyChains *chains, const char *proxies, const char *fallback) {
    if (chains == nullptr) return;
    std::vector<std::string> items;
    for (const char *p = proxies != nullptr ? proxies : ""; *p != '\0';) {
        while (*p != '\0' && separator(*p)) ++p;
        const char *start = p;
        while (*p != '\0' && !separator(*p)) ++p;
        if (p > start) items.emplace_back(start, p);
    }
    // At least one slot is requested because calloc may return null for a size of zero, which the
    // next line would take for lack of memory.
    chains->roundRobinProxies = static_cast<char **>(HTAlloc_calloc(items.empty() ? 1 : items.size(), sizeof(char *)));
    if (chains->roundRobinProxies == nullptr) out_of_memory(kSourceId, "roundRobinProxies", __LINE__, items.size());
    for (size_t i = 0; i < items.size(); ++i) chains->roundRobinProxies[i] = heap_copy(items[i].c_str(), "roundRobinProxies");
    // The count is what HTProxy_for tests, so an empty list switches round robin off.
    chains->roundRobinCount = static_cast<int>(items.size());
    chains->fallbackProxy = fallback != nullptr && *fallback != '\0' ? heap_copy(fallback, "fallbackProxy") : nullptr;
}

// Looks for a proxy in three steps: the no-proxy list, which ends the search with null on a hit;
// the chain for the type, where the first matching domain wins; and the default for the type. The
// host must come without its port, since names are compared against its end.
char *proxychain_queryProxyChain(HTThdGlobals *record, HTProxyChains *chains, HTRequest *request, int type,
                                 const char *host, int port) {
    if (chains == nullptr || host == nullptr) return nullptr;
    HTList *cursor = chains->noProxy;
    while (auto *domain = static_cast<ProxyChainDomain *>(HTList_nextObjectF(&cursor))) {
        // The port is tested before the special host names, so an entry bound to another port
        // cannot trigger any override below.
        if (domain->port != 0 && domain->port != port) continue;
        if (std::isdigit(static_cast<unsigned char>(*host))) {
            if (std::strcmp(host, domain->name) == 0) {
                HT_TRACE(HT_TRACE_proxychain, "override.... proxy - hit on IP address.\n");
                return nullptr;
            }
            // A numeric host is compared in full only, so it moves on to the next entry without
            // the suffix test.
            continue;
        }
        // Tests just the first 12 characters, the length of the word, so longer names that begin
        // with it count too. The test sits inside the loop and therefore needs at least one
        // no-proxy entry whose port fits.
        if (std::strncmp(host, "noncacheable", 12) == 0) {
            if (request == nullptr || request->noncacheable_chain == 0) {
                HT_TRACE(HT_TRACE_proxychain, "override.... proxy - noncacheable!\n");
                return nullptr;
            }
            // With noncacheable_chain set, such a host is not held back by the list and goes on to
            // the chains.
            continue;
        }
        if (domain_matches(domain, host, port)) {
            HT_TRACE(HT_TRACE_proxychain, "override.... proxy - hit on hostname.\n");
            return nullptr;
        }
    }
    cursor = chain_of(chains, type);
    while (auto *entry = static_cast<ProxyChainEntry *>(HTList_nextObjectF(&cursor))) {
        HTList *domains = entry->domains;
        while (auto *domain = static_cast<ProxyChainDomain *>(HTList_nextObjectF(&domains))) {
            if (!domain_matches(domain, host, port)) continue;
            HT_TRACE(HT_TRACE_proxychain, std::isdigit(static_cast<unsigned char>(*host)) ? "Proxy %s - hit on IP address.\n"
                                                                                          : "Proxy %s - hit on hostname.\n",
                     entry->proxy);
            // The caller gets its own copy, so the shared configuration string is not handed out.
            return HTMemPoolStrdup(entry->proxy, record);
        }
    }
    const char *fallback = default_of(chains, type);
    return fallback != nullptr ? HTMemPoolStrdup(fallback, record) : nullptr;
}

// Takes the destination as "host" or "host:port". The forward host and the override return at
// once, without consulting the no-proxy list or the chains.
char *HTProxy_for(HTRequest *request, const char *host_text, HTAtom *scheme_atom, HTThdGlobals *record) {
    if (record == nullptr) return nullptr;
    if (record->request.rca_forward_host != nullptr) {
        HT_TRACE(HT_TRACE_proxy, "ProxyFor.... HTRcaForward: \"%s\".\n", record->request.rca_forward_host);
        char *proxy = HTMemPool_cat(HTMemPool_cat("http://", record->request.rca_forward_host, record), "/", record);
        HT_TRACE(HT_TRACE_proxy, "ProxyFor.... rca forward \"%s\".\n", proxy);
        return proxy;
    }
    if (const char *override = record->request.proxy_override; override != nullptr && *override != '\0') {
        char *access = HTParse(override, "", PARSE_ACCESS, record);
        HT_TRACE(HT_TRACE_proxy, "ProxyFor.... survey says protocol is \"%s\".\n", access != nullptr ? access : "");
        char *chosen = nullptr;
        // "host:port" scans as a scheme: without "://" it is a bare host.
        if (access == nullptr || *access == '\0' || std::strstr(override, "://") == nullptr) {
            HT_TRACE(HT_TRACE_proxy, "ProxyFor.... we presumably got a hostname: \"%s\".\n", override);
            chosen = HTMemPool_cat("http://", override, record);
        } else {
            char *host = HTParse(override, "", PARSE_HOST, record);
            HT_TRACE(HT_TRACE_proxy, "ProxyFor.... parsed host (%d) \"%s\".\n",
                     host != nullptr ? static_cast<int>(std::strlen(host)) : 0, host != nullptr ? host : "");
            // An override with a scheme but no host leaves chosen null, and the search goes on
            // with the chains as if no override were set.
            if (host != nullptr && *host != '\0') chosen = HTMemPoolStrdup(override, record);
        }
        if (chosen != nullptr) {
            chosen = with_slash(chosen, record);
            HT_TRACE(HT_TRACE_proxy, "ProxyFor.... got Milk? \"%s\".\n", chosen);
            return chosen;
        }
    }
    HTProxyChains *chains = chains_of(record);
    const char *scheme = scheme_atom != nullptr && HTAtom_getName(scheme_atom) != nullptr ? HTAtom_getName(scheme_atom) : "";
    std::string host = host_text != nullptr ? host_text : "";
    int port = 0;
    // An explicit port wins over the scheme's: "example.com:8080" gives port 8080 and host
    // "example.com". The port is read before the text is cut.
    if (const size_t colon = host.find(':'); colon != std::string::npos) {
        port = std::atoi(host.c_str() + colon + 1);
        host.erase(colon);
    } else {
        port = default_port(scheme);
    }
    // Catches both an unknown scheme and a port text that atoi reads as 0.
    if (port == 0) port = 80;
    const bool web = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
    char *proxy = nullptr;
    if (chains != nullptr) {
        // https shares the HTTP chain and default; a scheme outside these four gets no proxy from
        // the chains.
        if (web) proxy = proxychain_queryProxyChain(record, chains, request, HT_PROXYCHAIN_HTTP, host.c_str(), port);
        else if (std::strcmp(scheme, "ftp") == 0)
            proxy = proxychain_queryProxyChain(record, chains, request, HT_PROXYCHAIN_FTP, host.c_str(), port);
        else if (std::strcmp(scheme, "gopher") == 0)
            proxy = proxychain_queryProxyChain(record, chains, request, HT_PROXYCHAIN_GOPHER, host.c_str(), port);
        // For http and https the pick below replaces whatever the chain query returned.
        if (chains->roundRobinCount > 0 && web) {
            // One shared counter; a lost update only repeats a slot.
            int slot = round_robin_counter.load();
            int next;
            do {
                // A failed exchange reloads slot, so next is worked out again from the current
                // value. With three proxies the slots run 0, 1, 2, 0.
                next = slot + 1 >= chains->roundRobinCount ? 0 : slot + 1;
            } while (!round_robin_counter.compare_exchange_weak(slot, next));
            // Needed because chains of different sizes share the counter: if a list of five left
            // it at 4, a list of three gets 4 % 3 = 1 and stays within its array.
            slot %= chains->roundRobinCount;
            const char *choice = chains->roundRobinProxies[slot];
            HT_TRACE(HT_TRACE_proxychain, "Proxy....... choosing #%d [%s].\n", slot, choice != nullptr ? choice : "-none-");
            // An empty slot uses the fallback proxy; without one the result is null.
            const char *picked = choice != nullptr && *choice != '\0' ? choice : chains->fallbackProxy;
            proxy = picked != nullptr ? HTMemPoolStrdup(picked, record) : nullptr;
        }
    }
    HT_TRACE(HT_TRACE_proxychain, "For......... %s, proxy is %s.\n", scheme, proxy != nullptr ? proxy : "NONE");
    return proxy;
}

}  // extern "C"
