// The arena: chunk sizes, word rounding, first fit, emptying and refusals.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "runtime/arena/garbage_heap.h"

namespace {

// The free field counts down as blocks are handed out, so the difference is the number of bytes
// taken, rounding included.
unsigned used(const GARBAGECHUNK *chunk) { return chunk->size - chunk->free; }

TEST(GarbageHeap, ChunkSizes) {
    const struct {
        // A request becomes the next multiple of 8 strictly above it, and small results are raised
        // to 500000. So 600000 gives 600008, as does 600001, while 128000 ends at the minimum.
        unsigned requested, data_size;
    } cases[] = {{1, 500000}, {128000, 500000}, {600000, 600008}, {600001, 600008}, {499999, 500000}};
    for (const auto &c : cases) {
        GARBAGEHEAP *heap = GarbageHeap_Create(c.requested);
        ASSERT_NE(heap->first, nullptr);
        EXPECT_EQ(heap->first->size, c.data_size) << c.requested;
        EXPECT_EQ(heap->first->next, nullptr);
        GarbageHeap_Destroy(heap);
    }
    GARBAGEHEAP *empty = GarbageHeap_Create(0);
    EXPECT_EQ(empty->first, nullptr);
    GarbageHeap_Destroy(empty);
    // Header and data share one allocation, with the data right behind the header, so a single
    // free releases both.
    GARBAGECHUNK *loose = GarbageHeap_NewChunk(10);
    EXPECT_EQ(loose->size, GARBAGEHEAP_MIN_CHUNK);
    EXPECT_EQ(loose->data, reinterpret_cast<char *>(loose + 1));
    free(loose);
}

TEST(GarbageHeap, BlocksAreWholeWordsStrictlyAboveTheLength) {
    GARBAGEHEAP *heap = GarbageHeap_Create(0);
    const struct {
        // Each block takes (length / 8 + 1) * 8 bytes: 7 gives 8, but 8 already gives 16. A length
        // of 0 still takes one word, so its block has an address of its own.
        unsigned length, taken;
    } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 16}, {13, 16}, {100, 104}};
    char *previous = nullptr;
    unsigned previous_taken = 0;
    for (const auto &c : cases) {
        char *block = static_cast<char *>(GarbageHeap_Alloc(heap, c.length));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % GARBAGEHEAP_UNIT, 0u);
        // The gap between neighbours shows what the earlier block took; the last block has no
        // successor and is covered by the sum below.
        if (previous != nullptr) {
            EXPECT_EQ(block - previous, static_cast<long>(previous_taken));
        }
        previous = block;
        previous_taken = c.taken;
    }
    EXPECT_EQ(used(heap->first), 8u + 8 + 8 + 16 + 16 + 104);
    GarbageHeap_Destroy(heap);
}

TEST(GarbageHeap, FullChunksGetANewOneInFrontAndEarlierRoomIsUsedFirst) {
    GARBAGEHEAP *heap = GarbageHeap_Create(500000);
    GARBAGECHUNK *first = heap->first;
    GarbageHeap_Alloc(heap, 499000);
    char *big = static_cast<char *>(GarbageHeap_Alloc(heap, 700000));
    ASSERT_NE(heap->first, first);
    EXPECT_EQ(heap->first->next, first);
    EXPECT_EQ(heap->first->size, 700016u);  // need plus one word
    EXPECT_EQ(big, heap->first->data);
    std::memset(big, 1, 700000);
    // The big block took 700008 of 700016 bytes, and these 4 bytes take the last word. The search
    // starts at the newest chunk, so the older one is not used although it has room.
    char *small = static_cast<char *>(GarbageHeap_Alloc(heap, 4));
    EXPECT_EQ(small, heap->first->data + 700008) << "the newest chunk still has room for one word";
    // Emptying keeps both chunks and only resets their room, so the next block starts at the front
    // of the newest chunk again.
    GarbageHeap_Dump(heap);
    EXPECT_EQ(heap->first->free, heap->first->size);
    EXPECT_EQ(first->free, first->size);
    EXPECT_EQ(GarbageHeap_Alloc(heap, 32), heap->first->data);
    GarbageHeap_Destroy(heap);
}

TEST(GarbageHeap, CallocZeroFillsAndRefusesOverflow) {
    GARBAGEHEAP *heap = GarbageHeap_Create(0);
    auto *dirty = static_cast<unsigned char *>(GarbageHeap_Alloc(heap, 64));
    std::memset(dirty, 0xFF, 64);
    GarbageHeap_Dump(heap);
    auto *clean = static_cast<unsigned char *>(GarbageHeap_Calloc(heap, 8, 8));
    // The same address proves that the zeros below were written by the call and are not those of
    // fresh memory.
    ASSERT_EQ(clean, dirty);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(clean[i], 0);
    // The product is 2^32, which wraps to 0 in 32 bits and would otherwise pass as a tiny request.
    EXPECT_EQ(GarbageHeap_Calloc(heap, 0x10000, 0x10000), nullptr);
    EXPECT_EQ(GarbageHeap_Alloc(heap, UINT_MAX), nullptr);
    // This length still rounds to 0xFFFFFFF8, but the extra word for the chunk size would wrap to
    // 0.
    EXPECT_EQ(GarbageHeap_Alloc(heap, UINT_MAX - 8), nullptr);
    EXPECT_EQ(GarbageHeap_Alloc(nullptr, 8), nullptr);
    GarbageHeap_Destroy(heap);
}

}  // namespace
