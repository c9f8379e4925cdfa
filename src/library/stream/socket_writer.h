#pragma once
/* SocketWriter: the sink that sends response bytes to the client's socket. It
 * collects small writes in a 4096-byte buffer, makes the first segment of a
 * large response a full 1460-byte packet, sends the header block in one go and
 * answers the out-of-band stream messages. A failed send or paranoia check
 * marks it broken: nothing more is sent, and status tells the caller. */

#include <netinet/in.h>

#include "library/core/ht_defs.h"
#include "library/stream/stream.h"

HT_BEGIN_DECLS

#define HT_WRITER_BUFFER_SIZE 4096
#define HT_WRITER_PACKET 1460

typedef struct HTSocket HTSocket;

typedef struct HTWriterStream {
    const HTStreamClass *isa;
    HTSocket *socket;
    unsigned char peerAddress[16];
    char *cursor;
    int noClose;
    int broken;
    int lastWrite;
    int noStore;
    int buffering;
    int started;
    int cleanups;
    int purged;
    HTThdGlobals *thread;
    char buffer[HT_WRITER_BUFFER_SIZE];
    int socketAtCreation;
    int byteCount;
    int rawHeaderLength;
    int rawBodyLength;
    int freed;
} HTWriterStream;

HTStream *HTWriter_new(HTSocket *socket, HTThdGlobals *record);
HTStream *HTWriter_newNoClose(HTSocket *socket, HTThdGlobals *record);
/* The raw send of the writer and of the FTP gateway. */
int level3write(HTSocket *socket, const char *data, int length, HTThdGlobals *record);

HT_END_DECLS
