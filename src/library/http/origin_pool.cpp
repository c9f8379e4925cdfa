// The origin connection pool: 256 chains of server entries under 64
// reader/writer locks, idle and stale chains under 128 striped mutexes each,
// links and entries recycled through free lists, and the collector thread.

#include "library/http/origin_pool.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/core/static_config.h"
#include "library/core/thread_record.h"
#include "library/http/forwarder.h"
#include "library/net/socket.h"
#include "library/sync/rwlock.h"
#include "library/tables/lhash.h"
#include "library/threads/thread_pool.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTOPOOL ");

// These three sizes must match the masks in ohashEntry (0xff), ohashtblLock (0x3f) and ohashLock
// (0x7f). A mask wider than its table would index past the end.
constexpr int kChains = 256;
constexpr int kChainLocks = 64;
constexpr int kEntryMutexes = 128;
constexpr int kServerBlock = 128;
constexpr int kSocketBlock = 256;

// Entries are appended under the chain's write lock and never unlinked or freed, so an entry
// pointer stays good after the chain lock is released. Several functions below depend on that.
ConnPoolServerLink *chains[kChains];
RWLock *chain_locks[kChainLocks];
// Guards idle, count and lastSockUsed of the entries whose key hashes to the slot. Unrelated
// entries can share a slot, which costs contention but not correctness.
pthread_mutex_t entry_mutexes[kEntryMutexes];
// Guards only the stale lists, with the same slot number as entry_mutexes. No path here holds both
// mutexes at once.
pthread_mutex_t stale_mutexes[kEntryMutexes];
pthread_mutex_t server_free_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t socket_free_mutex = PTHREAD_MUTEX_INITIALIZER;
ConnPoolServerLink *free_servers = nullptr;
ConnPoolSocketLink *free_sockets = nullptr;

pthread_mutex_t collector_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t collector_condition = PTHREAD_COND_INITIALIZER;
// Set by wakeupGCSC and cleared by the collector, both under collector_mutex. It tells a real wake
// from a spurious return of the condition wait.
int collector_woken = 0;

// Defaults that stand when take_settings gets no record or no configuration. The last two are in
// seconds.
int max_per_server = 10;
int idle_limit = 5;
int collector_interval = 120;

// The sum wraps and is not unique: address 0x0A000001 with port 80 and 0x0A000002 with port 79
// both give 0x0A000051. Such origins share a chain and mutexes, so find_entry compares both
// fields.
uint32_t key_of(uint32_t address, uint32_t port) { return address + port; }

void take_settings(HTThdGlobals *record) {
    if (record == nullptr || record->config == nullptr) return;
    max_per_server = record->config->max_socket_per_server;
    idle_limit = record->config->pooled_idle_limit;
    collector_interval = record->config->collector_interval;
}

// The caller must hold the chain's lock, for reading or writing. On a miss, last is left at the
// tail so that the caller can append there; for an empty chain it is not written, so the caller
// must preset it to null.
ConnPoolServerLink *find_entry(ConnPoolServerLink *head, uint32_t address, uint32_t port,
                               ConnPoolServerLink **last = nullptr) {
    for (ConnPoolServerLink *entry = head; entry != nullptr; entry = entry->next) {
        if (last != nullptr) *last = entry;
        if (entry->address == address && entry->port == port) return entry;
    }
    return nullptr;
}

void close_chain(ConnPoolSocketLink *chain);

// A parked connection belongs to no thread: closed without a thread record.
void gc_close(HTSocket *socket) {
    if (socket == nullptr) return;
    HTSocket_gcClose(socket, __FILE__, __LINE__);
    if (socket->queue_owned) HTSocketQueue_return(socket);
    DecLibSNMPOutboundAssociations();
}

// Takes a zeroed link off the free list, which grows by a block of count
// links when empty; what and line name the caller in the out-of-memory report.
template <typename Link>
Link *takeFreeLink(pthread_mutex_t &mutex, Link *&list, int count, const char *what, int line) {
    pthread_mutex_lock(&mutex);
    if (list == nullptr) {
        auto *block = static_cast<Link *>(std::calloc(count, sizeof(Link)));
        if (block == nullptr) {
            // Released first so that the report does not run with the free list locked.
            pthread_mutex_unlock(&mutex);
            out_of_memory(kSourceId, what, line, count * sizeof(Link));
        }
        // Pushing each link in turn leaves the last one at the head: with 128 links the list runs
        // from block[127] down to block[0], whose next is null. Links point into one allocation,
        // so a single link must never be passed to free.
        for (int i = 0; i < count; ++i) {
            block[i].next = list;
            list = &block[i];
        }
    }
    Link *link = list;
    list = link->next;
    pthread_mutex_unlock(&mutex);
    // Clearing can wait until after the unlock because the link is off the list and belongs to
    // this caller alone. A recycled link still carries its old next and added values.
    std::memset(link, 0, sizeof *link);
    return link;
}

}  // namespace

