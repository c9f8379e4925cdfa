#pragma once
/* HTInputSocket: the buffered reading side of a connection, a 1024-byte
 * buffer in front of an HTSocket. This header holds the record and its heap
 * life cycle, which the session pool needs; the readers belong to the socket
 * layer. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_INPUT_BUFFER_SIZE 1024

typedef struct HTSocket HTSocket;

struct HTInputSocket {
    char *read_position;
    char *end_of_data; /* a NUL is kept there */
    HTSocket *socket;
    int last_read_count;
    int unused;
    long bytes_read;
    char buffer[HT_INPUT_BUFFER_SIZE + 1];
    int heap;          /* 1: allocated on the heap */
    HTThdGlobals *owner;
};

/* A new empty input socket on the heap; null when memory is short. */
HTInputSocket *HTInputSocket_newHeap(HTSocket *socket, HTThdGlobals *record);
/* Frees a heap input socket; nothing for a pooled one. */
void HTInputSocket_free(HTInputSocket *input);
/* Frees it (null allowed). */
void HTInputSocket_freeHeap(HTInputSocket *input);

HT_END_DECLS
