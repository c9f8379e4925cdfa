// The StrongHash names of the hash table, as the message catalogues use them:
// shortages give null or false instead of an out-of-memory report.

#include "library/tables/hash_table.h"
#include "library/tables/hash_table_internal.h"

using namespace rez_library_tables;

extern "C" {

// Gives the hash table a C interface by passing each call on to the internal table functions. An
// insert collapses the detailed add result to 1 or 0. An enumeration carries its own table
// pointer, so after StrongHash_StartEnum the next and finish calls need only the enumeration, and
// both accept null.
StrongHash *StrongHash_Create(int size, HTHashEqual compare, HTHashFunction hash, int locks) {
    return CreateTable(size, compare, hash, locks);
}

// Yields 1 only for AddResult::Added; every other outcome gives 0 without saying which it was.
int StrongHash_Insert(StrongHash *table, void *object) { return AddObject(table, object) == AddResult::Added; }
void *StrongHash_FindObject(StrongHash *table, const void *key) { return HashLookup(table, key); }
void *StrongHash_Remove(StrongHash *table, const void *key) { return HashRemove(table, key); }
void StrongHash_RemoveAll(StrongHash *table) { HashWipe(table); }
void StrongHash_Destroy(StrongHash *table) { HashDestroy(table); }
void StrongHash_SetFreelistLength(StrongHash *table, int length) { HashSetFreelistLength(table, length); }
// The result is dropped, so the caller can't learn here whether the preallocation worked.
void StrongHash_Preallocate(StrongHash *table) { (void)Preallocate(table); }
StrongHashEnum *StrongHash_StartEnum(StrongHash *table) { return StartEnumeration(table); }

void *StrongHash_EnumNext(StrongHashEnum *enumeration) {
    return enumeration != nullptr ? HashEnumerateNext(enumeration->table, enumeration) : nullptr;
}

void StrongHash_FinishEnum(StrongHashEnum *enumeration) {
    if (enumeration != nullptr) HashEndEnumeration(enumeration->table, enumeration);
}

void StrongHash_Enter(StrongHash *table) { HashLockTable(table); }
void StrongHash_Leave(StrongHash *table) { HashUnlockTable(table); }

}  // extern "C"