extern "C" {

int ohashEntry(uint32_t key) { return static_cast<int>(orl_HashBytes(&key, sizeof key, 0) & 0xff); }
// Picks the slot in both entry_mutexes and stale_mutexes, so it must be given the same key_of
// value everywhere an entry is touched.
int ohashLock(uint32_t key) { return static_cast<int>(orl_HashBytes(&key, sizeof key, 0) & 0x7f); }
// Hashes the chain number, not the key, so that everyone walking a chain gets the same lock. With
// 256 chains on 64 locks, several chains share one.
int ohashtblLock(int chain) {
    const uint32_t value = static_cast<uint32_t>(chain);
    return static_cast<int>(orl_HashBytes(&value, sizeof value, 0) & 0x3f);
}

static ConnPoolServerLink *getFreeHashLink() {
    return takeFreeLink(server_free_mutex, free_servers, kServerBlock, "ohashNewBlock", __LINE__);
}

static ConnPoolSocketLink *getFreeSocketLink() {
    return takeFreeLink(socket_free_mutex, free_sockets, kSocketBlock, "osocketNewBlock", __LINE__);
}

// The link must already be off its idle or stale list, since next is overwritten. The socket is
// forgotten, not closed, so callers read link->socket beforehand or keep their own pointer.
static void addToSocketFreelist(ConnPoolSocketLink *link) {
    pthread_mutex_lock(&socket_free_mutex);
    link->next = free_sockets;
    link->socket = nullptr;
    free_sockets = link;
    pthread_mutex_unlock(&socket_free_mutex);
}

// Takes no lock: the caller must keep the chain from changing during the walk. The same holds for
// dumpServerList.
void dumpSocketList(ConnPoolSocketLink *chain) {
    for (ConnPoolSocketLink *link = chain; link != nullptr; link = link->next)
        HT_TRACE(HT_TRACE_http, "               [sock %x(%d), t %d]\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(link->socket)),
                 link->socket != nullptr ? link->socket->socket : -1, static_cast<int>(link->added));
}

void dumpServerList(ConnPoolServerLink *entry, int with_chains) {
    for (; entry != nullptr; entry = entry->next) {
        HT_TRACE(HT_TRACE_http, "SERVERNODE: %x(addr: %x, port %d, cnt %x, lastSockUsed %u, next %x).\n",
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry)), entry->address, entry->port, entry->count,
                 static_cast<unsigned>(entry->lastSockUsed), static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry->next)));
        if (!with_chains) continue;
        HT_TRACE(HT_TRACE_http, "            Socket Chain: %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry->idle)));
        dumpSocketList(entry->idle);
        HT_TRACE(HT_TRACE_http, "            Bad Chain: %x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(entry->stale)));
        dumpSocketList(entry->stale);
    }
}

// Must finish before other threads use the pool, as the mutexes and chain locks are set up here.
// The collector starts last because it walks the chains as soon as its first wait ends.
int oSockPoolInit(HTThdGlobals *record) {
    take_settings(record);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    for (int i = 0; i < kEntryMutexes; ++i) {
        pthread_mutex_init(&entry_mutexes[i], &attributes);
        pthread_mutex_init(&stale_mutexes[i], &attributes);
    }
    pthread_mutexattr_destroy(&attributes);
    for (RWLock *&lock : chain_locks) lock = rwlock_create();
    pthread_attr_t thread_attributes;
    pthread_attr_t *use = &thread_attributes;
    int rc = pthread_attr_init(&thread_attributes);
    if (rc != 0) {
        std::fprintf(stderr, "Error initializing select thread attribute error:%d\n", rc);
        use = nullptr;
    } else if ((rc = pthread_attr_setdetachstate(&thread_attributes, PTHREAD_CREATE_DETACHED)) != 0) {
        std::fprintf(stderr, "Error settting detachstate attribute for select thread error:%d\n", rc);
        pthread_attr_destroy(&thread_attributes);
        // A null attribute pointer makes pthread_create use the defaults, which give a joinable
        // thread; the pthread_detach further down makes up for that. It also keeps the destroyed
        // attributes from being destroyed twice.
        use = nullptr;
    }
    pthread_t thread;
    // The settings were taken above: the collector outlives the thread
    // whose record started it, so it gets no record to read later.
    rc = pthread_create(&thread, use, garbage_collect_server_conn, nullptr);
    if (use != nullptr) pthread_attr_destroy(&thread_attributes);
    if (rc != 0) {
        std::fprintf(stderr, "Error starting server conn gc thread rc:%d\n", rc);
        std::exit(1);
    }
    if (use == nullptr) pthread_detach(thread);
    HT_TRACE(HT_TRACE_http, "Conn Pool... Done initializing\n");
    return 0;
}

