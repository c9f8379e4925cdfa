// Where list elements come from and go back to: the master free list (one per
// process, under one mutex) and the per-thread free lists in the "HTList"
// module's slot. The master grows in zeroed blocks that are never freed; every
// allocation happens outside the mutex, so an out-of-memory jump never leaves
// it held.

#include <pthread.h>

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/lists/list.h"
#include "library/lists/list_internal.h"
#include "library/trace/trace.h"

extern "C" {
// Stays negative until HTList_register runs; until then HTList_threadFreelist gives null and
// elements come from and go to the master list.
int HTList_slot = -1;
// Counts usable elements only, not the extra one that links each block. It changes under the
// master mutex, in splice_block.
unsigned long recordsAllocated = 0;
}

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTLIST  ");

// Guarded by master_mutex, with free_count kept equal to the length of the chain at first. Its
// handed_out and taken_back count only the calls made without a thread list.
HTListFreelist master;
pthread_mutex_t master_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_once_t master_once = PTHREAD_ONCE_INIT;
// Element blocks, linked through their first element (kept for their owner:
// the blocks are never freed, and stay reachable).
HTList *blocks = nullptr;

// A zeroed block of count usable elements, chained through their next words;
// its extra first element links the block list. Called without the mutex.
HTList *allocate_block(long count, HTList **last) {
    // One element more than count, so a request for 1000 allocates 1001 and elements 1 to 1000 go
    // into circulation.
    auto *block = static_cast<HTList *>(HTAlloc_calloc(static_cast<size_t>(count) + 1, sizeof(HTList)));
    if (block == nullptr)
        out_of_memory(kSourceId, "HTList_expandFreeList", __LINE__, (static_cast<size_t>(count) + 1) * sizeof(HTList));
    HTList *elements = block + 1;
    // Stops one short of the end: the last element keeps the null next from the zeroed memory
    // until splice_block joins it to the master chain.
    for (long i = 0; i + 1 < count; ++i) elements[i].next = &elements[i + 1];
    for (long i = 0; i < count; ++i) elements[i].object = HT_LIST_RELEASED_MARKER;
    *last = &elements[count - 1];
    return block;
}

// Under the mutex: puts a fresh block in front of the master's free chain.
void splice_block(HTList *block, HTList *last, long count) {
    // The link element uses its object word, not next, to point to the previous block. It is not
    // part of the free chain, which starts at block + 1.
    block->object = blocks;
    blocks = block;
    last->next = master.first;
    master.first = block + 1;
    master.free_count += count;
    recordsAllocated += static_cast<unsigned long>(count);
}

// Takes the mutex and returns with it held and at least `wanted` free elements
// on the master.
void lock_master_with(long wanted) {
    // On return the caller owns the mutex and has to unlock it after unlinking its elements. The
    // count is tested again after each growth because other threads can take elements while the
    // mutex is open. With 2 free and 30 wanted, one block of 1000 brings the count to 1002; a
    // request for 1500 gets a block of 1500.
    pthread_mutex_lock(&master_mutex);
    while (master.free_count < wanted) {
        pthread_mutex_unlock(&master_mutex);
        const long count = wanted > HT_LIST_MASTER_GROWTH ? wanted : HT_LIST_MASTER_GROWTH;
        HTList *last = nullptr;
        HTList *block = allocate_block(count, &last);
        pthread_mutex_lock(&master_mutex);
        splice_block(block, last, count);
    }
}

// Runs once per process through pthread_once, so threads that arrive together wait for the first
// block instead of each adding one.
void initialise_master() {
    HTList *last = nullptr;
    HTList *block = allocate_block(HT_LIST_MASTER_INITIAL, &last);
    pthread_mutex_lock(&master_mutex);
    splice_block(block, last, HT_LIST_MASTER_INITIAL);
    pthread_mutex_unlock(&master_mutex);
    HT_TRACE_AT(HT_TRACE_list, HT_TRACE_LOW, "List........ module initialized.\n");
}

// The list must not be empty, and the mutex must be held when it is the master. All three words
// are cleared, so the element can serve at once as an empty list head or as the last element of a
// list.
HTList *pop(HTListFreelist *list) {
    HTList *element = list->first;
    list->first = element->next;
    --list->free_count;
    ++list->handed_out;
    element->object = nullptr;
    element->next = nullptr;
    element->spare = nullptr;
    return element;
}

