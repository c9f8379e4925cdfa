#pragma once
/* Host texts to IPv4 socket addresses, through a name cache shared by all
 * threads; addresses as dotted text; the local host and domain names; the
 * machine's own addresses; failed network calls. */

#include <netinet/in.h>
#include <time.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_DNS_STRIPES 11
#define HT_DNS_CELLS 319
#define HT_DNS_CELL_ENTRIES 7
#define HT_DNS_ENTRIES (HT_DNS_CELLS * HT_DNS_CELL_ENTRIES)
#define HT_DNS_NAME_SIZE 51
#define HT_DNS_NAME_MAX 47
#define HT_DNS_DEFAULT_TTL 3600

typedef struct HTDNSEntry {
    unsigned char recently_used;
    char name[HT_DNS_NAME_SIZE]; /* empty: the entry is free */
    struct in_addr address;
    time_t expiry; /* shared-clock seconds */
} HTDNSEntry;

/* Fills the address (and the port after ":" and a digit) from "host[:port]";
 * 0, or -1 when the host cannot be resolved, with the resolver's reason in
 * h_errno (HOST_NOT_FOUND for a text that names no host, TRY_AGAIN for a
 * name server that fails for now...). The text is not changed. */
int HTParseInet(struct sockaddr_in *address, const char *text, HTThdGlobals *record);
/* Writes the dotted address into the buffer (16 bytes) and gives it. */
char *HTInetString(const struct sockaddr_in *address, char *buffer);
int HTInetStatus(const char *call);
char *HTGetHostName(const struct sockaddr_in *address);
const char *HTHostName(void);
const char *HTDomainName(void);
void HTSetHostName(const char *name);
void HTUnSetHostName(void);
void DetermineDomainName(void);

void InitIPAddresses(int *fd);
void ServerIPListAdd(const char *address, int trace);
int checkServerIPList(const char *address, int trace);

void HTDNSCache_init(void);
int HTDNSCache_lookup(const char *name, struct in_addr *address);
void HTDNSCache_add(const char *name, struct in_addr address, HTThdGlobals *record);
void HTDNSCache_purge(void);
void HTDNSCache_enable(int on);

typedef struct HTDNSStripeStatistics {
    unsigned long lookups;
    unsigned long hits;
} HTDNSStripeStatistics;
/* The lookups and hits counted by one stripe (0 to 10). */
void HTDNSCache_stripeStatistics(int stripe, HTDNSStripeStatistics *out);

HT_END_DECLS