// Hands out the most recently parked connection and passes its ownership to the caller. Null
// covers an unknown origin, nothing usable at the head, and connections idle too long.
HTSocket *GetSockPoolConnection(uint32_t address, uint32_t port, HTThdGlobals *) {
    const uint32_t key = key_of(address, port);
    const int chain = ohashEntry(key);
    HT_TRACE(HT_TRACE_http, "Conn Pool... Checking for existing connection in chain %d\n", chain);
    RWLock *lock = chain_locks[ohashtblLock(chain)];
    rwlockObtainRead(lock);
    ConnPoolServerLink *entry = find_entry(chains[chain], address, port);
    if (entry == nullptr) {
        rwlockRelease(lock);
        return nullptr;
    }
    pthread_mutex_t *mutex = &entry_mutexes[ohashLock(key)];
    // Taken while the chain lock is still held, so the order is chain lock first, entry mutex
    // second. Code that takes both must keep that order to avoid deadlock.
    pthread_mutex_lock(mutex);
    if (entry->idle == nullptr || entry->idle->socket == nullptr || entry->idle->socket->socket <= 0) {
        HT_TRACE(HT_TRACE_http, "Conn Pool... Found server but there were no connections\n");
        pthread_mutex_unlock(mutex);
        rwlockRelease(lock);
        return nullptr;
    }
    rwlockRelease(lock);
    HT_TRACE(HT_TRACE_http, "Conn Pool... Found a connection\n");
    ConnPoolSocketLink *newest = entry->idle;
    // The age must exceed the limit: with a limit of 5 and added at 100, the connection is still
    // handed out at 105 and is given up at 106.
    if (HTtime() - newest->added > idle_limit) {
        // The newest is too old, so are all: the collector closes them.
        entry->idle = nullptr;
        // The whole idle list has just been detached, so the count returns to zero under the same
        // hold of the mutex.
        entry->count = 0;
        pthread_mutex_unlock(mutex);
        pthread_mutex_t *stale_mutex = &stale_mutexes[ohashLock(key)];
        pthread_mutex_lock(stale_mutex);
        // Walks to the end and appends, so links already waiting for the collector are kept.
        // Closing is left to the collector, which spares the requesting thread that work.
        ConnPoolSocketLink **tail = &entry->stale;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = newest;
        pthread_mutex_unlock(stale_mutex);
        return nullptr;
    }
    entry->idle = newest->next;
    entry->count -= 1;
    pthread_mutex_unlock(mutex);
    // Read before the link is recycled, because addToSocketFreelist clears the field and another
    // thread may reuse the link at once.
    HTSocket *socket = newest->socket;
    addToSocketFreelist(newest);
    return socket;
}

