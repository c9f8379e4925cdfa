// Lists, their item blocks, cursors and locks, and the per-thread arena.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "admin/components/socklib/quicklist.h"
#include "admin/components/socklib/tmalloc.h"
#include "runtime/threads/managed_thread.h"
#include "runtime/threads/pevent.h"

namespace {

// Packs a number into a pointer, which the tests only compare or turn back into a number and do
// not dereference. Value 0 becomes the null pointer, the same result the lookups give when they
// find nothing.
void* Object(std::uintptr_t value) { return reinterpret_cast<void*>(value); }

// Follows the next links from the head by hand, with no cursor held over the walk, so call it only
// while no other thread is changing the list.
std::vector<std::uintptr_t> Contents(QUICKLIST* list) {
    std::vector<std::uintptr_t> values;
    for (QUICKLISTITEM* item = QuickList_PeekHeadItem(list); item != nullptr; item = item->next)
        values.push_back(reinterpret_cast<std::uintptr_t>(item->object));
    return values;
}

struct ListDeleter {
    void operator()(QUICKLIST* list) const { QuickList_Destroy(list); }
};
using ListPtr = std::unique_ptr<QUICKLIST, ListDeleter>;

}  // namespace

TEST(QuickList, ItemsComeInBlocksOfFiftyAndAreRecycled) {
    // Both factories share one signature, which lets the braced list deduce a single pointer type,
    // and both kinds of list must pass the same block checks.
    for (auto make : {&QuickList_Create, &StrongList_Create}) {
        ListPtr list(make());
        ASSERT_NE(list, nullptr);
        // Creating a list allocates no items; the first insert brings the first block.
        EXPECT_EQ(QuickList_BlockCount(list.get()), 0);
        QUICKLISTITEM* first = QuickList_InsertTail(list.get(), Object(1));
        QUICKLISTITEM* second = QuickList_InsertTail(list.get(), Object(2));
        EXPECT_EQ(QuickList_BlockCount(list.get()), 1);
        EXPECT_EQ(second, first - 1) << "the block's last item is handed out first";
        // Two items are in use, so these 48 inserts bring the total to exactly 50 and use up the
        // first block. The 51st then forces a second one.
        for (std::uintptr_t value = 3; value <= 50; ++value) (void)QuickList_InsertTail(list.get(), Object(value));
        EXPECT_EQ(QuickList_BlockCount(list.get()), 1);
        (void)QuickList_InsertTail(list.get(), Object(51));
        EXPECT_EQ(QuickList_BlockCount(list.get()), 2);
        // removed items are reused before any new block
        for (int round = 0; round < 200; ++round) {
            // Each round frees one item and takes one, so the count stays at 51. Without reuse,
            // the 200 inserts would use up the 49 spare items of the second block and then need
            // four more blocks.
            void* popped = QuickList_PopHeadObject(list.get());
            (void)QuickList_InsertTail(list.get(), popped);
        }
        EXPECT_EQ(QuickList_BlockCount(list.get()), 2);
        EXPECT_EQ(QuickList_Count(list.get()), 51);
    }
}

TEST(QuickList, InsertRemoveIndexAndPeek) {
    ListPtr list(QuickList_Create());
    QUICKLISTITEM* two = QuickList_InsertTail(list.get(), Object(2));
    (void)QuickList_InsertHead(list.get(), Object(1));
    (void)QuickList_InsertBefore(list.get(), Object(4), nullptr);  // NULL: at the tail
    (void)QuickList_InsertAfter(list.get(), Object(0), nullptr);   // NULL: at the head
    (void)QuickList_InsertAfter(list.get(), Object(3), two);
    (void)QuickList_InsertBefore(list.get(), Object(5), two);
    // The steps give 2; then 1,2; then 1,2,4; then 0,1,2,4; then 0,1,2,3,4; and at last 5 goes in
    // just before 2.
    EXPECT_EQ(Contents(list.get()), (std::vector<std::uintptr_t>{0, 1, 5, 2, 3, 4}));

    // Six objects are in the list, so 5 is the last valid index. Index 6, equal to the count, and
    // -1 both have to give null instead of wrapping or reading past an end.
    const struct {
        int index;
        void* object;
    } indexes[] = {{0, Object(0)}, {3, Object(2)}, {5, Object(4)}, {6, nullptr}, {-1, nullptr}};
    for (const auto& c : indexes) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(QuickList_IndexToObject(list.get(), c.index), c.object);
    }
    EXPECT_EQ(QuickList_ObjectToIndex(list.get(), Object(3)), 4);
    EXPECT_EQ(QuickList_ObjectToIndex(list.get(), Object(99)), -1);
    EXPECT_EQ(QuickList_ItemToIndex(list.get(), two), 3);
    EXPECT_EQ(QuickList_GetItem(list.get(), Object(2)), two);
    EXPECT_EQ(QuickList_IndexToItem(list.get(), 3), two);

    QuickList_RemoveObject(list.get(), Object(5));
    QuickList_RemoveObject(list.get(), Object(99));  // absent: nothing
    // Removal by item needs no search by object. The pointer in two is stale from here on, because
    // a removed item may be handed out again by a later insert.
    QuickList_RemoveItem(list.get(), two);
    EXPECT_EQ(Contents(list.get()), (std::vector<std::uintptr_t>{0, 1, 3, 4}));
    // Popping 4 and then 0 leaves 1 and 3, which the two peeks must report without removing them;
    // the next two pops then empty the list.
    EXPECT_EQ(QuickList_PopTailObject(list.get()), Object(4));
    EXPECT_EQ(QuickList_PopHeadObject(list.get()), Object(0));
    EXPECT_EQ(QuickList_PeekHeadObject(list.get()), Object(1));
    EXPECT_EQ(QuickList_PeekTailObject(list.get()), Object(3));
    EXPECT_EQ(QuickList_IsEmpty(list.get()), 0);
    (void)QuickList_PopHeadObject(list.get());
    (void)QuickList_PopHeadObject(list.get());
    EXPECT_EQ(QuickList_IsEmpty(list.get()), 1);
    EXPECT_EQ(QuickList_PopHeadObject(list.get()), nullptr);
    EXPECT_EQ(QuickList_PeekTailItem(list.get()), nullptr);
}

