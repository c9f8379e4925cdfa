// The DNS cache: 319 cells of 7 entries, each cell under one of 11 stripe
// mutexes, replacement by a clock hand per cell. Entries expire by the
// shared clock.

#include <pthread.h>

#include <atomic>
#include <cstring>

#include "library/core/thread_record.h"
#include "library/core/library_config.h"
#include "library/dns/inet.h"
#include "library/text/strings.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

namespace {

// A cell owns the seven entries from first to first + 6, and hand is the offset, 0 to 6, where the
// next replacement scan begins. Cell 20, for example, has first 140 and stripe 20 % 11 = 9. After
// initialise, first and stripe stay fixed and are read without a lock; hand may be used only under
// the stripe's mutex.
struct Cell {
    int hand;
    int first;
    int stripe;
};

// The mutex guards the entries and hands of the 29 cells that share the stripe (319 / 11), as well
// as the two counters. A purge leaves the counters alone, so the hit rate covers the whole life of
// the process.
struct Stripe {
    pthread_mutex_t mutex;
    int number;
    unsigned long lookups;
    unsigned long hits;
};

HTDNSEntry entries[HT_DNS_ENTRIES];
Cell cells[HT_DNS_CELLS];
Stripe stripes[HT_DNS_STRIPES];
// Relaxed order is enough because no other data is published through the flag. Switching the cache
// off keeps its entries, so those not yet expired are found again once it is switched on.
std::atomic<bool> enabled{true};
pthread_once_t init_once = PTHREAD_ONCE_INIT;

void initialise() {
    std::memset(entries, 0, sizeof entries);
    for (int i = 0; i < HT_DNS_CELLS; ++i) cells[i] = Cell{0, i * HT_DNS_CELL_ENTRIES, i % HT_DNS_STRIPES};
    for (int i = 0; i < HT_DNS_STRIPES; ++i) {
        pthread_mutex_init(&stripes[i].mutex, nullptr);
        stripes[i].number = i;
        stripes[i].lookups = 0;
        stripes[i].hits = 0;
    }
}

// Functions that touch cells or stripes call this first, so the mutexes exist even if
// HTDNSCache_init was not called. Threads that arrive together wait until one of them has finished
// initialise.
void ensure_initialised() { pthread_once(&init_once, initialise); }

bool too_long(const char *name) { return std::strlen(name) > HT_DNS_NAME_MAX; }

int cell_of(const char *name) { return ElfHash(HT_DNS_CELLS, name); }

time_t time_to_live(HTThdGlobals *record) {
    if (record == nullptr || record->config == nullptr) return HT_DNS_DEFAULT_TTL;
    return record->config->dns_ttl;
}

// The empty name is what marks an entry as free; the address may stay behind. The caller must hold
// the mutex of the entry's stripe.
void free_entry(HTDNSEntry &entry) {
    entry.name[0] = '\0';
    entry.recently_used = 0;
    entry.expiry = 0;
}

}  // namespace

