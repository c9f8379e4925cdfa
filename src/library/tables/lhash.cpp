// The linear hash table and its fixed-size element allocator. Every block is
// taken from and given back to the creator's functions.

#include <cstring>

#include "library/tables/lhash.h"

namespace {

// The spec'd layout counts a 4-byte link word at the end of a block; the link
// is a pointer here, so a block is allocated with room for it beyond the
// elements (the per-block count stays that of the 4-byte layout).
constexpr size_t kLinkWord = 4;

// Allocation and release must both use this size, as the release function is told it. With 24-byte
// table entries and a block size of 4096, 170 elements take 4080 bytes and the 8-byte link makes
// it 4088.
size_t allocation_size(const orl_atomlist *list) { return list->per_block * list->element_size + sizeof(void *); }

orl_lhash_entry **new_buckets(orl_lhash *table, uint32_t slots) {
    auto *buckets = static_cast<orl_lhash_entry **>(table->allocate(slots * sizeof(orl_lhash_entry *)));
    if (buckets != nullptr) std::memset(buckets, 0, slots * sizeof(orl_lhash_entry *));
    return buckets;
}

// Buckets below split have already been divided in this round, so their keys are placed with twice
// the base. With base 16 and split 1, a hash of 16 first gives 0, which is below 1, and then 16 %
// 32 = 16; a hash of 17 gives 1 and stays there.
uint32_t bucket_for(uint32_t key, uint32_t split, uint32_t base) {
    const uint32_t h = key % ORL_LHASH_PRIME;
    uint32_t b = h % base;
    if (b < split) b = h % (2 * base);
    return b;
}

// Divides the bucket at split, moving part of its chain to a new last bucket. The number of
// buckets equals base + split throughout, so the new index is the next unused slot.
void expand(orl_lhash *table) {
    const uint32_t old_index = table->split;
    const uint32_t new_index = table->split + table->base;
    if (new_index >= table->slots) {
        uint32_t slots = table->slots;
        while (slots <= new_index) slots += ORL_LHASH_SLOT_STEP;
        orl_lhash_entry **grown = new_buckets(table, slots);
        // Nothing has been changed yet, so on a shortage the table goes on working with longer
        // chains, and the next entry over the load limit tries again.
        if (grown == nullptr) return;
        std::memcpy(grown, table->bucket, table->slots * sizeof(orl_lhash_entry *));
        table->release(table->bucket, table->slots * sizeof(orl_lhash_entry *));
        table->bucket = grown;
        table->slots = slots;
    }
    // These must move on before the chain is divided, because bucket_for has to answer for the new
    // layout. Once bucket 15 of base 16 is split, base 32 with split 0 places keys the same way.
    if (++table->split == table->base) {
        table->base *= 2;
        table->split = 0;
    }
    ++table->buckets;
    table->bucket[new_index] = nullptr;
    orl_lhash_entry **link = &table->bucket[old_index];
    orl_lhash_entry **tail = &table->bucket[new_index];
    while (*link != nullptr) {
        orl_lhash_entry *entry = *link;
        if (bucket_for(entry->key, table->split, table->base) == new_index) {
            *link = entry->next;
            entry->next = nullptr;
            *tail = entry;
            tail = &entry->next;
        } else {
            link = &entry->next;
        }
    }
}

}  // namespace

