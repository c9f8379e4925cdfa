// The chained hash table behind both name sets. The core functions report a
// shortage as a result; HashCreate and friends turn it into an out-of-memory
// report, the StrongHash names into null or false. Memory is always taken
// before a lock, so an out-of-memory jump never leaves a lock held.

#include "library/tables/hash_table.h"

#include <cstdint>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/tables/hash_table_internal.h"
#include "library/trace/trace.h"

namespace {

// Stores object pointers in rows of singly linked chains, picking the row with the caller's hash
// function and matching with the caller's equality test; the objects are never copied or freed.
// Adding, finding and removing work out the row, take the lock that covers it if there is one, and
// edit or walk that chain. Entries come one by one from the heap, or, once a free list length is
// set, from blocks threaded onto a free list. An enumeration keeps its position and any held lock
// in a cursor, so one that is started must also be ended.
const char kSourceId[] = HT_SOURCE_ID("HTHASH  ");

// With four locks, rows 2 and 6 share lock 2, so a thread must not lock a second row while it
// holds one: these default mutexes must not be locked twice by one thread.
pthread_mutex_t *lock_of_row(HashTable *table, int row) {
    if (table->lock_count == 1) return &table->locks[0];
    if (table->lock_count > 1) return &table->locks[row % table->lock_count];
    return nullptr;
}

void lock_row(HashTable *table, int row) {
    if (pthread_mutex_t *lock = lock_of_row(table, row)) pthread_mutex_lock(lock);
}
void unlock_row(HashTable *table, int row) {
    if (pthread_mutex_t *lock = lock_of_row(table, row)) pthread_mutex_unlock(lock);
}
// Does nothing on a table with no lock or with stripes, so HashLockTable holds off other threads
// only where there is exactly one lock.
void lock_single(HashTable *table) {
    if (table->lock_count == 1) pthread_mutex_lock(&table->locks[0]);
}
void unlock_single(HashTable *table) {
    if (table->lock_count == 1) pthread_mutex_unlock(&table->locks[0]);
}

// A table without a hash function keeps everything in row 0. A result outside the table is folded
// back through unsigned arithmetic, so a negative one still gives a valid index: -1 with 10 rows
// becomes 4294967295 % 10 = 5.
int row_of(const HashTable *table, const void *key) {
    const int row = table->hash != nullptr ? table->hash(table->row_count, key) : 0;
    if (row >= 0 && row < table->row_count) return row;
    return static_cast<int>(static_cast<unsigned>(row) % static_cast<unsigned>(table->row_count));
}

HashEntryBlock *allocate_block(int count) {
    auto *block = static_cast<HashEntryBlock *>(HTAlloc_malloc(sizeof(HashEntryBlock)));
    if (block == nullptr) return nullptr;
    block->entries = static_cast<HashEntry *>(HTAlloc_calloc(static_cast<size_t>(count), sizeof(HashEntry)));
    if (block->entries == nullptr) {
        HTAlloc_free(block);
        return nullptr;
    }
    for (int i = 0; i + 1 < count; ++i) block->entries[i].next = &block->entries[i + 1];
    block->count = count;
    return block;
}

// Under the lock that guards the free list.
void push_block(HashTable *table, HashEntryBlock *block, int count) {
    block->next = table->blocks;
    table->blocks = block;
    block->entries[count - 1].next = table->free_entries;
    table->free_entries = block->entries;
    table->free_count += count;
}

// Whether the entry lies in one of the table's blocks (the free list may
// have been switched on or off while entries were in use).
bool in_block(const HashTable *table, const HashEntry *entry) {
    // The addresses are compared as integers because C++ does not specify the order of pointers
    // into unrelated arrays.
    const auto address = reinterpret_cast<std::uintptr_t>(entry);
    for (const HashEntryBlock *block = table->blocks; block != nullptr; block = block->next) {
        const auto start = reinterpret_cast<std::uintptr_t>(block->entries);
        if (address >= start && address < start + static_cast<std::uintptr_t>(block->count) * sizeof(HashEntry))
            return true;
    }
    return false;
}

// Under the row's lock: an entry goes back to the free list, or is handed to
// the caller to free after unlocking.
HashEntry *give_back(HashTable *table, HashEntry *entry) {
    // An entry of a block cannot be freed alone, so it goes to the free list even when the length
    // is 0; a heap entry goes there too while a length is set. Null means that nothing is left to
    // free.
    if (table->freelist_length == 0 && !in_block(table, entry)) return entry;
    entry->object = nullptr;
    entry->next = table->free_entries;
    table->free_entries = entry;
    ++table->free_count;
    return nullptr;
}

int chain_length(const HashEntry *entry) {
    int length = 0;
    for (; entry != nullptr; entry = entry->next) ++length;
    return length;
}

}  // namespace