// Moves count elements from the master to a thread's list.
void move_from_master(HTListFreelist *own, long count) {
    // Returns with the mutex held, so the count elements walked below cannot be taken by another
    // thread before they are cut off.
    lock_master_with(count);
    HTList *first = master.first;
    HTList *last = first;
    // Takes count - 1 steps, so for 30 elements last is the 30th and its next becomes the new
    // master head. A count below 1 would still cut off one element.
    for (long i = 1; i < count; ++i) last = last->next;
    master.first = last->next;
    master.free_count -= count;
    pthread_mutex_unlock(&master_mutex);
    // The mutex is already open here, because the thread's own list is touched by that thread
    // alone. handed_out is left as it is: moving elements between lists is not handing them to a
    // caller.
    last->next = own->first;
    own->first = first;
    own->free_count += count;
}

}  // namespace

namespace rez_library_lists {

void EnsureMaster() { pthread_once(&master_once, initialise_master); }

// With a thread list the mutex is needed only when that list has run dry. A refill brings 30
// elements, so 29 remain for later calls without locking.
HTList *TakeElement(HTThdGlobals *record) {
    EnsureMaster();
    HTListFreelist *own = HTList_threadFreelist(record);
    if (own != nullptr) {
        if (own->first == nullptr) move_from_master(own, HT_LIST_REFILL);
        return pop(own);
    }
    lock_master_with(1);
    HTList *element = pop(&master);
    pthread_mutex_unlock(&master_mutex);
    return element;
}

// Releases one element and ignores its next word, so the caller must unlink it first. The object
// it pointed to is not freed.
void ReleaseElement(HTList *element, HTThdGlobals *record) {
    if (element == nullptr) return;
    element->object = HT_LIST_RELEASED_MARKER;
    element->spare = nullptr;
    HTListFreelist *own = HTList_threadFreelist(record);
    // At 99 free elements this one is kept and makes 100; at 100 it goes to the master, where
    // other threads can use it.
    if (own != nullptr && own->free_count < HT_LIST_KEEP_ELEMENTS) {
        element->next = own->first;
        own->first = element;
        ++own->free_count;
        ++own->taken_back;
        return;
    }
    pthread_mutex_lock(&master_mutex);
    element->next = master.first;
    master.first = element;
    ++master.free_count;
    // The thread's own counter is used even though the element went to the master, so that
    // handed_out and taken_back of one thread describe the same traffic.
    if (own != nullptr)
        ++own->taken_back;
    else
        ++master.taken_back;
    pthread_mutex_unlock(&master_mutex);
}

// The first element is released too, so passing a list head gives back the head with its elements.
// The walk finds the tail and the length before any lock is taken, and the splice then costs the
// same for any length.
void ReleaseChain(HTList *first, HTThdGlobals *record) {
    if (first == nullptr) return;
    long length = 1;
    HTList *last = first;
    for (;;) {
        last->object = HT_LIST_RELEASED_MARKER;
        last->spare = nullptr;
        if (last->next == nullptr) break;
        last = last->next;
        ++length;
    }
    HTListFreelist *own = HTList_threadFreelist(record);
    // The limit is tested before the chain is added, and the chain is not split. With 79 free
    // elements a chain of 500 is kept whole and leaves 579; with 80 it goes to the master.
    if (own != nullptr && own->free_count < HT_LIST_KEEP_LISTS) {
        last->next = own->first;
        own->first = first;
        own->free_count += length;
        own->taken_back += length;
        return;
    }
    pthread_mutex_lock(&master_mutex);
    last->next = master.first;
    master.first = first;
    master.free_count += length;
    if (own != nullptr)
        own->taken_back += length;
    else
        master.taken_back += length;
    pthread_mutex_unlock(&master_mutex);
}

}  // namespace rez_library_lists

using rez_library_lists::EnsureMaster;