// Returns 1 when the arguments are refused, and the socket then stays with the caller. Returns 0
// when it was parked or closed over the limit; in both cases the caller must not use it again.
int addConnectionToPool(uint32_t address, uint32_t port, HTSocket *socket, HTThdGlobals *record) {
    HT_TRACE(HT_TRACE_http, "Conn Pool... Trying to add socket %d to host %x to the pool\n",
             socket != nullptr ? socket->socket : -1, address);
    // Zero addresses and ports are kept out because the collector skips such entries, so their
    // connections would never be closed by it.
    if (socket == nullptr || address == 0 || port == 0) {
        HT_TRACE(HT_TRACE_http, "Conn Pool... Connection add failed\n");
        return 1;
    }
    const uint32_t key = key_of(address, port);
    const int chain = ohashEntry(key);
    RWLock *lock = chain_locks[ohashtblLock(chain)];
    // The read lock is enough when the origin is already known. Only a new origin pays for the
    // write lock, which shuts out all users of the chains sharing it.
    rwlockObtainRead(lock);
    ConnPoolServerLink *entry = find_entry(chains[chain], address, port);
    rwlockRelease(lock);
    if (entry == nullptr) {
        HT_TRACE(HT_TRACE_http, "Conn Pool... Looks like we need to add %x to the pool\n", address);
        rwlockObtainWrite(lock);
        ConnPoolServerLink *last = nullptr;
        // Searched again because another thread may have added the same origin between the two
        // locks; without this the chain could get a duplicate entry.
        entry = find_entry(chains[chain], address, port, &last);
        if (entry == nullptr) {
            entry = getFreeHashLink();
            entry->address = address;
            entry->port = port;
            if (last != nullptr) {
                last->next = entry;
                HT_TRACE(HT_TRACE_http, "Conn Pool... Added another server %x to chain\n", address);
            } else {
                chains[chain] = entry;
                HT_TRACE(HT_TRACE_http, "Conn Pool... Added server %x to chain\n", address);
            }
        }
        rwlockRelease(lock);
    }
    // The limit is checked and the link pushed under one hold of the entry's
    // mutex: connections handed back by many threads at once must not all
    // pass the check before any of them is counted.
    ConnPoolSocketLink *link = getFreeSocketLink();
    link->socket = socket;
    link->added = HTtime();
    pthread_mutex_t *mutex = &entry_mutexes[ohashLock(key)];
    pthread_mutex_lock(mutex);
    if (entry->count > max_per_server) {
        pthread_mutex_unlock(mutex);
        // The link was not pushed, so it goes straight back. The local socket pointer is still
        // needed for the close below.
        addToSocketFreelist(link);
        HT_TRACE(HT_TRACE_http, "Conn Pool... Closing socket %d to host %x because of MaxSocketPerServer limit\n",
                 socket->socket, address);
        // The caller's thread still holds it as its origin socket: the
        // outbound counter goes down with it (count 1).
        if (record != nullptr && record->origin.socket == socket) CompleteSocketClose(socket, record, 1);
        else gc_close(socket);
        return 0;
    }
    // Set only when the list goes from empty to filled, so it is the park time of the first link
    // in the run. The collector uses it as a quick test for whether old links are possible.
    if (entry->idle == nullptr) {
        entry->lastSockUsed = static_cast<int>(link->added);
        HT_TRACE(HT_TRACE_http, "lastSockUsed = %u\n", static_cast<unsigned>(entry->lastSockUsed));
    }
    // Pushing at the head keeps the list newest first, which both the age test in
    // GetSockPoolConnection and the collector's cut rely on.
    link->next = entry->idle;
    entry->idle = link;
    entry->count += 1;
    // Once unlocked another thread may take the connection and close it.
    const int descriptor = socket->socket;
    pthread_mutex_unlock(mutex);
    HT_TRACE(HT_TRACE_http, "Conn Pool... Added socket %d to chain\n", descriptor);
    return 0;
}

// Visits every entry once, closing idle links older than limit seconds and everything on the stale
// lists. Links are detached under a mutex and closed after it is released, so slow closes do not
// hold up threads using the pool.
void GarbageCollectServerSockets(int limit) {
    const long now = HTtime();
    for (int chain = 0; chain < kChains; ++chain) {
        RWLock *lock = chain_locks[ohashtblLock(chain)];
        rwlockObtainRead(lock);
        for (ConnPoolServerLink *entry = chains[chain]; entry != nullptr; entry = entry->next) {
            // The chain lock is dropped while one entry is handled, so a new origin can be added
            // meanwhile. It must be held again before the loop reads entry->next, hence the relock
            // at the end of the body and before continue.
            rwlockRelease(lock);
            if (entry->address == 0 || entry->port == 0) {
                rwlockObtainRead(lock);
                continue;
            }
            HT_TRACE(HT_TRACE_http, "Conn Pool... GC Checking server %u at port %d and chain %d\n", entry->address,
                     entry->port, chain);
            const uint32_t key = key_of(entry->address, entry->port);
            pthread_mutex_t *mutex = &entry_mutexes[ohashLock(key)];
            ConnPoolSocketLink *removed = nullptr;
            pthread_mutex_lock(mutex);
            // If even the first link of the run is within the limit, the walk is skipped. The
            // value is not moved forward after a partial cut, so a later pass may walk the list
            // and find nothing to remove.
            if (entry->idle != nullptr && now - entry->lastSockUsed > limit) {
                ConnPoolSocketLink **cut = &entry->idle;
                int kept = 0;
                // Finds the first link that is too old; newest-first order means the rest are too.
                // With now 100, limit 5 and links added at 99, 97, 94 and 90, it keeps two and
                // cuts at 94, whose age is 6.
                while (*cut != nullptr && now - (*cut)->added <= limit) {
                    cut = &(*cut)->next;
                    ++kept;
                }
                removed = *cut;
                *cut = nullptr;
                entry->count = kept;
            }
            pthread_mutex_unlock(mutex);
            if (removed != nullptr) {
                HT_TRACE(HT_TRACE_http, "Conn Pool... GC Removing sockets\n");
                close_chain(removed);
            }
            pthread_mutex_t *stale_mutex = &stale_mutexes[ohashLock(key)];
            pthread_mutex_lock(stale_mutex);
            // Taken whole with no age test, since GetSockPoolConnection puts links here only after
            // finding them too old.
            ConnPoolSocketLink *stale = entry->stale;
            entry->stale = nullptr;
            pthread_mutex_unlock(stale_mutex);
            if (stale != nullptr) {
                HT_TRACE(HT_TRACE_http, "Conn Pool... GC removing the bad old sockets\n");
                close_chain(stale);
            }
            rwlockObtainRead(lock);
        }
        rwlockRelease(lock);
    }
}

