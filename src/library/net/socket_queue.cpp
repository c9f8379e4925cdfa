// The free queue of HTSocket records: blocks of zeroed records, never freed,
// handed out and taken back under one mutex.

#include <pthread.h>

#include <cstring>

#include "library/core/errors.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/lists/list.h"
#include "library/net/socket.h"
#include "library/trace/trace.h"

extern "C" {
// Recycles HTSocket records so that opening a socket seldom needs an allocation. HTSocketQueue_get
// pops a record, or on an empty queue allocates a block, keeps its first record for the caller and
// queues the others; HTSocketQueue_return pushes a record back. The on_queue flag tells a waiting
// record from one in use. Init, get and return each create the queue if it is still null, so
// calling HTSocketQueue_init first only fills it ahead of time.
HTQueue *HTSocketQueue = nullptr;
pthread_mutex_t HTSocketQueue_mtx = PTHREAD_MUTEX_INITIALIZER;
}

namespace {

const char kSourceId[] = HT_SOURCE_ID("HTSOCKQ ");

// Called with the mutex held.
void queue_block(HTSocket *block, int count) {
    for (int i = 0; i < count; ++i) {
        block[i].socket = -1;
        block[i].on_queue = 1;
        HTQueue_push(HTSocketQueue, &block[i], nullptr);
    }
}

HTSocket *new_block(int count, const char *function) {
    auto *block = static_cast<HTSocket *>(HTAlloc_calloc(count, sizeof(HTSocket)));
    if (block == nullptr) out_of_memory(kSourceId, function, __LINE__, count * sizeof(HTSocket));
    return block;
}

// Returning a record leaves its options, ssl, error and byte counts as they were, so the previous
// user's values are wiped here. The pointers are dropped, not freed.
void reset(HTSocket *socket) {
    socket->socket = -1;
    socket->error = 0;
    socket->on_queue = 0;
    socket->queue_owned = 1;
    socket->options = nullptr;
    socket->ssl = nullptr;
    socket->spare = nullptr;
    socket->bytes_read = 0;
    socket->bytes_written = 0;
}

}  // namespace

extern "C" {

void HTSocketQueue_init(int count) {
    // Allocated before locking, so other threads don't wait on it. A count of zero or less just
    // creates the queue.
    HTSocket *block = count > 0 ? new_block(count, "HTSocketQueue_init") : nullptr;
    pthread_mutex_lock(&HTSocketQueue_mtx);
    if (HTSocketQueue == nullptr) HTSocketQueue = HTQueue_new(nullptr);
    if (block != nullptr) queue_block(block, count);
    pthread_mutex_unlock(&HTSocketQueue_mtx);
}

HTSocket *HTSocketQueue_get(void) {
    pthread_mutex_lock(&HTSocketQueue_mtx);
    if (HTSocketQueue == nullptr) HTSocketQueue = HTQueue_new(nullptr);
    auto *socket = static_cast<HTSocket *>(HTQueue_pop(HTSocketQueue, nullptr));
    if (socket != nullptr) {
        // Once popped, the record belongs to this caller alone, so tracing and resetting need no
        // lock.
        pthread_mutex_unlock(&HTSocketQueue_mtx);
        HT_TRACE(HT_TRACE_socket, "Socket...... Getting a socket struct from the queue.\n");
        reset(socket);
        return socket;
    }
    pthread_mutex_unlock(&HTSocketQueue_mtx);
    HT_TRACE(HT_TRACE_socket, "Socket...... The socket queue is empty, creating another 100 new socket structs.\n");
    HTSocket *block = new_block(HT_SOCKET_BLOCK, "HTSocketQueue_get");
    pthread_mutex_lock(&HTSocketQueue_mtx);
    // Record 0 goes straight to the caller and must stay off the queue, or a later get would hand
    // it out again.
    queue_block(block + 1, HT_SOCKET_BLOCK - 1);
    pthread_mutex_unlock(&HTSocketQueue_mtx);
    reset(block);
    return block;
}

void HTSocketQueue_return(HTSocket *socket) {
    // Pushing a queued record again would let two later gets receive the same one.
    if (socket == nullptr || socket->on_queue) return;
    HT_TRACE(HT_TRACE_socket, "Socket...... Returning socket struct (%lx) to the queue.\n",
             reinterpret_cast<unsigned long>(socket));
    socket->socket = -1;
    socket->queue_owned = 0;
    socket->on_queue = 1;
    pthread_mutex_lock(&HTSocketQueue_mtx);
    if (HTSocketQueue == nullptr) HTSocketQueue = HTQueue_new(nullptr);
    HTQueue_push(HTSocketQueue, socket, nullptr);
    pthread_mutex_unlock(&HTSocketQueue_mtx);
}

int HTSocketQueue_freeCount(void) {
    pthread_mutex_lock(&HTSocketQueue_mtx);
    const int count = HTSocketQueue != nullptr ? HTQueue_count(HTSocketQueue) : 0;
    pthread_mutex_unlock(&HTSocketQueue_mtx);
    return count;
}

}  // extern "C"
