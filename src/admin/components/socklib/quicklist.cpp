/*
 * Keeps object pointers in a doubly linked list and recycles its items through a second chain of
 * spares: an insert takes an item from the spares, making a new block when none is left, and a
 * remove puts it back there. Inserts, removes and lookups lock the list and then work through
 * helpers that expect the lock to be held; the peek calls, the item allocation and
 * QuickList_Destroy take no lock. An enumeration holds the lock from its start until
 * QuickList_FinishEnum, so a cursor must be finished even when the list was empty. Memory goes
 * back to the heap only when a heap list is destroyed, block by block.
 */
#include "admin/components/socklib/quicklist.h"

#include <cstdlib>

#include "admin/components/socklib/tmalloc.h"
#include "runtime/threads/managed_thread.h"

namespace {

// Order among a thread's end procedures at which the lists' callbacks run.
constexpr int kOnDestroyOrder = 1000;

// Does nothing for a list made without a lock, so the same code serves both kinds.
void Lock(QUICKLIST* list) {
    if (list->lock != nullptr) (void)rmutex_request(list->lock);
}

void Unlock(QUICKLIST* list) {
    if (list->lock != nullptr) (void)rmutex_release(list->lock);
}

// Holds the list's lock, when it has one, for one call.
class ListGuard {
public:
    explicit ListGuard(QUICKLIST* list) : list_(list) { Lock(list_); }
    ~ListGuard() { Unlock(list_); }
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

private:
    QUICKLIST* list_;
};

// Memory from the arena must never reach std::free; the list's arena flag records which kind it
// got, and the freeing code checks it.
void* Allocate(bool arena, std::size_t size) {
    if (arena) return tmalloc(static_cast<unsigned>(size));
    return std::malloc(size);
}

QUICKLIST* MakeList(bool arena, bool locked) {
    auto* list = static_cast<QUICKLIST*>(Allocate(arena, sizeof(QUICKLIST)));
    if (list == nullptr) return nullptr;
    *list = QUICKLIST{};
    list->arena = arena ? 1 : 0;
    if (!locked) return list;
    // A locked list without its lock would be mistaken for a plain one, so a failure here fails
    // the whole creation. The record is freed only when it came from the heap.
    list->lock = rmutex_create();
    if (list->lock != nullptr) return list;
    if (!arena) std::free(list);
    return nullptr;
}

// Puts the item before before_item and repairs head and tail. With A and B in the list, linking X
// before B gives X the neighbours A and B, then points A forward and B back to X. Into an empty
// list, both head and tail become X.
void Link(QUICKLIST* list, QUICKLISTITEM* item, QUICKLISTITEM* before_item) {
    // before_item == NULL: at the tail
    item->next = before_item;
    item->previous = before_item != nullptr ? before_item->previous : list->tail;
    if (item->previous != nullptr)
        item->previous->next = item;
    else
        list->head = item;
    if (before_item != nullptr)
        before_item->previous = item;
    else
        list->tail = item;
}

// The item must be in this list: a missing neighbour is taken to mean that the item is the head or
// the tail, which is then moved. The item's own links are cleared last, as the neighbours are
// reached through them.
void Unlink(QUICKLIST* list, QUICKLISTITEM* item) {
    if (item->previous != nullptr)
        item->previous->next = item->next;
    else
        list->head = item->next;
    if (item->next != nullptr)
        item->next->previous = item->previous;
    else
        list->tail = item->previous;
    item->next = item->previous = nullptr;
}

// The caller holds the lock. Returns null, with the list unchanged, when no item can be allocated.
QUICKLISTITEM* InsertBeforeLocked(QUICKLIST* list, void* object, QUICKLISTITEM* before_item) {
    QUICKLISTITEM* item = QuickList_AllocateItem(list);
    if (item == nullptr) return nullptr;
    item->object = object;
    Link(list, item, before_item);
    return item;
}

// Compares pointers only and returns the first match from the head, so an object stored twice is
// found at its earlier place.
QUICKLISTITEM* FindItem(QUICKLIST* list, void* object) {
    for (QUICKLISTITEM* item = list->head; item != nullptr; item = item->next)
        if (item->object == object) return item;
    return nullptr;
}

void* PopLocked(QUICKLIST* list, QUICKLISTITEM* item) {
    // An empty list or an object that was not found arrives here as null and changes nothing.
    if (item == nullptr) return nullptr;
    // Read before the item is freed, because QuickList_FreeItem clears the object.
    void* object = item->object;
    Unlink(list, item);
    QuickList_FreeItem(list, item);
    return object;
}

// Calls the callback for each stored object that is not null. The items stay linked, and the next
// one is read after the callback returns, so a callback must not remove items from this list.
void CallOnDestroy(QUICKLIST* list) {
    if (list->onDestroy == nullptr) return;
    for (QUICKLISTITEM* item = list->head; item != nullptr; item = item->next)
        if (item->object != nullptr) list->onDestroy(item->object);
}

// Gives QuickList_OnDestroyProc the void pointer signature that the thread's end procedures are
// called with.
void OnThreadEnd(void* list) { QuickList_OnDestroyProc(static_cast<QUICKLIST*>(list)); }

QUICKLISTENUM* StartEnum(QUICKLIST* list, bool at_head) {
    auto* cursor = static_cast<QUICKLISTENUM*>(Allocate(list->arena != 0, sizeof(QUICKLISTENUM)));
    // The lock is taken only after the allocation, so a null cursor means that no lock is held and
    // there is nothing to finish.
    if (cursor == nullptr) return nullptr;
    Lock(list);
    cursor->list = list;
    cursor->current = at_head ? list->head : list->tail;
    // The neighbours are copied now so that the caller may remove the current item during the
    // walk: removal clears or reuses its links, but the cursor still knows where to go.
    cursor->previous = cursor->current != nullptr ? cursor->current->previous : nullptr;
    cursor->next = cursor->current != nullptr ? cursor->current->next : nullptr;
    return cursor;
}

// The current item may have been removed or moved since it became current: the
// neighbours kept in the cursor tell where the walk goes on.
int MoveTo(QUICKLISTENUM* cursor, QUICKLISTITEM* target) {
    // At either end the cursor stays on its last item and 0 is returned, so a walk can still turn
    // back. On an empty list there is no current item and each move returns 0.
    if (cursor->current == nullptr || target == nullptr) return 0;
    cursor->current = target;
    cursor->previous = target->previous;
    cursor->next = target->next;
    return 1;
}

}  // namespace