extern "C" {

orl_atomlist *orl_atomlist_create(size_t element_size, size_t block_size, orl_alloc_fn allocate,
                                  orl_free_fn release) {
    if (element_size < 4) element_size = 4;
    element_size = (element_size + 3) & ~static_cast<size_t>(3);
    // Elements hold a free-list pointer; on this machine that needs 8 bytes.
    if (element_size < sizeof(void *)) element_size = sizeof(void *);
    if (block_size < element_size + kLinkWord) return nullptr;
    size_t per_block = block_size / element_size;
    // At least 4 bytes of the block size must be left over: 64 bytes would hold eight 8-byte
    // elements with nothing to spare, so 7 are used.
    if (block_size - per_block * element_size < kLinkWord) --per_block;
    if (per_block < 1) return nullptr;
    auto *list = static_cast<orl_atomlist *>(allocate(sizeof(orl_atomlist)));
    if (list == nullptr) return nullptr;
    *list = orl_atomlist{element_size, block_size, per_block, allocate, release, nullptr, nullptr};
    return list;
}

void *orl_atomlist_get(orl_atomlist *list) {
    if (list->first_free == nullptr) {
        auto *block = static_cast<char *>(list->allocate(allocation_size(list)));
        if (block == nullptr) return nullptr;
        void **link = reinterpret_cast<void **>(block + list->per_block * list->element_size);
        std::memcpy(link, &list->first_block, sizeof(void *));
        list->first_block = block;
        // Threading from the last element down leaves the first at the head, so a fresh block is
        // handed out in address order. Links are copied with memcpy because elements of, say, 12
        // bytes do not all lie on pointer boundaries.
        for (size_t i = list->per_block; i-- > 0;) {
            char *element = block + i * list->element_size;
            std::memcpy(element, &list->first_free, sizeof(void *));
            list->first_free = element;
        }
    }
    void *element = list->first_free;
    std::memcpy(&list->first_free, element, sizeof(void *));
    return element;
}

// The link overwrites the element's first bytes, and the element is the next one handed out. It
// must come from this list and be put back only once.
void orl_atomlist_put(orl_atomlist *list, void *element) {
    std::memcpy(element, &list->first_free, sizeof(void *));
    list->first_free = element;
}

void orl_atomlist_destroy(orl_atomlist *list) {
    if (list == nullptr) return;
    char *block = static_cast<char *>(list->first_block);
    while (block != nullptr) {
        char *next;
        std::memcpy(&next, block + list->per_block * list->element_size, sizeof(void *));
        list->release(block, allocation_size(list));
        block = next;
    }
    list->release(list, sizeof(orl_atomlist));
}

orl_lhash *orl_lhash_create(orl_equal_fn equal, orl_alloc_fn allocate, orl_free_fn release) {
    auto *table = static_cast<orl_lhash *>(allocate(sizeof(orl_lhash)));
    if (table == nullptr) return nullptr;
    std::memset(table, 0, sizeof *table);
    table->equal = equal;
    table->allocate = allocate;
    table->release = release;
    table->base = ORL_LHASH_BASE;
    table->buckets = ORL_LHASH_BASE;
    table->slots = ORL_LHASH_SLOT_STEP;
    table->bucket = new_buckets(table, table->slots);
    table->atoms = orl_atomlist_create(sizeof(orl_lhash_entry), 4096, allocate, release);
    if (table->bucket == nullptr || table->atoms == nullptr) {
        if (table->bucket != nullptr) release(table->bucket, table->slots * sizeof(orl_lhash_entry *));
        if (table->atoms != nullptr) orl_atomlist_destroy(table->atoms);
        release(table, sizeof(orl_lhash));
        return nullptr;
    }
    return table;
}

void orl_lhash_destroy(orl_lhash *table) {
    if (table == nullptr) return;
    // The entries live in the blocks of this list, so they go with it unvisited; the data they
    // point to stays the caller's.
    orl_atomlist_destroy(table->atoms);
    table->release(table->bucket, table->slots * sizeof(orl_lhash_entry *));
    table->release(table, sizeof(orl_lhash));
}

uint32_t orl_lhash_bucket_of(const orl_lhash *table, uint32_t key) {
    return bucket_for(key, table->split, table->base);
}

int orl_lhash_enter(orl_lhash *table, uint32_t key, void *data) {
    auto *entry = static_cast<orl_lhash_entry *>(orl_atomlist_get(table->atoms));
    if (entry == nullptr) return -1;
    const uint32_t b = orl_lhash_bucket_of(table, key);
    entry->key = key;
    entry->data = data;
    entry->next = table->bucket[b];
    table->bucket[b] = entry;
    // The test comes after linking: with 16 buckets, the 81st entry causes the first split. One
    // entry splits at most one bucket, which spreads the cost of growth; removals do not shrink
    // the table.
    if (++table->entries > ORL_LHASH_LOAD * table->buckets) expand(table);
    return 0;
}

// A hit moves to the front of its chain, so repeated searches for it are short. Even a lookup
// therefore writes to the table, and threads sharing it must exclude one another;
// orl_lhash_rosearch changes neither order nor counters.
void *orl_lhash_search(orl_lhash *table, uint32_t key, const void *match) {
    ++table->searches;
    orl_lhash_entry **head = &table->bucket[orl_lhash_bucket_of(table, key)];
    for (orl_lhash_entry **link = head; *link != nullptr; link = &(*link)->next) {
        ++table->search_probes;
        orl_lhash_entry *entry = *link;
        // A nonzero result means a match, the reverse of the test used by HashLookup. Keys are not
        // compared here, so the test itself must reject entries with other keys that share the
        // bucket.
        if (!table->equal(match, entry->data)) continue;
        if (link != head) {
            *link = entry->next;
            entry->next = *head;
            *head = entry;
        }
        return entry->data;
    }
    return nullptr;
}

void *orl_lhash_rosearch(orl_lhash *table, uint32_t key, const void *match) {
    for (orl_lhash_entry *entry = table->bucket[orl_lhash_bucket_of(table, key)]; entry != nullptr; entry = entry->next)
        if (table->equal(match, entry->data)) return entry->data;
    return nullptr;
}

void *orl_lhash_remove(orl_lhash *table, uint32_t key, const void *match) {
    ++table->removals;
    for (orl_lhash_entry **link = &table->bucket[orl_lhash_bucket_of(table, key)]; *link != nullptr;
         link = &(*link)->next) {
        ++table->removal_probes;
        orl_lhash_entry *entry = *link;
        if (!table->equal(match, entry->data)) continue;
        *link = entry->next;
        void *data = entry->data;
        orl_atomlist_put(table->atoms, entry);
        --table->entries;
        return data;
    }
    return nullptr;
}

// Looks only at the first entry of the bucket and compares nothing, so the result may belong to
// another key.
void *orl_lhash_search_bucket(orl_lhash *table, uint32_t key) {
    orl_lhash_entry *entry = table->bucket[orl_lhash_bucket_of(table, key)];
    return entry != nullptr ? entry->data : nullptr;
}

void orl_lhash_iter(orl_lhash *table, void (*function)(uint32_t bucket, uint32_t key, void *data)) {
    // The link is read after the call, so the function must not remove or enter entries or call
    // orl_lhash_search, all of which can relink the chain being walked.
    for (uint32_t b = 0; b < table->buckets; ++b)
        for (orl_lhash_entry *entry = table->bucket[b]; entry != nullptr; entry = entry->next)
            function(b, entry->key, entry->data);
}

void orl_lhash_iter_function(orl_lhash *table, void (*function)(void *argument, void *data), void *argument) {
    for (uint32_t b = 0; b < table->buckets; ++b)
        for (orl_lhash_entry *entry = table->bucket[b]; entry != nullptr; entry = entry->next)
            function(argument, entry->data);
}

void orl_lhash_iter_bucket(orl_lhash *table, uint32_t bucket, void (*function)(void *argument, void *data),
                           void *argument) {
    if (bucket >= table->buckets) return;
    for (orl_lhash_entry *entry = table->bucket[bucket]; entry != nullptr; entry = entry->next)
        function(argument, entry->data);
}

int orl_lhash_stat(orl_lhash *table, orl_lhash_stats *out) {
    if (out == nullptr) return -1;
    *out = orl_lhash_stats{-1, -1, static_cast<long>(table->buckets), 0, table->searches, table->search_probes,
                           table->removals, table->removal_probes};
    // Empty buckets count as length 0, and the entries are counted afresh. The starting values of
    // -1 are replaced in the first round, as there are at least 16 buckets.
    for (uint32_t b = 0; b < table->buckets; ++b) {
        long length = 0;
        for (orl_lhash_entry *entry = table->bucket[b]; entry != nullptr; entry = entry->next) ++length;
        if (out->shortest < 0 || length < out->shortest) out->shortest = length;
        if (length > out->longest) out->longest = length;
        out->entries += length;
    }
    return 0;
}

}  // extern "C"
