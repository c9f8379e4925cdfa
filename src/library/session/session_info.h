#pragma once
/* SessionInfo: one client connection of the embedding server. The same record
 * is the session area of every per-thread record, used when a thread does not
 * take its session from the pool (library/session/session_pool.h). */

#include <netinet/in.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_ADDRESS_TEXT_SIZE 16 /* dotted IPv4 text with its NUL */

typedef struct HTSessionConnection {
    int server_port;     /* the server's own port, copied into the thread at SESSION start */
    int origin_fd;       /* the origin descriptor registered with the poll threads */
    int connection_kind; /* 1: the connection is closed after the session */
} HTSessionConnection;

typedef struct SessionInfo {
    unsigned long sequence; /* index in the pool, shown in traces */
    struct sockaddr_in client_address;
    struct sockaddr_in server_address;
    struct sockaddr_in third_address;
    HTSessionConnection connection;
    unsigned char state[16]; /* cleared when the record is returned */
    long state_words[2];     /* cleared when the record is returned */
    int keep_alive;          /* -1: the connection is to be closed */
    void *buffers[3];        /* heap buffers, freed when the record is returned */
    char client_host[HT_ADDRESS_TEXT_SIZE];
    char server_address_text[HT_ADDRESS_TEXT_SIZE];
    void *buffer;            /* heap buffer, freed when a per-thread record is destroyed */
    void *event;             /* a worker thread's own session area: its pevent_t */
    int use_count;
    HTInputSocket *input;    /* buffered input of the connection, or null */
    int persist_mapping;
    int saved_origin_socket;
    struct in_addr saved_origin_address;
    int saved_origin_port;
    int in_use;              /* 1 while handed out */
    struct SessionInfo *previous;
    struct SessionInfo *next;
    struct HTSocket *saved_socket; /* the origin connection kept under persist mapping */
} SessionInfo;

HT_END_DECLS
