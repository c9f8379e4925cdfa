/*
 * Passes heap requests on to the C library and adds one to a shared atomic counter for each.
 * Blocks are ordinary malloc blocks, and a failed request returns null to the caller.
 */
#include "library/core/ht_alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<unsigned long> allocator_calls{0};
void count_call() { allocator_calls.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

extern "C" {

void *HTAlloc_malloc(size_t size) {
    count_call();
    return std::malloc(size);
}

void *HTAlloc_calloc(size_t count, size_t size) {
    count_call();
    return std::calloc(count, size);
}

void *HTAlloc_realloc(void *block, size_t size) {
    count_call();
    return std::realloc(block, size);
}

void HTAlloc_free(void *block) {
    // Freeing null is not counted.
    if (block == nullptr) return;
    count_call();
    std::free(block);
}

char *HTAlloc_strdup(const char *text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    // Goes through HTAlloc_malloc, so a copy counts as one call; the extra byte holds the closing
    // zero.
    auto *copy = static_cast<char *>(HTAlloc_malloc(length + 1));
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

unsigned long HTAlloc_callCount(void) { return allocator_calls.load(std::memory_order_relaxed); }

}  // extern "C"
