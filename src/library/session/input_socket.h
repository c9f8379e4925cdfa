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

/* The readers (library/net/input_reader.cpp). Lines live in the calling
 * thread's pool and never hold their line feed; a carriage return before it
 * is dropped. End of data, read errors and an aborted request look alike (a
 * null line, -1, a null block); the socket's errno tells them apart. */
HTInputSocket *HTInputSocket_new(HTSocket *socket, HTThdGlobals *record);
void HTInputSocket_reset(HTInputSocket *input, HTSocket *socket);
void HTInputSocket_wipe(HTInputSocket *input);
int HTInputSocket_getCharacter(HTInputSocket *input);
char *HTInputSocket_getBlock(HTInputSocket *input, int *size);
char *HTInputSocket_purgeBuf(HTInputSocket *input, int *size);
char *HTInputSocket_getLine(HTInputSocket *input, HTThdGlobals *record);
char *HTInputSocket_getLineEx(HTInputSocket *input, int limit, HTThdGlobals *record);
char *HTInputSocket_getUnfoldedLine(HTInputSocket *input, HTThdGlobals *record);
char *HTInputSocket_getUnfoldedLineEx(HTInputSocket *input, int limit, HTThdGlobals *record);
void HTInputSocket_freeLine(char *line);
char *HTInputSocket_getInputPointer(HTInputSocket *input, int *length);
void HTInputSocket_moveInputPointer(HTInputSocket *input, int count);
long HTInputSocket_getBytesRead(HTInputSocket *input);
int level35read(HTInputSocket *input, int size, HTThdGlobals *record);
int level3read(HTInputSocket *input, int size, HTThdGlobals *record);
int level3AsyncRead(HTInputSocket *input, int size, HTThdGlobals *record);
void level3AsyncReadDone(HTInputSocket *input, int count);

HT_END_DECLS