namespace rez_library_tables {

HashTable *CreateTable(int rows, HTHashEqual equal, HTHashFunction hash, int locks) {
    if (rows <= 0 || locks < 0) return nullptr;
    auto *table = static_cast<HashTable *>(HTAlloc_calloc(1, sizeof(HashTable)));
    if (table == nullptr) return nullptr;
    table->rows = static_cast<HashEntry **>(HTAlloc_calloc(static_cast<size_t>(rows), sizeof(HashEntry *)));
    if (locks > 0)
        table->locks = static_cast<pthread_mutex_t *>(HTAlloc_calloc(static_cast<size_t>(locks), sizeof(pthread_mutex_t)));
    if (table->rows == nullptr || (locks > 0 && table->locks == nullptr)) {
        HTAlloc_free(table->rows);
        HTAlloc_free(table->locks);
        HTAlloc_free(table);
        return nullptr;
    }
    for (int i = 0; i < locks; ++i) pthread_mutex_init(&table->locks[i], nullptr);
    table->row_count = rows;
    table->equal = equal;
    table->hash = hash;
    table->lock_count = locks;
    return table;
}

// Puts the object at the head of its row without looking for an equal one, so a later duplicate
// hides the earlier from HashLookup until it is removed. The hash function is given the object
// itself here, so it must yield the same row for a stored object and for a key meant to find it.
AddResult AddObject(HashTable *table, void *object) {
    if (table == nullptr) return AddResult::NoEntry;
    const int row = row_of(table, object);
    HashEntry *entry = nullptr;
    if (table->freelist_length == 0) {
        entry = static_cast<HashEntry *>(HTAlloc_malloc(sizeof(HashEntry)));
        if (entry == nullptr) return AddResult::NoEntry;
        lock_row(table, row);
    } else {
        lock_row(table, row);
        // The block is allocated with the lock released but pushed after the lock is taken again.
        // The lock is then kept, so the second test passes and an entry is taken before another
        // thread can use it up.
        while (table->free_entries == nullptr) {
            unlock_row(table, row);
            HashEntryBlock *block = allocate_block(HT_HASH_BLOCK_ENTRIES);
            if (block == nullptr) return AddResult::NoBlock;
            lock_row(table, row);
            push_block(table, block, HT_HASH_BLOCK_ENTRIES);
        }
        entry = table->free_entries;
        table->free_entries = entry->next;
        --table->free_count;
    }
    entry->object = object;
    entry->next = table->rows[row];
    // Row heads are also read without a lock, by a striped enumeration.
    __atomic_store_n(&table->rows[row], entry, __ATOMIC_RELAXED);
    if (HTTrace_module(HT_TRACE_hash))
        tfprintf(stderr, "Hash........ table updated. Added in row %u (it now has %u entries).\n",
                 static_cast<unsigned>(row), static_cast<unsigned>(chain_length(table->rows[row])));
    unlock_row(table, row);
    return AddResult::Added;
}

// Tops the free list up with one block of at least 10 entries: 3 missing give a block of 10, 25
// missing give one of 25. A null table counts as success, so false can only mean a failed
// allocation.
bool Preallocate(HashTable *table) {
    if (table == nullptr) return true;
    lock_single(table);
    const int missing = table->freelist_length - table->free_count;
    unlock_single(table);
    if (missing <= 0) return true;
    const int count = missing < HT_HASH_BLOCK_ENTRIES ? HT_HASH_BLOCK_ENTRIES : missing;
    HashEntryBlock *block = allocate_block(count);
    if (block == nullptr) return false;
    lock_single(table);
    push_block(table, block, count);
    unlock_single(table);
    return true;
}

HashCursor *StartEnumeration(HashTable *table) {
    if (table == nullptr) return nullptr;
    auto *cursor = static_cast<HashCursor *>(HTAlloc_calloc(1, sizeof(HashCursor)));
    if (cursor == nullptr) return nullptr;
    cursor->row = -1;
    cursor->locked_row = -1;
    cursor->table = table;
    // A single lock stays held from here until HashEndEnumeration, which must run on the same
    // thread; in between, that thread must not call locking operations such as HashLookup on this
    // table.
    lock_single(table);
    return cursor;
}

}  // namespace rez_library_tables

