#pragma once
/* The library's own heap calls. Every unit allocates through these, so that a
 * test or benchmark can count how often the library reaches the allocator
 * (the steady paths of lists, pools, tables and atoms must not). */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

void *HTAlloc_malloc(size_t size);
void *HTAlloc_calloc(size_t count, size_t size);
void *HTAlloc_realloc(void *block, size_t size);
void HTAlloc_free(void *block);
/* A heap copy of the text; null for a null text or when memory is short. */
char *HTAlloc_strdup(const char *text);

/* Calls of the four functions above since the process started (all threads). */
unsigned long HTAlloc_callCount(void);

HT_END_DECLS
