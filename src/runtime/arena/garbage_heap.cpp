// The arena: a chain of chunks, newest first, each a header followed by its
// data area in one allocation.

#include "runtime/arena/garbage_heap.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned kUnit = GARBAGEHEAP_UNIT;

// (length with its low bits cleared) plus one word, or 0 when that overflows.
unsigned rounded(unsigned length) {
    // The margin of two words keeps the sum below from wrapping, so a real result is never 0 and 0
    // can only mean overflow.
    if (length > UINT_MAX - 2 * kUnit) return 0;
    // With 8-byte words, 13 becomes 8 + 8 = 16 and 16 becomes 24, so the result is greater than
    // length even for 0.
    return (length & ~(kUnit - 1)) + kUnit;
}

}  // namespace

extern "C" {

GARBAGECHUNK *GarbageHeap_NewChunk(unsigned size) {
    unsigned data_size = rounded(size);
    if (data_size == 0) return nullptr;
    if (data_size < GARBAGEHEAP_MIN_CHUNK) data_size = GARBAGEHEAP_MIN_CHUNK;
    auto *chunk = static_cast<GARBAGECHUNK *>(std::malloc(sizeof(GARBAGECHUNK) + data_size));
    if (chunk == nullptr) return nullptr;
    chunk->data = reinterpret_cast<char *>(chunk + 1);
    chunk->size = data_size;
    chunk->free = data_size;
    chunk->next = nullptr;
    return chunk;
}

GARBAGEHEAP *GarbageHeap_Create(unsigned size) {
    auto *heap = static_cast<GARBAGEHEAP *>(std::calloc(1, sizeof(GARBAGEHEAP)));
    if (heap == nullptr || size == 0) return heap;
    heap->first = GarbageHeap_NewChunk(size);
    if (heap->first == nullptr) {
        std::free(heap);
        return nullptr;
    }
    return heap;
}

void *GarbageHeap_Alloc(GARBAGEHEAP *heap, unsigned length) {
    if (heap == nullptr) return nullptr;
    const unsigned need = rounded(length);
    if (need == 0) return nullptr;
    // The first chunk with room wins, so space left in older chunks still serves small requests.
    GARBAGECHUNK *chunk = heap->first;
    while (chunk != nullptr && chunk->free < need) chunk = chunk->next;
    if (chunk == nullptr) {
        if (need > UINT_MAX - kUnit) return nullptr;
        chunk = GarbageHeap_NewChunk(need);  // data area need + one word, at least the minimum
        if (chunk == nullptr) return nullptr;
        chunk->next = heap->first;
        heap->first = chunk;
    }
    // The offset must be taken before free shrinks. In a fresh chunk of 500,000 bytes, a need of
    // 16 gives offset 0 and leaves 499,984 free, so the next block starts at 16.
    char *block = chunk->data + (chunk->size - chunk->free);
    chunk->free -= need;
    return block;
}

void *GarbageHeap_Calloc(GARBAGEHEAP *heap, unsigned count, unsigned size) {
    // Testing size first avoids a division by zero; a product of 0 goes on and asks for a one-word
    // block.
    if (size != 0 && count > UINT_MAX / size) return nullptr;
    const unsigned length = count * size;
    void *block = GarbageHeap_Alloc(heap, length);
    // Needed because malloc does not clear a chunk and a dumped chunk still holds the bytes of its
    // earlier blocks.
    if (block != nullptr) std::memset(block, 0, length);
    return block;
}

void GarbageHeap_Dump(GARBAGEHEAP *heap) {
    if (heap == nullptr) return;
    for (GARBAGECHUNK *chunk = heap->first; chunk != nullptr; chunk = chunk->next) chunk->free = chunk->size;
}

void GarbageHeap_Destroy(GARBAGEHEAP *heap) {
    if (heap == nullptr) return;
    GARBAGECHUNK *chunk = heap->first;
    while (chunk != nullptr) {
        // Read before the free, since the link lives in the header being released.
        GARBAGECHUNK *next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
    std::free(heap);
}

}  // extern "C"
