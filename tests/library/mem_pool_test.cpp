// Per-thread pools and chunks.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "library/memory/mem_pool.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// Bytes taken from a block so far, rounding included.
size_t used(HTMemPool *block) { return block->size - block->left; }

TEST(MemPool, RoundsToTheNextWordStrictlyAbove) {
    ThreadRecord thread(HT_THREAD_WORKER);
    HTMemPool *first = HTMemPool_of(thread.get());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->size, static_cast<size_t>(HT_POOL_WORKER_BLOCK));
    const struct {
        size_t request, taken;
    } cases[] = {{5, 8}, {8, 16}, {0, 8}, {15, 16}, {16, 24}};
    // A request grows to the next multiple of 8 above it, even if it is one already: 5 takes 8,
    // but 8 takes 16 and 16 takes 24. A request for 0 still takes 8 bytes.
    for (const auto &c : cases) {
        // The difference is measured because the cases share one block and each starts where the
        // previous one ended.
        const size_t before = used(first);
        void *memory = HTMemPoolAlloc(c.request, thread.get());
        EXPECT_EQ(used(first) - before, c.taken) << c.request;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % alignof(void *), 0u);
    }
}

TEST(MemPool, LargeRequestGetsItsOwnBlockAndEarlierRoomIsUsedFirst) {
    ThreadRecord thread(HT_THREAD_WORKER);
    HTMemPool *first = HTMemPool_of(thread.get());
    HTMemPoolAlloc(100, thread.get());
    // The request is too big for the first block, so a block is made just for it. 20000 is a
    // multiple of 8, and the rounding gives 20008.
    char *large = static_cast<char *>(HTMemPoolAlloc(20000, thread.get()));
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->size, 20008u);
    EXPECT_EQ(first->next->start, large);
    // The first block still has room after its 100 bytes, and the pool uses that before going on
    // to newer blocks.
    char *small = static_cast<char *>(HTMemPoolAlloc(40, thread.get()));
    EXPECT_TRUE(small >= first->start && small < first->start + first->size);
    std::memset(large, 'x', 20000);  // the whole block is usable
}

TEST(MemPool, RequestEndEmptiesTheFirstBlockAndDropsTheOthers) {
    ThreadRecord thread(HT_THREAD_LOG);
    HTMemPool *first = HTMemPool_of(thread.get());
    EXPECT_EQ(first->size, static_cast<size_t>(HT_POOL_OTHER_BLOCK));
    HTMemPoolAlloc(1500, thread.get());
    HTMemPoolAlloc(1500, thread.get());  // does not fit the first block any more
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(first->next->size, static_cast<size_t>(HT_POOL_BLOCK));

    // Pool memory lasts for a request, so ending a different context must leave both blocks in
    // place.
    HTWorkThread_threadEndWork(HT_THREAD_LOG, HT_CONTEXT_SESSION, thread.get());
    EXPECT_NE(first->next, nullptr) << "a SESSION end leaves the pool alone";
    EXPECT_NE(first->left, first->size);

    // Ending the request invalidates what the pool handed out. The first block is kept and
    // rewound, so the pointer first stays valid, while the second block is dropped.
    thread.NextRequest();
    EXPECT_EQ(HTMemPool_of(thread.get()), first);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(first->left, first->size);
    EXPECT_EQ(first->next_free, first->start);
}

TEST(MemPool, CopiesAndJoins) {
    ThreadRecord thread;
    EXPECT_STREQ(HTMemPoolStrdup("text", thread.get()), "text");
    EXPECT_EQ(HTMemPoolStrdup(nullptr, thread.get()), nullptr);
    // A null first string counts as empty, so the result is the second string alone.
    EXPECT_STREQ(HTMemPool_cat(nullptr, "b", thread.get()), "b");
    EXPECT_STREQ(HTMemPool_cat("a", "b", thread.get()), "ab");
    // The argument list ends at the null pointer, not at an empty string, so "" adds nothing and
    // the joining goes on.
    EXPECT_STREQ(HTMemPool_vcat(thread.get(), "x", "", "yz", "!", nullptr), "xyz!");
    EXPECT_STREQ(HTMemPool_vcatDebug(__FILE__, __LINE__, thread.get(), "d", "e", nullptr), "de");
    auto *zeros = static_cast<unsigned char *>(HTMemPool_calloc(10, 10, thread.get()));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(zeros[i], 0);
    // Memory handed out again after a reset is not cleared again, but calloc is.
    std::memset(zeros, 0xAB, 100);
    thread.NextRequest();
    zeros = static_cast<unsigned char *>(HTMemPool_calloc(10, 10, thread.get()));
    for (int i = 0; i < 100; ++i) ASSERT_EQ(zeros[i], 0);
}

