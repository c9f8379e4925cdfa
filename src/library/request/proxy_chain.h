#pragma once
/* Upstream proxy selection: the remote-cache forward host, the request's
 * proxy override, the proxy chains by destination (with the no-proxy list
 * that forces direct access) and, for http and https, a round-robin list of
 * proxies. The server fills the chains at start-up; they are read without
 * locks afterwards. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_PROXYCHAIN_HTTP 0
#define HT_PROXYCHAIN_FTP 1
#define HT_PROXYCHAIN_GOPHER 2

typedef struct ProxyChainDomain {
    char *name; /* a host name suffix or a numeric address */
    int port;   /* 0: any port */
} ProxyChainDomain;

typedef struct ProxyChainEntry {
    char *proxy;
    HTList *domains;
} ProxyChainEntry;

typedef struct HTProxyChains {
    char *defaultHttpProxy;
    HTList *httpChain;
    char *defaultGopherProxy;
    HTList *gopherChain;
    char *defaultFtpProxy;
    HTList *ftpChain;
    HTList *noProxy;
    char *fallbackProxy;
    char **roundRobinProxies;
    int roundRobinCount;
} HTProxyChains;

HTProxyChains *HTProxyChains_new(void);
void proxychain_setDefaultProxy(void *ignored, HTProxyChains *chains, int type, const char *proxy);
void proxychain_addDomains(void *pool, HTProxyChains *chains, int type, const char *proxy, const char *domains);
void proxychain_setNoProxyList(void *pool, HTProxyChains *chains, const char *text);
/* The round-robin list: proxies separated by blanks; fallback for an empty slot. */
void proxychain_setRoundRobin(HTProxyChains *chains, const char *proxies, const char *fallback);
HTList *parseDomains(void *pool, const char *text);
char *proxychain_queryProxyChain(HTThdGlobals *record, HTProxyChains *chains, HTRequest *request, int type,
                                 const char *host, int port);
char *HTProxy_for(HTRequest *request, const char *host, HTAtom *scheme, HTThdGlobals *record);

HT_END_DECLS
