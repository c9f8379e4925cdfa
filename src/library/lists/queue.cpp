// First-in first-out queues on list elements: the head's spare word keeps the
// tail, so a push does not walk the list.

#include "library/lists/list.h"
#include "library/lists/list_internal.h"

using rez_library_lists::ReleaseChain;
using rez_library_lists::ReleaseElement;
using rez_library_lists::TakeElement;

extern "C" {

// A taken element has null next and spare words, which is exactly an empty queue.
HTQueue *HTQueue_new(HTThdGlobals *record) { return TakeElement(record); }

// The object is returned whether or not it was queued, so the result does not reveal a null queue.
void *HTQueue_push(HTQueue *queue, void *object, HTThdGlobals *record) {
    if (queue == nullptr) return object;
    HTList *element = TakeElement(record);
    element->object = object;
    auto *tail = static_cast<HTList *>(queue->spare);
    // In an empty queue the head itself acts as the tail, so the first element is linked behind
    // it.
    if (tail == nullptr) tail = queue;
    tail->next = element;
    queue->spare = element;
    return object;
}

// Null means an empty queue or a queued null object; HTQueue_isEmpty tells them apart.
void *HTQueue_pop(HTQueue *queue, HTThdGlobals *record) {
    if (queue == nullptr || queue->next == nullptr) return nullptr;
    HTList *element = queue->next;
    void *object = element->object;
    queue->next = element->next;
    // Without this the next push would link its element behind one already released.
    if (queue->next == nullptr) queue->spare = nullptr;
    ReleaseElement(element, record);
    return object;
}

void *HTQueue_peek(const HTQueue *queue) {
    return queue != nullptr && queue->next != nullptr ? queue->next->object : nullptr;
}

int HTQueue_isEmpty(const HTQueue *queue) { return queue == nullptr || queue->next == nullptr; }
int HTQueue_count(const HTQueue *queue) { return HTList_count(queue); }
// Releases the head as well, but not the queued objects.
void HTQueue_delete(HTQueue *queue, HTThdGlobals *record) { ReleaseChain(queue, record); }

}  // extern "C"
