/*
 * The first call on a thread creates its heap and stores it under one process-wide pthread key;
 * later calls find it there, and the key's destructor destroys it when the thread ends.
 */
#include "admin/components/socklib/tmalloc.h"

#include <pthread.h>

namespace {

pthread_key_t arena_key;
pthread_once_t arena_key_once = PTHREAD_ONCE_INIT;
bool arena_key_made = false;

void DestroyArena(void* heap) { GarbageHeap_Destroy(static_cast<GARBAGEHEAP*>(heap)); }

void MakeKey() { arena_key_made = pthread_key_create(&arena_key, &DestroyArena) == 0; }

}  // namespace

extern "C" {

GARBAGEHEAP* tmalloc_init(void) {
    (void)pthread_once(&arena_key_once, &MakeKey);
    if (!arena_key_made) return nullptr;
    auto* heap = static_cast<GARBAGEHEAP*>(pthread_getspecific(arena_key));
    if (heap != nullptr) return heap;
    heap = GarbageHeap_Create(0);
    // A heap that could not be stored would be unknown to later calls and to the key's destructor,
    // so it is destroyed here.
    if (heap != nullptr && pthread_setspecific(arena_key, heap) != 0) {
        GarbageHeap_Destroy(heap);
        return nullptr;
    }
    return heap;
}

void* tmalloc(unsigned size) {
    GARBAGEHEAP* heap = tmalloc_init();
    return heap != nullptr ? GarbageHeap_Alloc(heap, size) : nullptr;
}

void tmalloc_dump(void) {
    if (GARBAGEHEAP* heap = tmalloc_init()) GarbageHeap_Dump(heap);
}

}  // extern "C"
