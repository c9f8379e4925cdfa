#pragma once
// The debugging allocation tracker: wrappers that record who allocated what in a table
// of 2000 slots, optionally guard every block with three bytes in front, and report
// allocations, frees, corruption and what was never freed through trace row 37 at
// level 64. The suite's own allocations do not go through it; a developer hunting a
// leak routes the calls of interest through the wrappers.
#include <cstddef>

namespace acl {

inline constexpr int kTrackerSlots = 2000;
enum MemUtilKind { kMemEnable = 0, kMemDump = 3, kMemDisable = 4 };

void* pac_malloc(std::size_t size, const char* file, int line);
void* pac_calloc(std::size_t count, std::size_t size, const char* file, int line);
void* pac_realloc(void* block, std::size_t size, const char* file, int line);
char* pac_strdup(const char* text, const char* file, int line);
void pac_free(void* block, const char* file, int line);
// 0 enables recording, 3 dumps the slots in use and the totals, 4 disables recording
// (and forgets the calling thread's slots).
void pac_mem_util(int kind, const char* label);

struct PacMemTotals {
    int allocations = 0;
    int frees = 0;
    int not_freed = 0;
};
PacMemTotals pac_mem_totals();

}  // namespace acl
