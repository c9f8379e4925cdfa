/*
 * Exercises the core allocation layer: growing an array in steps, the memory manager's start and
 * stop calls, the error type and the global operator new. The growth function receives the pointer
 * and the capacity by address; it changes both on success, and on failure throws deruError and
 * leaves both as they were. The tables drive it through both outcomes, with a small owning struct
 * holding the block between calls.
 */
#include "runtime/core/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/core/deru_error.h"

// The out-of-memory cases ask the heap for impossible sizes; under the address
// sanitizer the allocator must then return null as libc's does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Owns a malloc block. The function under test may replace the pointer, and the destructor frees
// whichever one is current, so nothing leaks when an assertion or exception ends a case early.
struct Array {
    void* data = nullptr;
    unsigned int capacity = 0;
    ~Array() { std::free(data); }
    unsigned int* units() const { return static_cast<unsigned int*>(data); }
};

TEST(MemReallocArray, GrowsInWholeStepsAndZeroesNewSlots) {
    // When needed exceeds the capacity, the new capacity is needed rounded up to a multiple of
    // step: 33 with step 32 gives 64, and 5 with step 7 gives 7. A need of 32 with 32 present
    // changes nothing.
    const struct { unsigned int capacity; unsigned int needed; unsigned int step; unsigned int want; } cases[] = {
        {0, 1, 32, 32}, {32, 32, 32, 32}, {32, 33, 32, 64}, {0, 64, 32, 64}, {10, 11, 1, 11}, {0, 5, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.capacity << " -> " << c.needed << " step " << c.step);
        Array array;
        if (c.capacity != 0) {
            array.data = std::malloc(c.capacity * sizeof(unsigned int));
            // Values start at 1 so that kept slots cannot be mistaken for zeroed new ones.
            for (unsigned int i = 0; i < c.capacity; ++i) array.units()[i] = i + 1;
            array.capacity = c.capacity;
        }
        const void* before = array.data;
        MemReallocArrayFunction(&array.data, sizeof(unsigned int), &array.capacity, c.needed, c.step);
        EXPECT_EQ(array.capacity, c.want);
        if (c.want == c.capacity) {
            EXPECT_EQ(array.data, before);
            continue;
        }
        for (unsigned int i = 0; i < c.capacity; ++i) EXPECT_EQ(array.units()[i], i + 1);
        for (unsigned int i = c.capacity; i < c.want; ++i) EXPECT_EQ(array.units()[i], 0u);
    }
}

TEST(MemReallocArray, RefusesCountsThatWrapOrCannotBeAllocated) {
    // Rounding 0xFFFFFFF0 up to a multiple of 32 gives 2^32, which does not fit the 32-bit count;
    // 0xFFFFFFFF with step 0x10000000 reaches the same value. The last case has a valid count but
    // asks for 2^50 bytes, so only the allocation itself fails.
    const struct { const char* name; unsigned int element_size; unsigned int needed; unsigned int step; int code; } cases[] = {
        {"rounded count wraps", 4, 0xFFFFFFF0u, 32, 22},
        {"rounded count past 32 bits", 1, 0xFFFFFFFFu, 0x10000000u, 22},
        {"step of zero", 4, 10, 0, 22},
        {"heap cannot give the block", 1u << 20, 1u << 30, 1, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Array array;
        // The contents are not looked at here, so the case with elements of 1 MiB gets a block of
        // just 4 bytes.
        array.data = std::calloc(4, c.element_size > 64 ? 1 : c.element_size);
        array.capacity = 4;
        const void* before = array.data;
        try {
            MemReallocArrayFunction(&array.data, c.element_size, &array.capacity, c.needed, c.step);
            ADD_FAILURE() << "no error";
        } catch (const deruError& error) {
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.text.getLength(), 0u);
        }
        // After a failure the caller still owns the old block, with a capacity that matches it.
        EXPECT_EQ(array.data, before);
        EXPECT_EQ(array.capacity, 4u);
    }
}

TEST(MemMgr, StaysInactiveThroughStartUpAndShutdown) {
    EXPECT_FALSE(MemMgr_IsDERUMemoryManagerInUse());
    // Starting twice and shutting down twice must both be harmless, and neither turns the manager
    // on.
    EXPECT_TRUE(MemMgr_Init());
    EXPECT_TRUE(MemMgr_Init());
    EXPECT_FALSE(MemMgr_IsDERUMemoryManagerInUse());
    MemMgr_PrintMemUsage();
    MemMgr_VerifyIntegrity();
    MemMgr_CheckForLeaks();
    MemMgr_ShutDown();
    MemMgr_ShutDown();
    EXPECT_FALSE(MemMgr_IsDERUMemoryManagerInUse());
    Debug_Print("%s %d", "ignored", 1);
}

TEST(DeruError, CarriesCodeAndAnEmptyTextWithoutLocale) {
    try {
        deruError_Raise(16);
    } catch (const deruError& error) {
        EXPECT_EQ(error.code, 16);
        EXPECT_EQ(error.text.getLength(), 0u);
        return;
    }
    ADD_FAILURE() << "nothing raised";
}

TEST(DeruError, CopiesItsMessage) {
    const sstring message("disk full");
    const deruError error(28, message);
    const deruError copy = error;
    EXPECT_EQ(copy.code, 28);
    EXPECT_TRUE(copy.text == "disk full");
}

TEST(GlobalAllocation, FailureRaisesTheStandardException) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer supplies its own operator new";
#else
    // 2^62 fits in size_t and so reaches the allocator as a real request, but no address space can
    // supply it.
    EXPECT_THROW((void)::operator new(std::size_t{1} << 62), std::bad_alloc);
    // Blocks come from the libc heap.
    auto* numbers = new int[16];
    numbers[15] = 1;
    delete[] numbers;
    // Both the vector object and its element buffer pass through the global operators.
    delete new std::vector<int>(100, 3);
#endif
}

}  // namespace
