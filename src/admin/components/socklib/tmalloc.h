#pragma once
/* tmalloc: a per-thread arena on GARBAGEHEAP. Every block a thread takes lives
 * until that thread calls tmalloc_dump or ends; the arena goes with the thread. */

#include "runtime/arena/garbage_heap.h"

#ifdef __cplusplus
extern "C" {
#endif

void *tmalloc(unsigned size);
void tmalloc_dump(void);
GARBAGEHEAP *tmalloc_init(void);

#ifdef __cplusplus
}
#endif
