// Per-thread memory pools: a chain of blocks in the thread's module slot of
// "HTMemPool". Allocation is a pointer bump in the first block with room.

#include "library/memory/mem_pool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "library/core/globals.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"

extern "C" {
// Negative until HTMemPool_register runs; slot_of then finds no pool, and an allocation ends in
// no_pool.
int HTMemPool_slotNumber = -1;
}

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTMEMPOL");

// A null record stands for the calling thread's own. Returns the address of the slot, which may
// itself still hold null.
HTMemPool **slot_of(HTThdGlobals *record) {
    if (record == nullptr) record = lib_gettp();
    if (record == nullptr || HTMemPool_slotNumber < 0) return nullptr;
    return reinterpret_cast<HTMemPool **>(&record->module_data[HTMemPool_slotNumber]);
}

// A pool allocation on a thread without a pool is a broken invariant of the
// caller, not a shortage: there is nowhere the memory could be released.
[[noreturn]] void no_pool() {
    std::fputs("FATAL ERROR: NULL pointer detected (memory pool of a thread without a web library record)\n",
               stderr);
    std::abort();
}

// Goes past the size even when it is already a multiple: with a unit of 8, 13 becomes 16 and 16
// becomes 24. A size of 0 thus still takes one unit and gets an address of its own, and next_free
// moves in whole units.
size_t rounded(size_t size) {
    if (size > SIZE_MAX - 2 * HT_POOL_UNIT) out_of_memory(kSourceId, "HTMemPoolAlloc", __LINE__, size);
    return size - size % HT_POOL_UNIT + HT_POOL_UNIT;
}

void free_block(HTMemPool *block) {
    HTAlloc_free(block->start);
    HTAlloc_free(block);
}

}  // namespace