extern "C" {

void HTDNSCache_init(void) {
    ensure_initialised();
    HT_TRACE(HT_TRACE_dns, "Initialized. DNS cache: %u stripes, %u cells, %u entries.\n",
             static_cast<unsigned>(HT_DNS_STRIPES), static_cast<unsigned>(HT_DNS_CELLS),
             static_cast<unsigned>(HT_DNS_ENTRIES));
}

void HTDNSCache_enable(int on) {
    enabled.store(on != 0, std::memory_order_relaxed);
    HT_TRACE(HT_TRACE_dns, "DNS......... cache %s.\n", on ? "ENABLED" : "DISABLED");
}

void HTDNSCache_add(const char *name, struct in_addr address, HTThdGlobals *record) {
    if (name == nullptr) return;
    ensure_initialised();
    if (!enabled.load(std::memory_order_relaxed)) {
        HT_TRACE(HT_TRACE_dns, "Won't....... cache host \"%s\" - cache disabled.\n", name);
        return;
    }
    // This limit is what lets the later strcpy fit: 47 characters and the terminator need 48 of
    // the 51 bytes.
    if (too_long(name)) {
        HT_TRACE(HT_TRACE_dns, "Won't....... cache host \"%s\" - too long.\n", name);
        return;
    }
    Cell &cell = cells[cell_of(name)];
    HT_TRACE(HT_TRACE_dns, "Host........ \"%s\" belongs in cell %u of %u (stripe %u), with base %u.\n", name,
             static_cast<unsigned>(&cell - cells), static_cast<unsigned>(HT_DNS_CELLS),
             static_cast<unsigned>(cell.stripe), static_cast<unsigned>(cell.first));
    const time_t ttl = time_to_live(record);
    Stripe &stripe = stripes[cell.stripe];
    pthread_mutex_lock(&stripe.mutex);
    // A name already in the cell is only marked as used, which keeps it from being stored twice.
    // Its address and expiry stay as they were, so adding a name again does not prolong its life.
    for (int i = 0; i < HT_DNS_CELL_ENTRIES; ++i) {
        HTDNSEntry &entry = entries[cell.first + i];
        if (entry.name[0] != '\0' && std::strcmp(entry.name, name) == 0) {
            entry.recently_used = 1;
            pthread_mutex_unlock(&stripe.mutex);
            HT_TRACE(HT_TRACE_dns, "DNS......... update for host %s redundant.\n", name);
            return;
        }
    }
    // The clock: at most seven steps clear every flag, the eighth takes an entry.
    int taken = -1;
    // With the hand at 5, entry 5 flagged and entry 6 not, the first step clears the flag of 5 and
    // the second takes 6. The hand then stands at 0, past the new entry, which is thus the last
    // one the next scan reaches.
    while (taken < 0) {
        HTDNSEntry &entry = entries[cell.first + cell.hand];
        if (entry.name[0] == '\0' || entry.recently_used == 0) {
            HT_TRACE(HT_TRACE_dns, "DNS......... cache entry %d is %s.\n", cell.first + cell.hand,
                     entry.name[0] == '\0' ? "empty" : "unused");
            taken = cell.first + cell.hand;
        } else {
            HT_TRACE(HT_TRACE_dns, "DNS......... cache entry %d is full & used (contains %s).\n",
                     cell.first + cell.hand, entry.name);
            entry.recently_used = 0;
        }
        cell.hand = (cell.hand + 1) % HT_DNS_CELL_ENTRIES;
    }
    HTDNSEntry &entry = entries[taken];
    std::strcpy(entry.name, name);
    entry.address = address;
    entry.recently_used = 1;
    // Lookup drops an entry only when the clock is past this value: stored at 1000 with a lifetime
    // of 3600, it is still served at 4600 and gone at 4601.
    entry.expiry = HTtime() + ttl;
    pthread_mutex_unlock(&stripe.mutex);
    HT_TRACE(HT_TRACE_dns, "Host........ %s added to DNS cache in entry %u.\n", name, static_cast<unsigned>(taken));
}

int HTDNSCache_lookup(const char *name, struct in_addr *address) {
    if (name == nullptr) return 0;
    ensure_initialised();
    if (!enabled.load(std::memory_order_relaxed)) {
        HT_TRACE(HT_TRACE_dns, "Can't....... get host \"%s\" from cache - cache disabled.\n", name);
        return 0;
    }
    if (too_long(name)) {
        HT_TRACE(HT_TRACE_dns, "Can't....... get host \"%s\" from cache - too long.\n", name);
        return 0;
    }
    const Cell &cell = cells[cell_of(name)];
    Stripe &stripe = stripes[cell.stripe];
    // One reading of the clock, taken before the lock, judges all entries of the cell alike.
    const time_t now = HTtime();
    bool hit = false;
    pthread_mutex_lock(&stripe.mutex);
    ++stripe.lookups;
    // The scan stops at a hit, so expired entries behind it stay until a later lookup gets that
    // far or an add replaces them.
    for (int i = 0; i < HT_DNS_CELL_ENTRIES && !hit; ++i) {
        HTDNSEntry &entry = entries[cell.first + i];
        // Expiry is tested before the name is compared: free_entry empties the name, so an
        // outdated address cannot become a hit. Zero means that no expiry is set.
        if (entry.expiry != 0 && entry.expiry < now) {
            HT_TRACE(HT_TRACE_dns, "DNS......... cache entry for %s expiring (%lu > %lu).\n", entry.name,
                     static_cast<unsigned long>(now), static_cast<unsigned long>(entry.expiry));
            free_entry(entry);
        }
        // Without the test for an empty name, a lookup of "" would match a free entry and give out
        // its leftover address.
        hit = entry.name[0] != '\0' && std::strcmp(entry.name, name) == 0;
        HT_TRACE(HT_TRACE_dns, "DNS......... cache entry %d holds \"%s\"%s\n", cell.first + i, entry.name,
                 hit ? " --> it's a hit!" : "");
        if (hit) {
            // The address is copied while the mutex is held, since an add could replace the entry
            // right after. A miss leaves the caller's address untouched.
            if (address != nullptr) *address = entry.address;
            entry.recently_used = 1;
            ++stripe.hits;
        }
    }
    const double rate = stripe.lookups != 0 ? static_cast<double>(stripe.hits) * 100.0 / stripe.lookups : 0.0;
    pthread_mutex_unlock(&stripe.mutex);
    HT_TRACE(HT_TRACE_dns, "Host........ %s %sfound in DNS cache. Stripe %u hit rate is %0.1f%%\n", name,
             hit ? "" : "NOT ", static_cast<unsigned>(cell.stripe), rate);
    return hit ? 1 : 0;
}

void HTDNSCache_purge(void) {
    ensure_initialised();
    HT_TRACE(HT_TRACE_dns, "DNS......... purging cache.\n");
    // The stripe is locked anew for each cell, so other threads can work in between, and a name
    // added to a cell already passed survives the purge.
    for (Cell &cell : cells) {
        Stripe &stripe = stripes[cell.stripe];
        pthread_mutex_lock(&stripe.mutex);
        for (int i = 0; i < HT_DNS_CELL_ENTRIES; ++i) {
            entries[cell.first + i].name[0] = '\0';
            entries[cell.first + i].recently_used = 0;
        }
        cell.hand = 0;
        pthread_mutex_unlock(&stripe.mutex);
    }
    HT_TRACE(HT_TRACE_dns, "DNS......... cache purge complete.\n");
}

// A null out or a stripe outside 0 to 10 returns without writing anything. Both counters are
// copied under one lock, so they belong to the same moment.
void HTDNSCache_stripeStatistics(int stripe, HTDNSStripeStatistics *out) {
    if (out == nullptr || stripe < 0 || stripe >= HT_DNS_STRIPES) return;
    ensure_initialised();
    pthread_mutex_lock(&stripes[stripe].mutex);
    out->lookups = stripes[stripe].lookups;
    out->hits = stripes[stripe].hits;
    pthread_mutex_unlock(&stripes[stripe].mutex);
}

}  // extern "C"
