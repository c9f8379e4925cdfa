#pragma once
// The table's core steps, which report a shortage as a result so that each
// name set can react its own way.

#include "library/tables/hash_table.h"

namespace rez_library_tables {

enum class AddResult { Added, NoEntry, NoBlock };

HashTable *CreateTable(int rows, HTHashEqual equal, HTHashFunction hash, int locks);
AddResult AddObject(HashTable *table, void *object);
bool Preallocate(HashTable *table);
HashCursor *StartEnumeration(HashTable *table);

}  // namespace rez_library_tables