extern "C" {

// The block's header and its memory are separate allocations, which free_block releases together.
// The memory is zeroed here only, not when a block is reused.
HTMemPool *HTMemPool_new(size_t size) {
    auto *block = static_cast<HTMemPool *>(HTAlloc_malloc(sizeof(HTMemPool)));
    if (block == nullptr) out_of_memory(kSourceId, "HTMemPool_create", __LINE__, sizeof(HTMemPool));
    block->start = static_cast<char *>(HTAlloc_calloc(1, size));
    if (block->start == nullptr) {
        // The header is freed first because out_of_memory does not come back.
        HTAlloc_free(block);
        out_of_memory(kSourceId, "HTMemPool_create", __LINE__, size);
    }
    block->next_free = block->start;
    block->size = size;
    block->left = size;
    block->next = nullptr;
    return block;
}

HTMemPool *HTMemPool_of(HTThdGlobals *record) {
    HTMemPool **slot = slot_of(record);
    return slot == nullptr ? nullptr : *slot;
}

// The result is never null: failure ends in no_pool or out_of_memory. The memory may hold old
// bytes from an earlier request, and it cannot be freed singly; it lasts until the pool is reset
// or destroyed.
void *HTMemPoolAlloc(size_t size, HTThdGlobals *record) {
    HTMemPool **slot = slot_of(record);
    if (slot == nullptr || *slot == nullptr) no_pool();
    const size_t need = rounded(size);
    HTMemPool *block = *slot;
    HTMemPool *last = block;
    // Searches from the first block each time, so a small request can still fill a gap in an early
    // block after a larger one had to go further down the chain.
    for (; block != nullptr; block = block->next) {
        if (block->left >= need) break;
        last = block;
    }
    if (block == nullptr) {
        // A request above HT_POOL_BLOCK gets a block of exactly its rounded size, which it fills
        // completely. The new block goes to the end, so the first block stays the one that the
        // request reset keeps.
        block = HTMemPool_new(need > HT_POOL_BLOCK ? need : HT_POOL_BLOCK);
        last->next = block;
    }
    void *memory = block->next_free;
    // next_free and left move by the same amount, so together they still mark the end of the
    // block.
    block->next_free += need;
    block->left -= need;
    return memory;
}

void *HTMemPool_calloc(size_t count, size_t size, HTThdGlobals *record) {
    // Tests the product by division before it is formed; a size of 0 is let through to avoid
    // dividing by zero.
    if (size != 0 && count > SIZE_MAX / size) out_of_memory(kSourceId, "HTMemPool_calloc", __LINE__, SIZE_MAX);
    void *memory = HTMemPoolAlloc(count * size, record);
    // Needed because a reset rewinds the first block without clearing it.
    std::memset(memory, 0, count * size);
    return memory;
}

// Copies length + 1 bytes, so the byte after the text must be readable and becomes the last byte
// of the copy. For a piece from the middle of a longer text use HTMemPool_copy.
char *HTMemPoolStrdup_len(const char *source, size_t length, HTThdGlobals *record) {
    if (source == nullptr) return nullptr;
    if (length == SIZE_MAX) out_of_memory(kSourceId, "HTMemPoolStrdup_len", __LINE__, length);
    auto *copy = static_cast<char *>(HTMemPoolAlloc(length + 1, record));
    std::memcpy(copy, source, length + 1);
    return copy;
}

// Reads exactly length bytes and writes the terminator itself, so the source need not be
// terminated.
char *HTMemPool_copy(const char *source, size_t length, HTThdGlobals *record) {
    if (source == nullptr) return nullptr;
    if (length == SIZE_MAX) out_of_memory(kSourceId, "HTMemPool_copy", __LINE__, length);
    auto *copy = static_cast<char *>(HTMemPoolAlloc(length + 1, record));
    std::memcpy(copy, source, length);
    copy[length] = '\0';
    return copy;
}

char *HTMemPoolStrdup(const char *text, HTThdGlobals *record) {
    if (text == nullptr) return nullptr;
    return HTMemPoolStrdup_len(text, std::strlen(text), record);
}

// A null argument counts as empty text, so two nulls give an empty string, not null.
char *HTMemPool_cat(const char *first, const char *second, HTThdGlobals *record) {
    const size_t first_length = first != nullptr ? std::strlen(first) : 0;
    const size_t second_length = second != nullptr ? std::strlen(second) : 0;
    auto *joined = static_cast<char *>(HTMemPoolAlloc(first_length + second_length + 1, record));
    if (first_length > 0) std::memcpy(joined, first, first_length);
    if (second_length > 0) std::memcpy(joined + first_length, second, second_length);
    joined[first_length + second_length] = '\0';
    return joined;
}

// Joins texts up to the first null pointer, so callers must end the list with one, and a null in
// the middle cuts off the rest. For "ab", "c" and null the total is 3 and 4 bytes are requested.
static char *vcat(HTThdGlobals *record, va_list arguments) {
    va_list measure;
    // The arguments are walked twice, first to measure and then to copy, and a va_list cannot be
    // rewound; the measuring pass therefore uses a copy.
    va_copy(measure, arguments);
    size_t total = 0;
    while (const char *text = va_arg(measure, const char *)) total += std::strlen(text);
    va_end(measure);
    auto *joined = static_cast<char *>(HTMemPoolAlloc(total + 1, record));
    char *end = joined;
    while (const char *text = va_arg(arguments, const char *)) {
        const size_t length = std::strlen(text);
        std::memcpy(end, text, length);
        end += length;
    }
    *end = '\0';
    return joined;
}

char *HTMemPool_vcat(HTThdGlobals *record, ...) {
    va_list arguments;
    va_start(arguments, record);
    char *joined = vcat(record, arguments);
    va_end(arguments);
    return joined;
}

// The debug forms take a text and a number in addition, ignore both and pass the rest on.
void *HTMemPoolAlloc_debug(size_t size, const char *, int, HTThdGlobals *record) {
    return HTMemPoolAlloc(size, record);
}
void *HTMemPool_callocDebug(size_t count, size_t size, const char *, int, HTThdGlobals *record) {
    return HTMemPool_calloc(count, size, record);
}
char *HTMemPoolStrdup_debug(const char *text, const char *, int, HTThdGlobals *record) {
    return HTMemPoolStrdup(text, record);
}
char *HTMemPoolStrdup_lenDebug(const char *source, size_t length, const char *, int, HTThdGlobals *record) {
    return HTMemPoolStrdup_len(source, length, record);
}
char *HTMemPool_catDebug(const char *first, const char *second, const char *, int, HTThdGlobals *record) {
    return HTMemPool_cat(first, second, record);
}
char *HTMemPool_vcatDebug(const char *, int, HTThdGlobals *record, ...) {
    va_list arguments;
    va_start(arguments, record);
    char *joined = vcat(record, arguments);
    va_end(arguments);
    return joined;
}

// Must run before pools are used: the slot number it stores is how slot_of finds a thread's pool.
int HTMemPool_register(void) {
    HTMemPool_slotNumber = HTWorkThread_addModule("HTMemPool", HTMemPool_threadCreate, HTMemPool_threadDestroy,
                                                  nullptr, HTMemPool_threadUninit);
    return HTMemPool_slotNumber;
}

// Gives the thread its first block, sized by thread type. This block stays with the thread until
// HTMemPool_threadDestroy.
HTThdGlobals *HTMemPool_threadCreate(int slot, int type, HTThdGlobals *record) {
    if (record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return record;
    record->module_data[slot] = HTMemPool_new(type == HT_THREAD_WORKER ? HT_POOL_WORKER_BLOCK : HT_POOL_OTHER_BLOCK);
    return record;
}

void HTMemPool_threadDestroy(int slot, int, HTThdGlobals *record) {
    if (record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return;
    auto *block = static_cast<HTMemPool *>(record->module_data[slot]);
    while (block != nullptr) {
        // Read before free_block, which releases the header that holds the link.
        HTMemPool *next = block->next;
        free_block(block);
        block = next;
    }
    // With the slot null, a later allocation on this record stops in no_pool instead of using
    // freed blocks.
    record->module_data[slot] = nullptr;
}

// At the end of a request the first block is rewound and all later ones are freed, so a chain of
// three shrinks to one. Every pointer obtained from the pool during the request is invalid
// afterwards.
void HTMemPool_threadUninit(int slot, int, int context, HTThdGlobals *record) {
    if (context != HT_CONTEXT_REQUEST || record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return;
    auto *first = static_cast<HTMemPool *>(record->module_data[slot]);
    if (first == nullptr) return;
    first->next_free = first->start;
    first->left = first->size;
    HTMemPool *block = first->next;
    // Detaches the later blocks before they are freed, so the chain left in the slot holds only
    // the first.
    first->next = nullptr;
    while (block != nullptr) {
        HTMemPool *next = block->next;
        free_block(block);
        block = next;
    }
}

void HTMemPool_check(void) {}

}  // extern "C"