TEST(Chunk, GrowsInStepsAndKeepsRoomForATerminator) {
    HTChunk *chunk = HTChunkCreate(64);
    HTChunkPutc(chunk, 'a', nullptr);
    EXPECT_EQ(chunk->allocated, 64u);
    // One byte plus 62 makes 63, and the reserved terminator fills the step of 64 exactly. One
    // character more needs 65 bytes, and the data grows to 128.
    const std::string fits(62, 'b');
    HTChunkPuts(chunk, fits.c_str(), nullptr);
    EXPECT_EQ(chunk->allocated, 64u);
    EXPECT_EQ(chunk->size, 63u);
    HTChunkFree(chunk);

    chunk = HTChunkCreate(64);
    HTChunkPutc(chunk, 'a', nullptr);
    const std::string grows(63, 'c');
    HTChunkPuts(chunk, grows.c_str(), nullptr);
    EXPECT_EQ(chunk->allocated, 128u);
    // The length is passed explicitly, so the zero byte counts as data: 64 + 2 = 66.
    HTChunk_putb(chunk, "\0z", 2, nullptr);
    EXPECT_EQ(chunk->size, 66u);
    // The 300 is a total, not an addition to the 66 bytes present, and is rounded up to 5 steps of
    // 64 = 320.
    HTChunkEnsure(chunk, 300, nullptr);
    EXPECT_EQ(chunk->allocated, 320u);
    char *text = HTChunk_toCString(chunk, nullptr);
    // The length is given because the text ends at the zero byte stored at index 64.
    EXPECT_EQ(std::string(text, 64), "a" + grows);
    free(text);  // the caller owns a heap chunk's data
}

TEST(Chunk, ClearFreesOnlyLargeData) {
    HTChunk *chunk = HTChunkCreate(10);
    HTChunkEnsure(chunk, 40, nullptr);
    HTChunkPuts(chunk, "abc", nullptr);
    // Clearing frees the 40 bytes of data but keeps the 30 further down for the next writes. In
    // both cases the chunk itself stays usable.
    HTChunkClear(chunk);
    EXPECT_EQ(chunk->size, 0u);
    EXPECT_EQ(chunk->allocated, 0u);
    EXPECT_EQ(chunk->data, nullptr);
    HTChunkEnsure(chunk, 30, nullptr);
    HTChunkClear(chunk);
    EXPECT_EQ(chunk->allocated, 30u);
    EXPECT_NE(chunk->data, nullptr);
    HTChunkFree(chunk);
}

TEST(Chunk, PooledChunkLivesInThePoolUntilItIsEmptied) {
    ThreadRecord thread;
    HTChunk *chunk = HTChunk_newPooled(16, thread.get());
    // With a step of 16, 100 characters force several growths, each of which must carry the
    // earlier text along.
    for (int i = 0; i < 100; ++i) HTChunkPutc(chunk, static_cast<char>('a' + i % 26), thread.get());
    char *text = HTChunk_toCString(chunk, thread.get());
    EXPECT_EQ(std::strlen(text), 100u);
    // The terminator is counted in the size, so text added later starts behind it, at index 101,
    // and the first string stays intact.
    EXPECT_EQ(chunk->size, 101u);  // the record stays usable
    HTChunkPuts(chunk, "more", thread.get());
    HTChunkFree(chunk);  // nothing for a pooled chunk
    EXPECT_EQ(HTChunk_getData(chunk)[101], 'm');
}

TEST(Chunk, ZeroGrowthStepStillGrows) {
    // A step of 0 must be replaced by something positive, since adding zero would never make room
    // for the text.
    HTChunk *chunk = HTChunkCreate(0);
    HTChunkPuts(chunk, "abc", nullptr);
    HTChunkTerminate(chunk, nullptr);
    EXPECT_STREQ(chunk->data, "abc");
    HTChunkFree(chunk);
}

}  // namespace
