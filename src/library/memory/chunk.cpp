// Growable byte chunks, on the heap or in a thread's pool. After every append
// at least one allocated byte is left free for a terminator.

#include <cstdint>
#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/memory/mem_pool.h"

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTCHUNK ");

// A growth step of 0 would divide by zero; such a chunk grows byte by byte.
size_t step_of(const HTChunk *chunk) { return chunk->growby == 0 ? 1 : chunk->growby; }

// Sets the capacity and keeps the first size bytes. A pooled chunk moves to new pool memory and
// its old buffer stays in the pool until that is reset, so earlier data pointers may be stale
// after a growth.
void grow_to(HTChunk *chunk, size_t allocated, HTThdGlobals *record) {
    if (chunk->heap) {
        auto *data = static_cast<char *>(HTAlloc_realloc(chunk->data, allocated));
        if (data == nullptr) out_of_memory(kSourceId, "HTChunkPutc", __LINE__, allocated);
        chunk->data = data;
    } else {
        const size_t step = step_of(chunk);
        if (allocated > SIZE_MAX - step) out_of_memory(kSourceId, "HTChunkPutc", __LINE__, allocated);
        auto *data = static_cast<char *>(HTMemPoolAlloc(step + allocated, record));
        // A new chunk has null data and size 0, and memcpy must not be given a null source.
        if (chunk->size > 0) std::memcpy(data, chunk->data, chunk->size);
        chunk->data = data;
    }
    chunk->allocated = allocated;
}

void make_space(HTChunk *chunk, size_t need, HTThdGlobals *record) {
    // Strictly less, so that an append which would fill the buffer exactly grows it and leaves
    // room for the terminator.
    if (need < chunk->allocated - chunk->size) return;
    const size_t step = step_of(chunk);
    if (need > SIZE_MAX - chunk->allocated - step) out_of_memory(kSourceId, "HTChunkPutc", __LINE__, need);
    const size_t wanted = chunk->allocated + need;
    // Rounds up to the next multiple of the step, adding a full step when already on one. With a
    // step of 16, 16 bytes allocated and 10 used, a need of 6 gives wanted 22 and a new capacity
    // of 32.
    grow_to(chunk, wanted + step - wanted % step, record);
}

void append(HTChunk *chunk, const char *bytes, size_t length, HTThdGlobals *record) {
    if (chunk == nullptr || length == 0) return;
    make_space(chunk, length, record);
    std::memcpy(chunk->data + chunk->size, bytes, length);
    chunk->size += length;
}

}  // namespace

extern "C" {

// No buffer is allocated yet; data stays null until the first append or HTChunkEnsure.
HTChunk *HTChunkCreate(size_t growby) {
    auto *chunk = static_cast<HTChunk *>(HTAlloc_calloc(1, sizeof(HTChunk)));
    if (chunk == nullptr) out_of_memory(kSourceId, "cretion of chunk", __LINE__, sizeof(HTChunk));
    chunk->growby = growby;
    chunk->heap = 1;
    return chunk;
}

// Both the chunk and its buffers live in the pool, so they last no longer than its next reset.
HTChunk *HTChunk_newPooled(size_t growby, HTThdGlobals *record) {
    auto *chunk = static_cast<HTChunk *>(HTMemPool_calloc(1, sizeof(HTChunk), record));
    chunk->growby = growby;
    chunk->heap = 0;
    return chunk;
}

void HTChunkPutc(HTChunk *chunk, char character, HTThdGlobals *record) { append(chunk, &character, 1, record); }

void HTChunkPuts(HTChunk *chunk, const char *text, HTThdGlobals *record) {
    if (text != nullptr) append(chunk, text, std::strlen(text), record);
}

void HTChunk_putb(HTChunk *chunk, const char *bytes, size_t length, HTThdGlobals *record) {
    if (bytes != nullptr) append(chunk, bytes, length, record);
}

// Concerns total capacity, not free space, and leaves size alone. Exact multiples are kept: with a
// step of 16, 32 stays 32 and 33 becomes 48.
void HTChunkEnsure(HTChunk *chunk, size_t size, HTThdGlobals *record) {
    if (chunk == nullptr || size <= chunk->allocated) return;
    const size_t step = step_of(chunk);
    if (size > SIZE_MAX - step) out_of_memory(kSourceId, "HTChunkPutc", __LINE__, size);
    const size_t whole = size % step == 0 ? size : size + step - size % step;
    grow_to(chunk, whole, record);
}

// The terminator counts in size, so anything appended later lands behind it.
void HTChunkTerminate(HTChunk *chunk, HTThdGlobals *record) { HTChunkPutc(chunk, '\0', record); }

// Ends the use of a heap chunk: its header is freed and the caller takes over the buffer. For a
// pooled chunk both stay in the pool.
char *HTChunk_toCString(HTChunk *chunk, HTThdGlobals *record) {
    if (chunk == nullptr) return nullptr;
    HTChunkTerminate(chunk, record);
    char *data = chunk->data;
    if (chunk->heap) HTAlloc_free(chunk);
    return data;
}

void HTChunkClear(HTChunk *chunk) {
    if (chunk == nullptr) return;
    chunk->size = 0;
    // Small buffers are kept for reuse. With a growth step of 100, a capacity of 300 stays and 400
    // is released.
    if (chunk->heap && chunk->allocated > 3 * step_of(chunk)) {
        HTAlloc_free(chunk->data);
        chunk->data = nullptr;
        chunk->allocated = 0;
    }
}

void HTChunkFree(HTChunk *chunk) {
    // Pooled chunks are left alone, since their memory belongs to the pool.
    if (chunk == nullptr || !chunk->heap) return;
    HTAlloc_free(chunk->data);
    HTAlloc_free(chunk);
}

// The bytes are not terminated unless HTChunkTerminate was called, and the pointer may change with
// the next append.
char *HTChunk_getData(HTChunk *chunk) { return chunk != nullptr ? chunk->data : nullptr; }

}  // extern "C"
