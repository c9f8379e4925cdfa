/*
 * Creates heap input sockets that start out empty, with both positions at the first byte of the
 * buffer, and frees them, one way testing the heap mark first so that pooled ones are left alone.
 */
#include "library/session/input_socket.h"

#include "library/core/ht_alloc.h"

extern "C" {

HTInputSocket *HTInputSocket_newHeap(HTSocket *socket, HTThdGlobals *record) {
    auto *input = static_cast<HTInputSocket *>(HTAlloc_calloc(1, sizeof(HTInputSocket)));
    if (input == nullptr) return nullptr;
    input->read_position = input->buffer;
    input->end_of_data = input->buffer;
    input->socket = socket;
    input->heap = 1;
    input->owner = record;
    return input;
}

void HTInputSocket_free(HTInputSocket *input) {
    if (input != nullptr && input->heap) HTAlloc_free(input);
}

void HTInputSocket_freeHeap(HTInputSocket *input) { HTAlloc_free(input); }

}  // extern "C"
