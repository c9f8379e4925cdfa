#pragma once
/* The origin connection pool: idle origin connections parked after a
 * complete answer, keyed by the origin's IPv4 address and port (network
 * order), taken again by the next request to that origin on any thread; a
 * collector thread closes those idle too long. Made once per process. */

#include <stdint.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

struct HTSocket; /* library/net/socket.h */

typedef struct ConnPoolSocketLink {
    struct ConnPoolSocketLink *next;
    struct HTSocket *socket;
    long added; /* shared clock seconds */
} ConnPoolSocketLink;

typedef struct ConnPoolServerLink {
    struct ConnPoolServerLink *next;
    uint32_t address;
    uint32_t port;
    ConnPoolSocketLink *idle; /* newest first */
    int count;
    ConnPoolSocketLink *stale;
    int lastSockUsed;
} ConnPoolServerLink;

int oSockPoolInit(HTThdGlobals *record);
struct HTSocket *GetSockPoolConnection(uint32_t address, uint32_t port, HTThdGlobals *record);
int addConnectionToPool(uint32_t address, uint32_t port, struct HTSocket *socket, HTThdGlobals *record);
void *garbage_collect_server_conn(void *record);
void GarbageCollectServerSockets(int idle_limit);
void wakeupGCSC(void);

int ohashEntry(uint32_t key);
int ohashLock(uint32_t key);
int ohashtblLock(int chain);
void dumpServerList(ConnPoolServerLink *entry, int with_chains);
void dumpSocketList(ConnPoolSocketLink *chain);
/* Idle connections parked for an origin now (for tests and statistics). */
int HTConnPool_idleCount(uint32_t address, uint32_t port);

HT_END_DECLS