TEST(QuickList, CursorSurvivesRemovalOfItsCurrentItem) {
    ListPtr list(StrongList_Create());
    for (std::uintptr_t value = 1; value <= 5; ++value) (void)QuickList_InsertTail(list.get(), Object(value));
    QUICKLISTENUM* cursor = QuickList_StartEnumAtHead(list.get());
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(QuickList_EnumPrevious(cursor), 0) << "no previous at the head";
    std::vector<std::uintptr_t> seen;
    // The cursor already stands on the first item when it is created, so the body has to run
    // before the first advance; a plain while loop would miss object 1.
    do {
        const auto value = reinterpret_cast<std::uintptr_t>(QuickList_GetEnumObject(cursor));
        seen.push_back(value);
        // The value was read before this, since the item goes away here. For 2 and 4 the cursor
        // loses the item it stands on, yet the next advance must still reach 3 and 5.
        if (value % 2 == 0) QuickList_RemoveItem(list.get(), QuickList_GetEnumItem(cursor));  // lock is recursive
    } while (QuickList_EnumNext(cursor) != 0);
    QuickList_FinishEnum(cursor);
    EXPECT_EQ(seen, (std::vector<std::uintptr_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Contents(list.get()), (std::vector<std::uintptr_t>{1, 3, 5}));

    ListPtr pair(QuickList_Create());
    (void)QuickList_InsertTail(pair.get(), Object(1));
    (void)QuickList_InsertTail(pair.get(), Object(2));
    cursor = QuickList_StartEnumAtTail(pair.get());
    EXPECT_EQ(QuickList_GetEnumObject(cursor), Object(2));
    // A failed advance at the tail leaves the cursor on object 2. That is why the step back that
    // follows lands on object 1.
    EXPECT_EQ(QuickList_EnumNext(cursor), 0);
    EXPECT_EQ(QuickList_EnumPrevious(cursor), 1);
    EXPECT_EQ(QuickList_GetEnumObject(cursor), Object(1));
    QuickList_FinishEnum(cursor);

    ListPtr empty(QuickList_Create());
    // An empty list still goes through the full start and finish sequence; its cursor has no
    // object and cannot advance.
    cursor = QuickList_StartEnumAtHead(empty.get());
    EXPECT_EQ(QuickList_GetEnumObject(cursor), nullptr);
    EXPECT_EQ(QuickList_EnumNext(cursor), 0);
    QuickList_FinishEnum(cursor);
}

TEST(QuickList, AppendMovesItemsAndSpareItems) {
    ListPtr destination(QuickList_Create());
    ListPtr source(QuickList_Create());
    (void)QuickList_InsertTail(destination.get(), Object(1));
    // The source gets 59 items, which takes two blocks: 50 from the first and 9 from the second,
    // with 41 left spare.
    for (std::uintptr_t value = 2; value <= 60; ++value) (void)QuickList_InsertTail(source.get(), Object(value));
    QuickList_Append(destination.get(), source.get());
    EXPECT_EQ(QuickList_Count(destination.get()), 60);
    EXPECT_EQ(QuickList_IsEmpty(source.get()), 1);
    EXPECT_EQ(QuickList_PeekTailObject(destination.get()), Object(60));
    // The blocks change owner along with the items. If the source kept them, destroying it would
    // release memory that the destination's links still point to.
    EXPECT_EQ(QuickList_BlockCount(source.get()), 0);
    EXPECT_EQ(QuickList_BlockCount(destination.get()), 3) << "its own block and the source's two";
    // the source still works, on blocks of its own
    (void)QuickList_InsertTail(source.get(), Object(7));
    EXPECT_EQ(QuickList_Count(source.get()), 1);
}

TEST(QuickList, DestroyCallsTheCallbackForEveryObject) {
    // The callback is a lambda without captures, passed as a plain function pointer, so it can
    // reach only static data. Clearing it first keeps a repeated run in the same process from
    // seeing old values.
    static std::vector<std::uintptr_t> destroyed;
    destroyed.clear();
    // Held as a raw pointer because the test destroys the list itself; a ListPtr would destroy it
    // a second time.
    QUICKLIST* list = QuickList_Create();
    (void)QuickList_InsertTail(list, Object(1));
    (void)QuickList_InsertTail(list, nullptr);  // NULL objects are skipped
    (void)QuickList_InsertTail(list, Object(3));
    QuickList_OnDestroy(list, [](void* object) { destroyed.push_back(reinterpret_cast<std::uintptr_t>(object)); });
    QuickList_Destroy(list);
    EXPECT_EQ(destroyed, (std::vector<std::uintptr_t>{1, 3}));
}

TEST(QuickList, CallbackRunsWhenTheManagedThreadEnds) {
    static std::vector<std::uintptr_t> seen;
    seen.clear();
    // Lives on this test's stack and is used by the other thread, so the join has to come before
    // the test returns.
    struct Work {
        QUICKLIST* list = nullptr;
        pevent_t done = pevent_create();
    } work;
    work.list = QuickList_Create();
    const int thread = pthread_create_managed(
        [](void* argument) {
            auto* w = static_cast<Work*>(argument);
            (void)QuickList_InsertTail(w->list, Object(9));
            // Registered from inside the managed thread, which ties the callback to that thread's
            // end.
            QuickList_OnDestroy(w->list, [](void* object) { seen.push_back(reinterpret_cast<std::uintptr_t>(object)); });
        },
        &work);
    ASSERT_GT(thread, 0);
    ASSERT_EQ(pthread_join_managed(thread), 0);
    // The list has not been destroyed yet, so the 9 was recorded by the thread's end and not by
    // QuickList_Destroy.
    EXPECT_EQ(seen, (std::vector<std::uintptr_t>{9}));
    QuickList_OnDestroy(work.list, nullptr);
    QuickList_Destroy(work.list);
    pevent_destroy(work.done);
}

TEST(QuickList, StrongListTakesInsertsFromManyThreads) {
    ListPtr list(StrongList_Create());
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 4; ++thread)
        threads.emplace_back([&list, thread] {
            for (std::uintptr_t value = 0; value < 500; ++value) {
                (void)QuickList_InsertTail(list.get(), Object(thread * 1000 + value + 1));
                // Each thread pops for the values 0, 3, up to 498, which is 167 times. Each pop
                // follows an insert by the same thread, so the list cannot be empty at that moment
                // and the final count is exact: 4 * 333 = 1332.
                if (value % 3 == 0) (void)QuickList_PopHeadObject(list.get());
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(QuickList_Count(list.get()), 4 * (500 - 167));
}

TEST(QuickList, ArenaListsLiveInTheThreadsArena) {
    // A failed ASSERT returns only from this lambda, ending the thread's work early; the join
    // still completes.
    std::thread([] {
        QUICKLIST* list = StrongList_CreateAuto();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->arena, 1);
        // 120 items go past two blocks of fifty, so the list has to grow more than once.
        for (std::uintptr_t value = 1; value <= 120; ++value) (void)QuickList_InsertTail(list, Object(value));
        EXPECT_EQ(QuickList_Count(list), 120);
        QUICKLISTENUM* cursor = QuickList_StartEnumAtTail(list);
        EXPECT_EQ(QuickList_GetEnumObject(cursor), Object(120));
        QuickList_FinishEnum(cursor);
        QuickList_Destroy(list);  // frees only the lock; the rest goes with the thread's arena
    }).join();
}

TEST(Tmalloc, BlocksComeFromTheThreadsArenaUntilDumped) {
    // A new thread starts with an arena nobody has allocated from, which makes the chunk addresses
    // below predictable.
    std::thread([] {
        GARBAGEHEAP* heap = tmalloc_init();
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(tmalloc_init(), heap) << "one arena per thread";
        auto* first = static_cast<char*>(tmalloc(4));
        auto* second = static_cast<char*>(tmalloc(4));
        ASSERT_NE(first, nullptr);
        // Both requests are for 4 bytes, yet the chunks lie one whole unit apart, so small sizes
        // are rounded up to GARBAGEHEAP_UNIT.
        EXPECT_EQ(second - first, static_cast<std::ptrdiff_t>(GARBAGEHEAP_UNIT));
        tmalloc_dump();
        // After the dump, first and second no longer belong to the caller; only the address is
        // compared, nothing is read through it.
        EXPECT_EQ(tmalloc(4), first) << "a dumped arena starts again at its first chunk";
        GARBAGEHEAP* other = nullptr;
        // The outer thread is still running and keeps its arena, so a differing address really
        // means a second arena.
        std::thread([&other] { other = tmalloc_init(); }).join();
        EXPECT_NE(other, heap);
    }).join();
}
