// Lists, association lists and queues, and where their elements go.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/core/ht_alloc.h"
#include "library/lists/list.h"
#include "library_support.h"

namespace {

using weblib_test::ThreadRecord;

// Objects are compared by address in these tests, while their one-letter text lets joined() show a
// list's order as a string.
char a[] = "a", b[] = "b", c[] = "c", d[] = "d";

// Concatenates the objects from front to back. The walk stops at the first null object, so it
// suits lists of non-null C strings only.
std::string joined(HTList *list) {
    std::string out;
    // The iterator advances the pointer it is given, so it gets a copy and the caller's list stays
    // at its head.
    HTList *cursor = list;
    while (void *object = HTList_nextObjectF(&cursor)) out += static_cast<char *>(object);
    return out;
}

TEST(List, OrderOfAddAppendAndRemoval) {
    ThreadRecord thread;
    HTList *list = HTList_new(thread.get());
    // Each add goes to the front, so adding a, b, c gives "cba".
    for (char *object : {a, b, c}) HTList_addObject(list, object, thread.get());
    EXPECT_EQ(joined(list), "cba");
    // "Last" means the most recently added object, which is the front one, and "first" the oldest,
    // at the far end. Removing last and then first therefore takes c and then a, leaving b.
    EXPECT_EQ(HTList_lastObjectF(list), c);
    EXPECT_EQ(HTList_count(list), 3);
    // Positions count from the front starting at 0, so 2 is a here. A position past the end or
    // below 0 gives null.
    EXPECT_EQ(HTList_objectAt(list, 2), a);
    EXPECT_EQ(HTList_objectAt(list, 3), nullptr);
    EXPECT_EQ(HTList_objectAt(list, -1), nullptr);
    EXPECT_EQ(HTList_indexOf(list, b), 1);
    EXPECT_EQ(HTList_indexOf(list, d), -1);
    EXPECT_EQ(HTList_removeLastObject(list, thread.get()), c);
    EXPECT_EQ(HTList_removeFirstObject(list, thread.get()), a);
    EXPECT_EQ(joined(list), "b");
    HTList_appendObject(list, d, thread.get());
    EXPECT_EQ(HTList_addBefore(list, c, d, thread.get()), 1);
    // a was removed above, so there is nothing to insert before: the call returns 0 and the list
    // stays as it was.
    EXPECT_EQ(HTList_addBefore(list, c, a, thread.get()), 0);
    EXPECT_EQ(joined(list), "bcd");
    EXPECT_EQ(HTList_removeObject(list, c, thread.get()), 1);
    EXPECT_EQ(HTList_removeObject(list, c, thread.get()), 0);
    EXPECT_EQ(joined(list), "bd");
    HTList_delete(list, thread.get());
}

TEST(List, NullAndEmptyListsGiveEmptyResults) {
    EXPECT_EQ(HTList_count(nullptr), 0);
    EXPECT_TRUE(HTList_isEmptyF(nullptr));
    EXPECT_EQ(HTList_indexOf(nullptr, a), -1);
    EXPECT_EQ(HTList_objectAt(nullptr, 0), nullptr);
    EXPECT_EQ(HTList_removeObject(nullptr, a, nullptr), 0);
    EXPECT_EQ(HTList_removeLastObject(nullptr, nullptr), nullptr);
    HTList *list = HTList_new(nullptr);  // the master free list
    EXPECT_TRUE(HTList_isEmptyF(list));
    EXPECT_EQ(HTList_removeFirstObject(list, nullptr), nullptr);
    // Gluing onto a null list hands back the second list itself, so there is still just one list
    // to delete.
    EXPECT_EQ(HTList_glue(nullptr, list, nullptr), list);
    HTList_delete(list, nullptr);
}

TEST(List, GlueMatchingFindAndDuplicate) {
    ThreadRecord thread;
    HTList *first = HTList_new(thread.get());
    HTList *second = HTList_new(thread.get());
    HTList_appendObject(first, a, thread.get());
    HTList_appendObject(second, b, thread.get());
    HTList_appendObject(second, c, thread.get());
    // The elements of second move into first and keep their order. From here on the test uses and
    // deletes first alone.
    EXPECT_EQ(HTList_glue(first, second, thread.get()), first);
    EXPECT_EQ(joined(first), "abc");
    // A nonzero result marks an object for removal. a and c differ from b, so two objects go.
    auto not_b = [](void *, void *object) { return static_cast<char *>(object) != b ? 1 : 0; };
    EXPECT_EQ(HTList_removeMatching(first, not_b, nullptr, thread.get()), 2);
    EXPECT_EQ(joined(first), "b");

    HTList *words = HTList_new(thread.get());
    char content_type[] = "Content-Type", accept[] = "accept";
    HTList_appendObject(words, content_type, thread.get());
    HTList_appendObject(words, accept, thread.get());
    // The last argument selects the comparison: 0 accepts a prefix in any letter case, 1 wants the
    // whole string. "content" therefore finds "Content-Type" with 0 and nothing with 1.
    EXPECT_EQ(HTList_findstring(words, "content", 0), content_type);
    EXPECT_EQ(HTList_findstring(words, "content", 1), nullptr);
    EXPECT_EQ(HTList_findstring(words, "Acc", 0), accept);
    // The copy has strings of its own on the heap, which must be freed with their elements. The
    // strings in words are local arrays, so that list gets a plain delete.
    HTList *copy = HTList_DupString(words, thread.get());
    EXPECT_EQ(joined(copy), "Content-Typeaccept");
    EXPECT_NE(HTList_objectAt(copy, 0), content_type);
    auto all = [](void *, void *) { return 1; };
    EXPECT_EQ(HTList_removeAndFreeMatching(copy, all, nullptr, thread.get()), 2);
    HTList_delete(copy, thread.get());
    HTList_delete(words, thread.get());
    HTList_delete(first, thread.get());
}

TEST(List, DeleteAndFreeContentsFreesObjects) {
    ThreadRecord thread;
    HTList *list = HTList_new(thread.get());
    // The objects must come from the heap, because the delete below frees them along with the
    // elements.
    for (int i = 0; i < 5; ++i) HTList_addObject(list, strdup("object"), thread.get());
    HTList_deleteAndFreeContents(list, thread.get());  // LeakSanitizer sees the objects go
}

TEST(List, ReleasedElementsCarryTheMarker) {
    ThreadRecord thread;
    HTList *list = HTList_new(thread.get());
    HTList_addObject(list, a, thread.get());
    // The list pointer is a header without an object; the first real element is its next. A
    // removed element goes to a free list, which is why its object field can still be read
    // afterwards.
    HTList *element = list->next;
    HTList_removeObject(list, a, thread.get());
    EXPECT_EQ(element->object, HT_LIST_RELEASED_MARKER);
    HTList_delete(list, thread.get());
}

TEST(List, PerThreadFreeListLimitsOfOneHundredAndEighty) {
    ThreadRecord thread(HT_THREAD_WORKER);
    HTListFreelist *own = HTList_threadFreelist(thread.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->free_count, HT_LIST_WORKER_PREFILL);

    // Single elements: the thread keeps them until it holds 100.
    std::vector<HTList *> elements;
    // Takes at least 150 elements and leaves the thread's free list empty, so the discards below
    // start from zero and must pass the limit of 100.
    for (int i = 0; i < 150; ++i) elements.push_back(HTList_createElement(thread.get()));
    while (own->free_count > 0) elements.push_back(HTList_createElement(thread.get()));
    HTListFreelist master_before;
    HTList_masterStatistics(&master_before);
    // The first 100 discards stay with the thread and the rest go to the master list. With 150
    // elements in hand that would be 50 for the master.
    for (HTList *element : elements) HTList_discardElement(element, thread.get());
    EXPECT_EQ(own->free_count, HT_LIST_KEEP_ELEMENTS);
    HTListFreelist master_after;
    HTList_masterStatistics(&master_after);
    // The master list is shared by the whole process, so its change is compared, not its absolute
    // count.
    EXPECT_EQ(master_after.free_count - master_before.free_count,
              static_cast<long>(elements.size()) - HT_LIST_KEEP_ELEMENTS);

    // A whole list goes to the master when the thread already holds 80 or more.
    HTList *list = HTList_new(thread.get());
    // The header and five elements come off the thread's 100, leaving 94. That is still 80 or
    // more, so the delete sends all six to the master.
    for (int i = 0; i < 5; ++i) HTList_addObject(list, a, thread.get());
    const long own_before = own->free_count;
    HTList_masterStatistics(&master_before);
    HTList_delete(list, thread.get());
    HTList_masterStatistics(&master_after);
    EXPECT_EQ(own->free_count, own_before);
    EXPECT_EQ(master_after.free_count - master_before.free_count, 6);

    // Below 80 the list stays with the thread.
    while (own->free_count >= HT_LIST_KEEP_LISTS) HTList_createElement(thread.get());
    list = HTList_new(thread.get());
    HTList_addObject(list, a, thread.get());
    // The loop above stopped at 79 and the header and one element bring that to 77. Being below
    // 80, the thread takes both back on delete.
    const long kept = own->free_count;
    HTList_delete(list, thread.get());
    EXPECT_EQ(own->free_count, kept + 2);
}

TEST(List, SteadyChurnMakesNoAllocatorCalls) {
    ThreadRecord thread(HT_THREAD_WORKER);
    // The warm-up lists of 500 objects leave far more free elements behind than the 21 that one
    // round below needs. Without them the first rounds would have to call the allocator and the
    // count would change.
    for (int warm = 0; warm < 3; ++warm) {
        HTList *list = HTList_new(thread.get());
        for (int i = 0; i < 500; ++i) HTList_addObject(list, a, thread.get());
        HTList_delete(list, thread.get());
    }
    const unsigned long before = HTAlloc_callCount();
    for (int round = 0; round < 1000; ++round) {
        HTList *list = HTList_new(thread.get());
        for (int i = 0; i < 20; ++i) HTList_appendObject(list, a, thread.get());
        // Takes the single-element way back to the free list, while the delete that follows takes
        // the whole-list way, so both are covered.
        HTList_removeFirstObject(list, thread.get());
        HTList_delete(list, thread.get());
    }
    EXPECT_EQ(HTAlloc_callCount(), before);
}

TEST(AssocList, LookupByPrefixOrExactNameAndUpdate) {
    ThreadRecord thread;
    HTAssocList *list = HTAssocList_new(thread.get());
    HTAssocList_add(list, "content-type", "text/html", thread.get());
    HTAssocList_append(list, "Server", "x", thread.get());
    HTAssocList_add(list, "nothing", nullptr, thread.get());
    // The plain lookup accepts a prefix in any letter case, so "Content" finds "content-type"; the
    // exact one ignores case as well but needs the full name.
    EXPECT_STREQ(HTAssocList_lookup(list, "Content"), "text/html");
    EXPECT_EQ(HTAssocList_lookupExact(list, "Content"), nullptr);
    EXPECT_STREQ(HTAssocList_lookupExact(list, "SERVER"), "x");
    // A stored null value looks the same as a missing name to the caller. The count of 3 below
    // shows that the entry exists.
    EXPECT_EQ(HTAssocList_lookupExact(list, "nothing"), nullptr);

    // An update finds the name in any letter case and replaces its value, so the count stays 3. A
    // name that is absent, such as "Age", becomes a new entry at the front.
    HTAssocList_update(list, "server", "y", thread.get());
    EXPECT_STREQ(HTAssocList_lookupExact(list, "Server"), "y");
    EXPECT_EQ(HTList_count(list), 3);
    HTAssocList_update(list, "Age", "5", thread.get());
    EXPECT_EQ(HTList_count(list), 4);
    auto *front = static_cast<HTAssoc *>(HTList_objectAt(list, 0));
    EXPECT_STREQ(front->name, "Age");
    // Adding to a null list must be harmless.
    HTAssocList_add(nullptr, "x", "y", thread.get());
    HTAssocList_delete(list, thread.get());
}

TEST(Queue, FirstInFirstOutAndReusableWhenEmptied) {
    ThreadRecord thread;
    HTQueue *queue = HTQueue_new(thread.get());
    EXPECT_TRUE(HTQueue_isEmpty(queue));
    // A push returns the object it stored.
    EXPECT_EQ(HTQueue_push(queue, a, thread.get()), a);
    HTQueue_push(queue, b, thread.get());
    EXPECT_EQ(HTQueue_count(queue), 2);
    EXPECT_EQ(HTQueue_peek(queue), a);
    EXPECT_EQ(HTQueue_pop(queue, thread.get()), a);
    EXPECT_EQ(HTQueue_pop(queue, thread.get()), b);
    EXPECT_TRUE(HTQueue_isEmpty(queue));
    // Popping the last object leaves spare null. The later push of c shows that the queue works
    // again from this state.
    EXPECT_EQ(queue->spare, nullptr);
    EXPECT_EQ(HTQueue_pop(queue, thread.get()), nullptr);
    HTQueue_push(queue, c, thread.get());
    EXPECT_EQ(HTQueue_peek(queue), c);
    HTQueue_delete(queue, thread.get());
}

}  // namespace