using namespace rez_library_tables;

extern "C" {

HashTable *HashCreate(int rows, HTHashEqual equal, HTHashFunction hash, int locks) {
    if (rows <= 0 || locks < 0) return nullptr;
    HashTable *table = CreateTable(rows, equal, hash, locks);
    if (table == nullptr) out_of_memory(kSourceId, "HashCreate", __LINE__, sizeof(HashTable));
    return table;
}

void HashSetFreelistLength(HashTable *table, int length) {
    if (table == nullptr) return;
    lock_single(table);
    table->freelist_length = length < 0 ? 0 : length;
    unlock_single(table);
}

void HashPreallocate(HashTable *table) {
    if (!Preallocate(table)) out_of_memory(kSourceId, "HashAllocateRecords", __LINE__, sizeof(HashEntry));
}

int HashAdd(HashTable *table, void *object) {
    switch (AddObject(table, object)) {
        case AddResult::Added: return 0;
        case AddResult::NoEntry:
            if (table != nullptr) out_of_memory(kSourceId, "GetHashtableEntry", __LINE__, sizeof(HashEntry));
            break;
        case AddResult::NoBlock:
            out_of_memory(kSourceId, "HashAllocateRecords", __LINE__, HT_HASH_BLOCK_ENTRIES * sizeof(HashEntry));
    }
    HT_TRACE(HT_TRACE_hash, "Hash........ table couldn't get a new entry!\n");
    return 1;
}

void *HashLookup(HashTable *table, const void *key) {
    if (table == nullptr) return nullptr;
    const int row = row_of(table, key);
    lock_row(table, row);
    void *found = nullptr;
    for (HashEntry *entry = table->rows[row]; entry != nullptr; entry = entry->next) {
        // A result of 0 means a match. The test runs under the row's lock, so it must not call
        // back into this table.
        if (table->equal(entry->object, key) == 0) {
            found = entry->object;
            break;
        }
    }
    unlock_row(table, row);
    return found;
}

void *HashRemove(HashTable *table, const void *key) {
    if (table == nullptr) return nullptr;
    const int row = row_of(table, key);
    lock_row(table, row);
    void *found = nullptr;
    HashEntry *to_free = nullptr;
    // The variable link points at the pointer that leads to the entry, be it the row head or a
    // predecessor's next, so unlinking is one store with no special case for the first entry.
    for (HashEntry **link = &table->rows[row]; *link != nullptr; link = &(*link)->next) {
        HashEntry *entry = *link;
        if (table->equal(entry->object, key) != 0) continue;
        found = entry->object;
        __atomic_store_n(link, entry->next, __ATOMIC_RELAXED);
        to_free = give_back(table, entry);
        break;
    }
    unlock_row(table, row);
    HTAlloc_free(to_free);
    return found;
}

// Locks one row at a time, not the whole table, so an object that another thread adds to a row
// already passed stays in. The stored objects remain the caller's to free.
void HashWipe(HashTable *table) {
    if (table == nullptr) return;
    for (int row = 0; row < table->row_count; ++row) {
        lock_row(table, row);
        HashEntry *entry = table->rows[row];
        __atomic_store_n(&table->rows[row], nullptr, __ATOMIC_RELAXED);
        HashEntry *to_free = nullptr;
        while (entry != nullptr) {
            HashEntry *next = entry->next;
            if (HashEntry *heap_entry = give_back(table, entry)) {
                heap_entry->next = to_free;
                to_free = heap_entry;
            }
            entry = next;
        }
        unlock_row(table, row);
        while (to_free != nullptr) {
            HashEntry *next = to_free->next;
            HTAlloc_free(to_free);
            to_free = next;
        }
    }
}

// Takes no lock, so no other thread may be using the table and no enumeration may be open. The
// chains and the free list must go before the blocks, since in_block needs the block list to tell
// which entries to free.
void HashDestroy(HashTable *table) {
    if (table == nullptr) return;
    // Entries of their own are freed one by one, those of blocks with their block.
    auto free_chain = [table](HashEntry *entry) {
        while (entry != nullptr) {
            HashEntry *next = entry->next;
            if (!in_block(table, entry)) HTAlloc_free(entry);
            entry = next;
        }
    };
    for (int row = 0; row < table->row_count; ++row) free_chain(table->rows[row]);
    free_chain(table->free_entries);
    for (HashEntryBlock *block = table->blocks; block != nullptr;) {
        HashEntryBlock *next = block->next;
        HTAlloc_free(block->entries);
        HTAlloc_free(block);
        block = next;
    }
    for (int i = 0; i < table->lock_count; ++i) pthread_mutex_destroy(&table->locks[i]);
    HTAlloc_free(table->locks);
    HTAlloc_free(table->rows);
    HTAlloc_free(table);
}

HashCursor *HashStartEnumeration(HashTable *table) {
    HashCursor *cursor = StartEnumeration(table);
    if (cursor == nullptr && table != nullptr)
        out_of_memory(kSourceId, "HashStartEnumeration", __LINE__, sizeof(HashCursor));
    return cursor;
}

void *HashEnumerateNext(HashTable *table, HashCursor *cursor) {
    if (table == nullptr || cursor == nullptr) return nullptr;
    for (;;) {
        if (cursor->next != nullptr) {
            HashEntry *entry = cursor->next;
            // The cursor steps on before the object is handed out, so on a table without locks the
            // caller may remove that object and go on. Removing the following one would leave the
            // cursor on a freed or recycled entry.
            cursor->next = entry->next;
            return entry->object;
        }
        // The current row is exhausted: move to the next row that has entries.
        if (table->lock_count > 1 && cursor->locked_row >= 0) {
            unlock_row(table, cursor->locked_row);
            cursor->locked_row = -1;
        }
        int row = cursor->row + 1;
        while (row < table->row_count && __atomic_load_n(&table->rows[row], __ATOMIC_RELAXED) == nullptr) ++row;
        cursor->row = row;
        if (row >= table->row_count) return nullptr;
        if (table->lock_count > 1) {
            lock_row(table, row);
            cursor->locked_row = row;
        }
        // The head is read again under the lock because the unlocked look above may be out of
        // date; if the row has emptied since, the loop moves on.
        cursor->next = table->rows[row];
    }
}

void HashEndEnumeration(HashTable *table, HashCursor *cursor) {
    if (cursor == nullptr) return;
    if (table == nullptr) table = cursor->table;
    if (table != nullptr) {
        if (table->lock_count > 1 && cursor->locked_row >= 0) unlock_row(table, cursor->locked_row);
        unlock_single(table);
    }
    HTAlloc_free(cursor);
}

void HashLockTable(HashTable *table) {
    if (table != nullptr) lock_single(table);
}
void HashUnlockTable(HashTable *table) {
    if (table != nullptr) unlock_single(table);
}
void HashStatistics(void) {}

}  // extern "C"