extern "C" {

QUICKLIST* QuickList_Create(void) { return MakeList(false, false); }
QUICKLIST* StrongList_Create(void) { return MakeList(false, true); }
QUICKLIST* QuickList_CreateAuto(void) { return MakeList(true, false); }
QUICKLIST* StrongList_CreateAuto(void) { return MakeList(true, true); }

void QuickList_Destroy(QUICKLIST* list) {
    if (list == nullptr) return;
    // The callbacks come first, while the items and their objects are still in place.
    CallOnDestroy(list);
    if (list->lock != nullptr) (void)rmutex_destroy(list->lock);
    if (list->arena != 0) return;  // record and items stay in the thread's arena
    // Every block is found through its first item, in use or spare.
    QUICKLISTITEM* blocks[2] = {list->head, list->spareHead};
    // Block starts are first gathered in a chain of their own and freed in a second pass. Freeing
    // them during the walk would release items of the same block that the walk has yet to visit.
    QUICKLISTITEM* firsts = nullptr;
    for (QUICKLISTITEM* chain : blocks) {
        for (QUICKLISTITEM* item = chain; item != nullptr;) {
            // Saved because gathering a block start overwrites its next link.
            QUICKLISTITEM* next = item->next;
            if (item->firstOfBlock != 0) {
                item->next = firsts;
                firsts = item;
            }
            item = next;
        }
    }
    while (firsts != nullptr) {
        QUICKLISTITEM* next = firsts->next;
        std::free(firsts);
        firsts = next;
    }
    std::free(list);
}

void QuickList_OnDestroy(QUICKLIST* list, QuickListDestroyFunc callback) {
    if (list == nullptr) return;
    // The end procedure is registered only when a callback takes the place of none. It reads the
    // callback from the list when it runs, so replacing one callback by another needs no second
    // registration, which would call it twice for each object.
    const bool had_none = list->onDestroy == nullptr;
    list->onDestroy = callback;
    if (callback != nullptr && had_none) {
        const int thread = managed_thread_self();
        if (thread > 0) pthread_ondestroy(thread, &OnThreadEnd, list, kOnDestroyOrder);
    }
}

void QuickList_OnDestroyProc(QUICKLIST* list) {
    if (list != nullptr) CallOnDestroy(list);
}

QUICKLISTITEM* QuickList_InsertHead(QUICKLIST* list, void* object) {
    ListGuard guard(list);
    // With an empty list the head is null, which means the tail to the helper; the result is the
    // same single item.
    return InsertBeforeLocked(list, object, list->head);
}

QUICKLISTITEM* QuickList_InsertTail(QUICKLIST* list, void* object) {
    ListGuard guard(list);
    return InsertBeforeLocked(list, object, nullptr);
}

QUICKLISTITEM* QuickList_InsertBefore(QUICKLIST* list, void* object, QUICKLISTITEM* item) {
    ListGuard guard(list);
    // A null item appends at the tail.
    return InsertBeforeLocked(list, object, item);
}

QUICKLISTITEM* QuickList_InsertAfter(QUICKLIST* list, void* object, QUICKLISTITEM* item) {
    ListGuard guard(list);
    // Inserting after an item is inserting before its successor; after the tail that is null and
    // so appends. A null item inserts at the head.
    return InsertBeforeLocked(list, object, item != nullptr ? item->next : list->head);
}

void QuickList_RemoveItem(QUICKLIST* list, QUICKLISTITEM* item) {
    if (item == nullptr) return;
    ListGuard guard(list);
    // Unlinking must come before freeing, which reuses the item's links for the spare chain.
    Unlink(list, item);
    QuickList_FreeItem(list, item);
}

void QuickList_RemoveObject(QUICKLIST* list, void* object) {
    ListGuard guard(list);
    (void)PopLocked(list, FindItem(list, object));
}

void* QuickList_PopHeadObject(QUICKLIST* list) {
    ListGuard guard(list);
    // Null is returned for an empty list and also for a stored null, so a caller that stores nulls
    // has to tell them apart by other means.
    return PopLocked(list, list->head);
}

void* QuickList_PopTailObject(QUICKLIST* list) {
    ListGuard guard(list);
    return PopLocked(list, list->tail);
}

QUICKLISTITEM* QuickList_GetItem(QUICKLIST* list, void* object) {
    ListGuard guard(list);
    return FindItem(list, object);
}

int QuickList_Count(QUICKLIST* list) {
    ListGuard guard(list);
    int count = 0;
    // Counted by walking the list each time, as no total is kept.
    for (QUICKLISTITEM* item = list->head; item != nullptr; item = item->next) ++count;
    return count;
}

int QuickList_ObjectToIndex(QUICKLIST* list, void* object) {
    ListGuard guard(list);
    int index = 0;
    for (QUICKLISTITEM* item = list->head; item != nullptr; item = item->next, ++index)
        if (item->object == object) return index;
    return -1;
}

int QuickList_ItemToIndex(QUICKLIST* list, QUICKLISTITEM* wanted) {
    ListGuard guard(list);
    int index = 0;
    for (QUICKLISTITEM* item = list->head; item != nullptr; item = item->next, ++index)
        if (item == wanted) return index;
    return -1;
}

QUICKLISTITEM* QuickList_IndexToItem(QUICKLIST* list, int index) {
    ListGuard guard(list);
    if (index < 0) return nullptr;
    QUICKLISTITEM* item = list->head;
    // Stops at the end of the list, so an index past the last item gives null. In a list of three,
    // index 2 takes two steps to the third item and index 3 runs off the end.
    for (; item != nullptr && index > 0; --index) item = item->next;
    return item;
}

void* QuickList_IndexToObject(QUICKLIST* list, int index) {
    QUICKLISTITEM* item = QuickList_IndexToItem(list, index);
    return item != nullptr ? item->object : nullptr;
}

void QuickList_Append(QUICKLIST* destination, QUICKLIST* source) {
    // Appending a list to itself is refused because the loop below would move the head to the tail
    // forever and never find the list empty.
    if (destination == nullptr || source == nullptr || destination == source) return;
    Lock(destination);
    Lock(source);
    // Moves the items themselves, in order, so item pointers held by callers stay valid and now
    // belong to the destination.
    while (source->head != nullptr) {
        QUICKLISTITEM* item = source->head;
        Unlink(source, item);
        Link(destination, item, nullptr);
    }
    // The spares must move as well: a block can have items in use and spare ones, and freeing it
    // from one list would leave the other with dangling items. They join at the tail, behind the
    // destination's own spares. The source ends up empty but usable.
    while (source->spareHead != nullptr) {
        QUICKLISTITEM* item = source->spareHead;
        source->spareHead = item->next;
        item->next = nullptr;
        item->previous = destination->spareTail;
        if (destination->spareTail != nullptr)
            destination->spareTail->next = item;
        else
            destination->spareHead = item;
        destination->spareTail = item;
    }
    source->spareTail = nullptr;
    Unlock(source);
    Unlock(destination);
}

void* QuickList_GetObject(QUICKLIST*, QUICKLISTITEM* item) { return item != nullptr ? item->object : nullptr; }
void* QuickList_PeekHeadObject(QUICKLIST* list) { return list->head != nullptr ? list->head->object : nullptr; }
void* QuickList_PeekTailObject(QUICKLIST* list) { return list->tail != nullptr ? list->tail->object : nullptr; }
QUICKLISTITEM* QuickList_PeekHeadItem(QUICKLIST* list) { return list->head; }
QUICKLISTITEM* QuickList_PeekTailItem(QUICKLIST* list) { return list->tail; }
int QuickList_IsEmpty(QUICKLIST* list) { return list->head == nullptr ? 1 : 0; }

QUICKLISTENUM* QuickList_StartEnumAtHead(QUICKLIST* list) { return StartEnum(list, true); }
QUICKLISTENUM* QuickList_StartEnumAtTail(QUICKLIST* list) { return StartEnum(list, false); }
QUICKLISTITEM* QuickList_GetEnumItem(QUICKLISTENUM* cursor) { return cursor->current; }
void* QuickList_GetEnumObject(QUICKLISTENUM* cursor) {
    return cursor->current != nullptr ? cursor->current->object : nullptr;
}
// Both moves rely on the lock that the enumeration holds, so no other thread changes the
// neighbours meanwhile.
int QuickList_EnumNext(QUICKLISTENUM* cursor) { return MoveTo(cursor, cursor->next); }
int QuickList_EnumPrevious(QUICKLISTENUM* cursor) { return MoveTo(cursor, cursor->previous); }

void QuickList_FinishEnum(QUICKLISTENUM* cursor) {
    if (cursor == nullptr) return;
    // Taken out first, as the cursor may be freed below. Unlocking ends the hold that StartEnum
    // began, so this belongs on the thread that started the enumeration.
    QUICKLIST* list = cursor->list;
    Unlock(list);
    if (list->arena == 0) std::free(cursor);
}

void StrongList_Enter(QUICKLIST* list) { Lock(list); }
void StrongList_Leave(QUICKLIST* list) { Unlock(list); }

// Takes no lock, so the caller must hold it. Returns an item with null links that is in neither
// chain.
QUICKLISTITEM* QuickList_AllocateItem(QUICKLIST* list) {
    if (list->spareHead == nullptr) {
        const bool arena = list->arena != 0;
        auto* block = static_cast<QUICKLISTITEM*>(Allocate(arena, sizeof(QUICKLISTITEM) * QUICKLIST_BLOCK_ITEMS));
        if (block == nullptr) return nullptr;
        // One after another at the head of the spare chain: the last is handed out first.
        for (int index = 0; index < QUICKLIST_BLOCK_ITEMS; ++index) {
            block[index] = QUICKLISTITEM{};
            // Only the first item of a heap block has the address that std::free needs. The mark
            // survives recycling, since neither freeing nor reuse of an item touches it.
            block[index].firstOfBlock = (!arena && index == 0) ? 1 : 0;
            QuickList_FreeItem(list, &block[index]);
        }
    }
    QUICKLISTITEM* item = list->spareHead;
    list->spareHead = item->next;
    if (list->spareHead == nullptr)
        list->spareTail = nullptr;
    else
        list->spareHead->previous = nullptr;
    item->next = item->previous = nullptr;
    return item;
}

// Puts the item at the head of the spares, so the one freed last is used first. It must already be
// unlinked from the list, and the caller holds the lock.
void QuickList_FreeItem(QUICKLIST* list, QUICKLISTITEM* item) {
    item->object = nullptr;
    item->previous = nullptr;
    item->next = list->spareHead;
    if (list->spareHead != nullptr)
        list->spareHead->previous = item;
    else
        list->spareTail = item;
    list->spareHead = item;
}

int QuickList_BlockCount(QUICKLIST* list) {
    ListGuard guard(list);
    int items = 0;
    for (QUICKLISTITEM* item = list->head; item != nullptr; item = item->next) ++items;
    for (QUICKLISTITEM* item = list->spareHead; item != nullptr; item = item->next) ++items;
    // Blocks are made whole and their items are always in one of the two chains. After 51 inserts
    // into a new list there are 51 items in use and 49 spare, so 100 / 50 gives 2.
    return items / QUICKLIST_BLOCK_ITEMS;
}

}  // extern "C"
