#pragma once
/* GARBAGEHEAP: an arena that hands out blocks from large chunks and is emptied
 * or freed only as a whole. Shared by the socket library and the web library's
 * message catalogues; compiles as C and C++.
 *
 * Sizes are counted in machine words: a request of length bytes takes
 * (length rounded down to a multiple of the word) plus one word, so every
 * block keeps the word alignment that records with pointers need. A chunk's
 * data area is at least 500,000 bytes. */

#ifdef __cplusplus
extern "C" {
#endif

#define GARBAGEHEAP_MIN_CHUNK 500000u
#define GARBAGEHEAP_UNIT ((unsigned)sizeof(void *))

typedef struct GARBAGECHUNK {
    char *data;     /* the data area right behind this header */
    unsigned size;  /* bytes of the data area */
    unsigned free;  /* bytes still free; the next block begins at data + (size - free) */
    struct GARBAGECHUNK *next;
} GARBAGECHUNK;

typedef struct GARBAGEHEAP {
    GARBAGECHUNK *first; /* the newest chunk */
} GARBAGEHEAP;

/* A new arena; with size 0 it has no chunk yet. Null when out of memory. */
GARBAGEHEAP *GarbageHeap_Create(unsigned size);
/* A block of at least length bytes; null when a needed chunk cannot be had or
 * the rounded length does not fit in 32 bits. */
void *GarbageHeap_Alloc(GARBAGEHEAP *heap, unsigned length);
/* count x size bytes, zero-filled; null when the product does not fit in 32 bits. */
void *GarbageHeap_Calloc(GARBAGEHEAP *heap, unsigned count, unsigned size);
/* Empties the arena: chunks are kept, every block handed out is invalid. */
void GarbageHeap_Dump(GARBAGEHEAP *heap);
/* Frees every chunk and the handle. */
void GarbageHeap_Destroy(GARBAGEHEAP *heap);
/* One chunk attached to no arena, or null. */
GARBAGECHUNK *GarbageHeap_NewChunk(unsigned size);

#ifdef __cplusplus
}
#endif