extern "C" {

void HTList_init(void) { EnsureMaster(); }

// Has to run before the per-thread callbacks can be useful, since the slot number it stores is the
// one HTList_threadFreelist looks in.
int HTList_register(void) {
    HTList_slot = HTWorkThread_addModule("HTList", HTList_threadSpecificCreate, HTList_threadSpecificDestroy,
                                         nullptr, HTList_threadSpecificUninit);
    HT_TRACE(HT_TRACE_list, "List........ functions registered (slot %d)\n", HTList_slot);
    return HTList_slot;
}

HTListFreelist *HTList_threadFreelist(HTThdGlobals *record) {
    if (record == nullptr || HTList_slot < 0 || HTList_slot >= HT_MODULE_SLOTS) return nullptr;
    return static_cast<HTListFreelist *>(record->module_data[HTList_slot]);
}

// Copies the whole structure, including first. That pointer may be out of date once the mutex is
// open, so only the counters are of use to the caller.
void HTList_masterStatistics(HTListFreelist *out) {
    if (out == nullptr) return;
    pthread_mutex_lock(&master_mutex);
    *out = master;
    pthread_mutex_unlock(&master_mutex);
}

// Returns the record unchanged when there is nothing to set up. A worker starts with 32 elements
// in its list; other thread types start empty and are refilled on their first take.
HTThdGlobals *HTList_threadSpecificCreate(int slot, int type, HTThdGlobals *record) {
    if (record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return record;
    EnsureMaster();
    auto *own = static_cast<HTListFreelist *>(HTAlloc_calloc(1, sizeof(HTListFreelist)));
    if (own == nullptr) out_of_memory(kSourceId, "HTList_threadSpecificCreate", __LINE__, sizeof(HTListFreelist));
    // Works on own directly, because the slot is not filled in until the list is complete.
    if (type == HT_THREAD_WORKER) move_from_master(own, HT_LIST_WORKER_PREFILL);
    record->module_data[slot] = own;
    return record;
}

// Gives the thread's free elements back to the master and frees only the list record. Elements
// still in use by lists are not touched.
void HTList_threadSpecificDestroy(int slot, int, HTThdGlobals *record) {
    if (record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return;
    auto *own = static_cast<HTListFreelist *>(record->module_data[slot]);
    if (own == nullptr) return;
    // Cleared first, so a later call with this record finds no list and falls back to the master.
    record->module_data[slot] = nullptr;
    if (own->first != nullptr) {
        HTList *last = own->first;
        while (last->next != nullptr) last = last->next;
        // The tail was found before locking, so the mutex covers only the splice and the count.
        pthread_mutex_lock(&master_mutex);
        last->next = master.first;
        master.first = own->first;
        master.free_count += own->free_count;
        pthread_mutex_unlock(&master_mutex);
    }
    HTAlloc_free(own);
}

// Acts at the end of a session only. It reports the counters, and leaves the free elements with
// the thread for its next session.
void HTList_threadSpecificUninit(int slot, int type, int context, HTThdGlobals *record) {
    if (context != HT_CONTEXT_SESSION || record == nullptr || slot < 0 || slot >= HT_MODULE_SLOTS) return;
    auto *own = static_cast<HTListFreelist *>(record->module_data[slot]);
    if (own == nullptr) return;
    if (type == HT_THREAD_WORKER) {
        HT_TRACE_AT(HT_TRACE_list, HT_TRACE_MEDIUM, "List........ %ld/%ld alloc/free on this thread.\n",
                    own->handed_out, own->taken_back);
    } else if (type == HT_THREAD_LOG && HTTrace_level(HT_TRACE_list, HT_TRACE_MEDIUM)) {
        // A copy is printed so that the mutex is not held during output.
        HTListFreelist copy;
        HTList_masterStatistics(&copy);
        tfprintf(stderr, "Master...... freelist: %lu/%lu alloc/frees, %lu allocated. %lu free elements.\n",
                 static_cast<unsigned long>(copy.handed_out), static_cast<unsigned long>(copy.taken_back),
                 recordsAllocated, static_cast<unsigned long>(copy.free_count));
    }
    constexpr long kCounterLimit = 1000000;
    // Both counters restart together, so their difference starts again from zero. A value of
    // 1000000 is still kept; 1000001 resets them.
    if (own->handed_out > kCounterLimit || own->taken_back > kCounterLimit) {
        own->handed_out = 0;
        own->taken_back = 0;
    }
}

}  // extern "C"
