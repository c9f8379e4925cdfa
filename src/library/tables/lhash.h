#pragma once
/* A self-contained linear hash table that grows one bucket at a time, the
 * lookup2 hash functions that go with it, and the fixed-size element
 * allocator that supplies its entries. Nothing here locks or allocates on its
 * own: the creator passes the allocation and release functions. */

#include <stddef.h>
#include <stdint.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef void *(*orl_alloc_fn)(size_t size);
typedef void (*orl_free_fn)(void *memory, size_t size);
typedef int (*orl_equal_fn)(const void *key_data, const void *stored);

typedef struct orl_atomlist {
    size_t element_size;
    size_t block_size;
    size_t per_block;
    orl_alloc_fn allocate;
    orl_free_fn release;
    void *first_free;
    void *first_block;
} orl_atomlist;

typedef struct orl_lhash_entry {
    struct orl_lhash_entry *next;
    void *data;
    uint32_t key;
} orl_lhash_entry;

#define ORL_LHASH_PRIME 1048583u
#define ORL_LHASH_BASE 16u
#define ORL_LHASH_SLOT_STEP 256u
#define ORL_LHASH_LOAD 5u

typedef struct orl_lhash {
    orl_equal_fn equal;
    orl_alloc_fn allocate;
    orl_free_fn release;
    uint32_t split;
    uint32_t base;
    uint32_t entries;
    uint32_t buckets;
    uint32_t slots;
    orl_lhash_entry **bucket;
    orl_atomlist *atoms;
    unsigned long searches;
    unsigned long search_probes;
    unsigned long removals;
    unsigned long removal_probes;
} orl_lhash;

typedef struct orl_lhash_stats {
    long shortest;
    long longest;
    long buckets;
    long entries;
    unsigned long searches;
    unsigned long search_probes;
    unsigned long removals;
    unsigned long removal_probes;
} orl_lhash_stats;

orl_lhash *orl_lhash_create(orl_equal_fn equal, orl_alloc_fn allocate, orl_free_fn release);
void orl_lhash_destroy(orl_lhash *table);
int orl_lhash_enter(orl_lhash *table, uint32_t key, void *data);
void *orl_lhash_search(orl_lhash *table, uint32_t key, const void *match);
void *orl_lhash_rosearch(orl_lhash *table, uint32_t key, const void *match);
void *orl_lhash_remove(orl_lhash *table, uint32_t key, const void *match);
void *orl_lhash_search_bucket(orl_lhash *table, uint32_t key);
void orl_lhash_iter(orl_lhash *table, void (*function)(uint32_t bucket, uint32_t key, void *data));
void orl_lhash_iter_function(orl_lhash *table, void (*function)(void *argument, void *data), void *argument);
void orl_lhash_iter_bucket(orl_lhash *table, uint32_t bucket, void (*function)(void *argument, void *data),
                           void *argument);
int orl_lhash_stat(orl_lhash *table, orl_lhash_stats *out);
/* The bucket of a key under the table's present split pointer and base. */
uint32_t orl_lhash_bucket_of(const orl_lhash *table, uint32_t key);

uint32_t orl_HashBytes(const void *bytes, size_t length, uint32_t initial);
uint32_t orl_HashWords(const uint32_t *words, size_t count, uint32_t initial);
uint32_t orl_HashString(const char *text, uint32_t initial);
uint32_t orl_HashWords3(uint32_t a, uint32_t b, uint32_t c);

orl_atomlist *orl_atomlist_create(size_t element_size, size_t block_size, orl_alloc_fn allocate, orl_free_fn release);
void *orl_atomlist_get(orl_atomlist *list);
void orl_atomlist_put(orl_atomlist *list, void *element);
void orl_atomlist_destroy(orl_atomlist *list);

HT_END_DECLS
