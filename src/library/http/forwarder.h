#pragma once
/* The HTTP forwarder: the load function of "http" and "https". It resolves
 * the origin (or the upstream proxy of the physical address), reuses the
 * connection the thread, the client connection or the origin pool holds, or
 * opens a new one, sends the request line with the header block the server
 * composed and the body, and copies the answer to the request's output
 * stream until the answer's end. */

#include <netinet/in.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

struct HTSocket; /* library/net/socket.h */

typedef struct HTURLParts HTURLParts;

int HTLoadHTTP(HTRequest *request, HTThdGlobals *record);
int HTNor_LoadHTTP(HTRequest *request, HTThdGlobals *record);
int scm_HTLoadHTTPRequest(HTRequest *request, HTThdGlobals *record);
int scm_HTLoadHTTPResponse(HTRequest *request, HTThdGlobals *record);

/* Origin connections. */
int HTFindHTTPHost(HTRequest *request, const char *url, HTURLParts *parts, int *reuse, struct sockaddr_in *address,
                   char **host, int pool_allowed, HTThdGlobals *record);
int HTGetHTTPConnection(struct sockaddr_in *address, HTRequest *request, const char *url, const char *host,
                        HTThdGlobals *record);
int HTGetHTTPSConnection(struct sockaddr_in *address, HTRequest *request, const char *url, const char *host,
                         HTThdGlobals *record);
void CompleteSocketClose(struct HTSocket *socket, HTThdGlobals *record, int count);
void CompleteSocketNoClose(struct HTSocket *socket, HTThdGlobals *record, int count);
/* Closes the thread's origin connection, if any, and counts it gone. */
void HTOrigin_close(HTThdGlobals *record);

/* The request and its body. */
char *HTComposeHTTPCommand(HTRequest *request, const char *url, HTURLParts *parts, int *length, long body_length,
                           const char *host, HTThdGlobals *record);
int HTSendHTTPCommand(HTRequest *request, const char *command, int *retry, int length, struct sockaddr_in *address,
                      const char *host, const char *url, HTThdGlobals *record);
int HTGet100Response(HTRequest *request, int wait, HTThdGlobals *record);
int HTSendHTTPData(HTRequest *request, HTThdGlobals *record);
int HTForwardUnchunked(HTRequest *request, const char *url, HTURLParts *parts, int failure_status,
                       struct sockaddr_in *address, const char *host, HTThdGlobals *record);

/* The unchunking buffer. */
typedef struct ChunkInBlock {
    int length;
    char *data;
    struct ChunkInBlock *next;
} ChunkInBlock;

typedef struct ChunkIn {
    int total;
    int used;
    int capacity;
    char *current;
    ChunkInBlock *first;
    ChunkInBlock *last;
} ChunkIn;

#define HT_CHUNK_BUFFER 16384
#define HT_CHUNK_TOTAL_LIMIT 10485760

int ChunkIn_alloc_new(ChunkIn *buffer, int size, HTThdGlobals *record);
void ChunkIn_append_buf(ChunkIn *buffer, HTThdGlobals *record);
int ChunkIn_flush(ChunkIn *buffer, HTThdGlobals *record);
void ChunkIn_free_bufs(ChunkIn *buffer);

/* The detailed error of the request (KnownDetailedErrors) by name. */
void HTForwarder_setDetailedError(const char *name, HTThdGlobals *record);

HT_END_DECLS