void *garbage_collect_server_conn(void *argument) {
    auto *record = static_cast<HTThdGlobals *>(argument);
    take_settings(record);
    // Copied once, so later changes to the globals do not reach a running collector.
    const int limit = idle_limit;
    const int interval = collector_interval;
    if (HTMyStaticConfig.service_user[0] != '\0')
        LinuxThreadSetUidGid(HTMyStaticConfig.service_user, HTMyStaticConfig.service_group);
    pthread_mutex_lock(&collector_mutex);
    // The first pass comes after the idle limit rather than the full interval: with the defaults,
    // 5 seconds after the start and then 120 seconds after each pass.
    struct timespec first = {HTtime() + limit, 0};
    // A zero return without the flag is a spurious wakeup, so the wait resumes with the same
    // absolute deadline. A timeout returns nonzero and ends the loop.
    while (!collector_woken && pthread_cond_timedwait(&collector_condition, &collector_mutex, &first) == 0) {
    }
    collector_woken = 0;
    for (;;) {
        // Not held during the pass, so wakeupGCSC does not block on it. A wake that arrives
        // meanwhile leaves the flag set, and the next wait is skipped in favour of another pass.
        pthread_mutex_unlock(&collector_mutex);
        HT_TRACE(HT_TRACE_http, "Conn Pool... Started GC on Connection Pool\n");
        GarbageCollectServerSockets(limit);
        pthread_mutex_lock(&collector_mutex);
        struct timespec until = {HTtime() + interval, 0};
        while (!collector_woken && pthread_cond_timedwait(&collector_condition, &collector_mutex, &until) == 0) {
        }
        collector_woken = 0;
    }
    return nullptr;
}

void wakeupGCSC(void) {
    HT_TRACE(HT_TRACE_http, "Conn Pool... Wake up the garbage_collect_server_conn thread\n");
    pthread_mutex_lock(&collector_mutex);
    // Setting the flag under the mutex keeps the wake from being lost when the collector is not
    // waiting. Several wakes before it looks merge into one pass, and the caller does not wait for
    // that pass.
    collector_woken = 1;
    pthread_cond_signal(&collector_condition);
    pthread_mutex_unlock(&collector_mutex);
}

// Counts the idle list only: links moved to stale are left out, while ones past the limit but not
// yet collected are included.
int HTConnPool_idleCount(uint32_t address, uint32_t port) {
    const uint32_t key = key_of(address, port);
    const int chain = ohashEntry(key);
    RWLock *lock = chain_locks[ohashtblLock(chain)];
    // The locks are null until oSockPoolInit creates them, so asking earlier gives 0.
    if (lock == nullptr) return 0;
    rwlockObtainRead(lock);
    ConnPoolServerLink *entry = find_entry(chains[chain], address, port);
    int count = 0;
    if (entry != nullptr) {
        pthread_mutex_lock(&entry_mutexes[ohashLock(key)]);
        count = entry->count;
        pthread_mutex_unlock(&entry_mutexes[ohashLock(key)]);
    }
    rwlockRelease(lock);
    return count;
}

}  // extern "C"

namespace {

// Takes over the links and their sockets. The chain must already be detached from its entry, as no
// lock protects it here.
void close_chain(ConnPoolSocketLink *chain) {
    while (chain != nullptr) {
        // Saved first because addToSocketFreelist points next into the free list; following it
        // afterwards would walk free links.
        ConnPoolSocketLink *next = chain->next;
        gc_close(chain->socket);
        addToSocketFreelist(chain);
        chain = next;
    }
}

}  // namespace
