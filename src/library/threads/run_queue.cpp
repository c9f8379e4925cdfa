// Run queues: FIFOs of work items over preallocated nodes.

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/threads/thread_pool.h"

extern "C" {

// A fixed array of nodes is threaded onto a free list; queuing moves a node from there to the tail
// of the FIFO, and dequeuing takes the head and pushes it back. Nothing is allocated after
// creation, so the array size is the capacity. No function here locks, so callers must serialise
// their use of a queue.
HTrunQueue *HTrunQueue_create(int count) {
    if (count <= 0) count = HT_RUN_QUEUE_NODES_PER_THREAD;
    auto *queue = static_cast<HTrunQueue *>(HTAlloc_calloc(1, sizeof(HTrunQueue)));
    auto *nodes = static_cast<HTrunQueueNode *>(HTAlloc_calloc(count, sizeof(HTrunQueueNode)));
    if (queue == nullptr || nodes == nullptr)
        out_of_memory(HT_SOURCE_ID("HTRUNQ  "), "HTrunQueue_create", __LINE__, count * sizeof(HTrunQueueNode));
    for (int i = 0; i < count; ++i) {
        nodes[i].next = queue->free_nodes;
        queue->free_nodes = &nodes[i];
    }
    queue->block = nodes;
    return queue;
}

int HTrunQueue_enque(HTrunQueue *queue, HTWorkFunction function, const HTWorkDescription *description) {
    // With 50 nodes the 51st waiting item gets 0 here, and the queue stays unchanged.
    if (queue == nullptr || queue->free_nodes == nullptr) return 0;
    HTrunQueueNode *node = queue->free_nodes;
    queue->free_nodes = node->next;
    node->function = function;
    if (description != nullptr) node->description = *description;
    else std::memset(&node->description, 0, sizeof node->description);
    node->next = nullptr;
    if (queue->tail != nullptr) queue->tail->next = node;
    else queue->head = node;
    queue->tail = node;
    ++queue->count;
    return 1;
}

// The node goes back to the free nodes at once; its contents stay readable
// until the next enque, which the caller's mutex excludes.
HTrunQueueNode *HTrunQueue_deque(HTrunQueue *queue) {
    if (queue == nullptr || queue->head == nullptr) return nullptr;
    HTrunQueueNode *node = queue->head;
    queue->head = node->next;
    // Without this, the next enque would link its item behind a node already on the free list and
    // leave head null.
    if (queue->head == nullptr) queue->tail = nullptr;
    node->next = queue->free_nodes;
    queue->free_nodes = node;
    --queue->count;
    return node;
}

void HTrunQueue_destroy(HTrunQueue *queue) {
    if (queue == nullptr) return;
    // All nodes are one allocation, so items still waiting are dropped without being run.
    HTAlloc_free(queue->block);
    HTAlloc_free(queue);
}

}  // extern "C"
