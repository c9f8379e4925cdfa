#pragma once
// Array growth, the (inactive) memory-manager hooks and the debug output hook.
// The process-wide operator new/delete live in global_allocation.cpp.

// Grows *array to hold at least `needed` elements of elementSize bytes, rounded up
// to a whole number of `step` elements; new slots are zero bytes. Never shrinks.
// Raises deruError 22 when the rounded count or the byte size cannot be
// represented (or step is 0), deruError 12 when the heap gives no block; in both
// cases *array and *capacity stay as they were.
void MemReallocArrayFunction(void** array, unsigned int elementSize, unsigned int* capacity,
                             unsigned int needed, unsigned int step);

bool MemMgr_Init();
void MemMgr_ShutDown();
bool MemMgr_IsDERUMemoryManagerInUse();
void MemMgr_PrintMemUsage();
void MemMgr_VerifyIntegrity();
void MemMgr_CheckForLeaks();

// Debug output hook: accepts printf-style arguments and writes nothing.
void Debug_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
