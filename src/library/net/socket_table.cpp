// The socket ownership table: which thread may use which descriptor. Reports
// never stop the operation that triggered them.

#include <pthread.h>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/library_config.h"
#include "library/core/source_ids.h"
#include "library/net/socket_table.h"
#include "library/tables/hash_table.h"
#include "library/trace/trace.h"

extern "C" {
// Keeps one entry per registered descriptor in a hash table and logs a message when a thread
// touches a descriptor it may not use. HTSocketTable_init builds the table and only then raises
// doSocketDebugging, which the add, remove, check, acquire and global calls test before they touch
// the table. Entries move from a free list into the table and back, both guarded by stab_mtx.
// Findings are copied into locals under the lock and logged after it is released, so logging never
// holds up other threads' lookups.
int doSocketDebugging = 0;
pthread_t TimerThreadId = 0;
}

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTSOCKTB");

// The descriptor comes first, so a pointer to an entry also reads as a pointer to its int key, the
// form the hasher and comparator dereference. next_free links entries only while they sit on the
// free list.
struct SocketEntry {
    int fd;
    unsigned char flags; /* bit 0: global */
    pthread_t owner;
    SocketEntry *next_free;
};

constexpr unsigned char kGlobal = 1;

pthread_mutex_t stab_mtx = PTHREAD_MUTEX_INITIALIZER;
HashTable *table = nullptr;
SocketEntry *free_entries = nullptr;

bool enabled() { return __atomic_load_n(&doSocketDebugging, __ATOMIC_ACQUIRE) != 0; }

// Called with stab_mtx held.
void expand_freelist(int count) {
    auto *block = static_cast<SocketEntry *>(HTAlloc_calloc(count, sizeof(SocketEntry)));
    if (block == nullptr) out_of_memory(kSourceId, "HTSocketTable_expandFreelist", __LINE__, count * sizeof(SocketEntry));
    // Each entry is pushed at the head, so the last one is taken first: a block of 3 is used in
    // the order 2, 1, 0.
    for (int i = 0; i < count; ++i) {
        block[i].next_free = free_entries;
        free_entries = &block[i];
    }
}

SocketEntry *take_entry() {
    // Growing here means the head is non-null below; with the header's setting, 100 entries are
    // added at a time.
    if (free_entries == nullptr) expand_freelist(HT_SOCKET_TABLE_GROWTH);
    SocketEntry *entry = free_entries;
    free_entries = entry->next_free;
    entry->next_free = nullptr;
    return entry;
}

void give_entry(SocketEntry *entry) {
    entry->next_free = free_entries;
    free_entries = entry;
}

unsigned long thread_number(pthread_t thread) { return static_cast<unsigned long>(thread); }

// A global entry passes before its owner is looked at, which is why makeSocketGlobal can zero the
// owner.
bool may_use(const SocketEntry *entry, pthread_t caller) {
    return (entry->flags & kGlobal) != 0 || pthread_equal(entry->owner, caller);
}

}  // namespace

