#pragma once
/* The library's chained hash table, under two name sets: the Hash operations
 * (HashCreate ...) and the StrongHash operations of the message catalogues.
 * One table type serves both.
 *
 * The caller gives the number of rows, an equality test (stored object, key)
 * -> 0 when equal, and a hash function (rows, key) -> row, and chooses the
 * locking: 0 locks (the caller locks), 1 lock for the whole table, or n stripe
 * locks (row r under lock r mod n). The optional free list of entries is
 * guarded only by the single lock: a table with a free list has at most one
 * lock or is serialised by its owner. */

#include <pthread.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef int (*HTHashEqual)(const void *stored, const void *key);
typedef int (*HTHashFunction)(int rows, const void *key);

typedef struct HashEntry {
    void *object;
    struct HashEntry *next;
} HashEntry;

typedef struct HashEntryBlock {
    HashEntry *entries;
    struct HashEntryBlock *next;
    int count;
} HashEntryBlock;

typedef struct HashTable {
    HashEntry **rows;
    int row_count;
    HTHashEqual equal;
    HTHashFunction hash;
    int lock_count;
    HashEntry *free_entries;
    int freelist_length; /* wanted free entries; 0: entries are allocated one by one */
    int free_count;
    HashEntryBlock *blocks;
    pthread_mutex_t *locks;
} HashTable;

typedef struct HashCursor {
    int row;         /* -1 before the first */
    HashEntry *next; /* the next entry to return */
    int locked_row;  /* the row whose stripe lock the enumeration holds, or -1 */
    HashTable *table;
} HashCursor;

#define HT_HASH_BLOCK_ENTRIES 10

HashTable *HashCreate(int rows, HTHashEqual equal, HTHashFunction hash, int locks);
void HashSetFreelistLength(HashTable *table, int length);
void HashPreallocate(HashTable *table);
int HashAdd(HashTable *table, void *object);
void *HashLookup(HashTable *table, const void *key);
void *HashRemove(HashTable *table, const void *key);
void HashWipe(HashTable *table);
void HashDestroy(HashTable *table);
HashCursor *HashStartEnumeration(HashTable *table);
void *HashEnumerateNext(HashTable *table, HashCursor *cursor);
void HashEndEnumeration(HashTable *table, HashCursor *cursor);
void HashLockTable(HashTable *table);
void HashUnlockTable(HashTable *table);
void HashStatistics(void);

/* The catalogues' names for the same table. StrongHash_Create gives null when
 * memory runs out (HashCreate reports it instead). */
typedef HashTable StrongHash;
typedef HashCursor StrongHashEnum;

StrongHash *StrongHash_Create(int size, HTHashEqual compare, HTHashFunction hash, int locks);
int StrongHash_Insert(StrongHash *table, void *object);
void *StrongHash_FindObject(StrongHash *table, const void *key);
void *StrongHash_Remove(StrongHash *table, const void *key);
void StrongHash_RemoveAll(StrongHash *table);
void StrongHash_Destroy(StrongHash *table);
void StrongHash_SetFreelistLength(StrongHash *table, int length);
void StrongHash_Preallocate(StrongHash *table);
StrongHashEnum *StrongHash_StartEnum(StrongHash *table);
void *StrongHash_EnumNext(StrongHashEnum *enumeration);
void StrongHash_FinishEnum(StrongHashEnum *enumeration);
void StrongHash_Enter(StrongHash *table);
void StrongHash_Leave(StrongHash *table);

HT_END_DECLS