extern "C" {

// Zero means a match. The two arguments differ in type: a table entry first, then a pointer to the
// descriptor sought.
int HTSocketTable_comparator(const void *entry, const void *key) {
    return static_cast<const SocketEntry *>(entry)->fd - *static_cast<const int *>(key);
}

int HTSocketTable_hasher(int rows, const void *key) {
    const int fd = *static_cast<const int *>(key);
    // The sign is dropped because a negative remainder would be no valid row. With 1013 rows,
    // descriptor 1020 lands in row 7.
    return (fd < 0 ? -fd : fd) % rows;
}

void HTSocketTable_init(HTLibraryConfig *config, int expected_sockets, int enable) {
    if (!enable) return;
    if (config == nullptr) {
        HT_TRACE(HT_TRACE_socket, "Socket...... debugging defaulting to OFF: no libc.\n");
        return;
    }
    if (!config->paranoia_checks) return;
    pthread_mutex_lock(&stab_mtx);
    // A repeated call keeps the existing table and its entries.
    if (table == nullptr) {
        table = HashCreate(HT_SOCKET_TABLE_ROWS, HTSocketTable_comparator, HTSocketTable_hasher, 0);
        // Room for the expected sockets plus a tenth and 20 more: 200 gives 220 + 20 = 240, and a
        // negative count gives 20. The same figure sizes the table's own free list and the entry
        // free list.
        const int entries = (expected_sockets > 0 ? expected_sockets : 0) * 11 / 10 + 20;
        HashSetFreelistLength(table, entries);
        HashPreallocate(table);
        expand_freelist(entries);
    }
    pthread_mutex_unlock(&stab_mtx);
    // The release store pairs with the acquire load in enabled(): a thread that sees 1 also sees
    // the finished table. Raising the flag earlier would let calls look up in a null table.
    __atomic_store_n(&doSocketDebugging, 1, __ATOMIC_RELEASE);
}

void HTSocketTable_addSocket(int fd, HTThdGlobals *record) {
    if (!enabled() || fd < 0) return;
    pthread_mutex_lock(&stab_mtx);
    // A duplicate leaves the first entry and its owner untouched and is only reported.
    const bool duplicate = HashLookup(table, &fd) != nullptr;
    if (!duplicate) {
        SocketEntry *entry = take_entry();
        entry->fd = fd;
        entry->flags = 0;
        entry->owner = pthread_self();
        HashAdd(table, entry);
    }
    pthread_mutex_unlock(&stab_mtx);
    if (duplicate) HTLog_errorReflector("PANIC! Duplicate socket %d created.\n", record, fd);
}

void HTSocketTable_removeSocket(int fd, HTThdGlobals *record) {
    if (!enabled() || fd == -1) return;
    const pthread_t caller = pthread_self();
    pthread_mutex_lock(&stab_mtx);
    // The entry goes even when the caller had no right to it. A descriptor that was not in the
    // table is passed over without a report.
    auto *entry = static_cast<SocketEntry *>(HashRemove(table, &fd));
    bool violation = false;
    pthread_t owner = 0;
    if (entry != nullptr) {
        // Copied before the entry is given back, since another thread may refill it as soon as the
        // mutex is released.
        owner = entry->owner;
        // The thread recorded in TimerThreadId may close sockets of other threads; checkSocket
        // grants it no such exception.
        violation = !may_use(entry, caller) && !pthread_equal(caller, TimerThreadId);
        give_entry(entry);
    }
    pthread_mutex_unlock(&stab_mtx);
    if (violation)
        HTLog_errorReflector("PANIC! Thread %lx freed socket %d owned by thread %lx.\n", record, thread_number(caller),
                             fd, thread_number(owner));
}

void HTSocketTable_checkSocket(int fd, HTThdGlobals *record) {
    if (!enabled() || fd == -1) return;
    const pthread_t caller = pthread_self();
    pthread_mutex_lock(&stab_mtx);
    auto *entry = static_cast<SocketEntry *>(HashLookup(table, &fd));
    const bool missing = entry == nullptr;
    const bool foreign = !missing && !may_use(entry, caller);
    const pthread_t owner = missing ? 0 : entry->owner;
    pthread_mutex_unlock(&stab_mtx);
    if (missing) HTLog_errorReflector("PANIC! Nonexistant socket %d accessed (CS).\n", record, fd);
    if (foreign)
        HTLog_errorReflector("PANIC! Thread %lx accessed socket %d owned by thread %lx.\n", record,
                             thread_number(caller), fd, thread_number(owner));
}

void HTSocketTable_acquireSocket(int fd, HTThdGlobals *record) {
    if (!enabled()) return;
    pthread_mutex_lock(&stab_mtx);
    auto *entry = static_cast<SocketEntry *>(HashLookup(table, &fd));
    // Ownership moves to the calling thread, so the new owner has to make this call itself. The
    // global flag is kept if it was set.
    if (entry != nullptr) entry->owner = pthread_self();
    pthread_mutex_unlock(&stab_mtx);
    // The pointer is only compared with null here; reading the entry would need the lock.
    if (entry == nullptr) HTLog_errorReflector("PANIC! Nonexistant socket %d accessed (AS).\n", record, fd);
}

void HTSocketTable_makeSocketGlobal(int fd, HTThdGlobals *record) {
    if (!enabled()) return;
    pthread_mutex_lock(&stab_mtx);
    auto *entry = static_cast<SocketEntry *>(HashLookup(table, &fd));
    if (entry != nullptr) {
        entry->flags |= kGlobal;
        entry->owner = 0;
    }
    pthread_mutex_unlock(&stab_mtx);
    if (entry == nullptr) HTLog_errorReflector("PANIC! Nonexistant socket %d accessed (MSG).\n", record, fd);
}

int HTSocketTable_socketExists(int fd) {
    // Answered before the debugging switch is looked at, so -1 counts as existing even when the
    // table is off, while other descriptors then give 0.
    if (fd == -1) return 1;
    if (!enabled()) return 0;
    pthread_mutex_lock(&stab_mtx);
    const bool found = HashLookup(table, &fd) != nullptr;
    pthread_mutex_unlock(&stab_mtx);
    return found ? 1 : 0;
}

pthread_t HTSocketTable_identifyTimerThread(void) {
    // Records whichever thread calls, so the timer thread must call it itself.
    TimerThreadId = pthread_self();
    return TimerThreadId;
}

}  // extern "C"
