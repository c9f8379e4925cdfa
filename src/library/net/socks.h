#pragma once
/* Outgoing connections through SOCKS 4: one fixed server ("old style", set
 * with Socks_setServer) or the rules of socks.conf, each rule sending a
 * destination through a list of servers, directly, or nowhere. The rules are
 * read once into the library configuration and are read-only afterwards. */

#include <netinet/in.h>
#include <stdio.h>

#include "library/core/ht_defs.h"
#include "library/net/socket.h"

HT_BEGIN_DECLS

#define HT_SOCKS_SOCKD 1
#define HT_SOCKS_DIRECT 2
#define HT_SOCKS_DENY 3

#define HT_SOCKS_PORT 1080
#define HT_SOCKS_LINE_PIECE 1022

enum { HT_PORT_NONE = 0, HT_PORT_EQ, HT_PORT_LT, HT_PORT_GT, HT_PORT_NEQ, HT_PORT_LE, HT_PORT_GE };

typedef struct SocksEntry {
    int kind;
    HTList *servers; /* of struct sockaddr_in (heap); null for direct and deny */
    struct sockaddr_in destination;
    struct sockaddr_in mask;
    int port_operation;
    int port; /* host order */
} SocksEntry;

/* The SOCKS and socket part of HTLibraryConfig (its socks word). */
typedef struct HTSocksConfig {
    in_addr_t loopback;  /* 127.0.0.1, network order */
    in_addr_t broadcast; /* 255.255.255.255, network order */
    HTList *rules;       /* null while no socks.conf is in force */
    char *user_id;       /* "zal" */
    int old_style;
    in_addr_t old_style_server;
    int udp_send_buffer;
    int udp_receive_buffer;
} HTSocksConfig;

HTSocksConfig *HTSocks_of(HTLibraryConfig *config);
void Socks_init(HTLibraryConfig *config);
void Socks_free(HTLibraryConfig *config);
int Socks_loadConfiguration(FILE *file, HTLibraryConfig *config);
void Socks_setServer(const char *name, HTLibraryConfig *config);
/* Replaces the SOCKS user id (a heap copy). */
void Socks_setUserId(const char *user_id, HTLibraryConfig *config);
SocksEntry *HTSocksEntry_new(int kind);
void HTSocksList_deleteAndFreeContents(HTList *list);
HTList *HTSocks_parseServerList(const char *text);
int check_cconf(const struct sockaddr_in *destination, HTList **servers, HTThdGlobals *record);

/* The 8-byte request head and the user id with its NUL: 9 + strlen(user_id)
 * bytes into the buffer, which must hold them; gives the length. */
int HTSocks_encodeRequest(unsigned char *buffer, const struct sockaddr_in *destination, const char *user_id);
int HTSocket_connectSocks(HTSocket *socket, const struct sockaddr_in *destination,
                          const struct sockaddr_in *server, HTThdGlobals *record);
int HTSocks_connectServerList(HTSocket **variable, const struct sockaddr_in *destination, HTList *servers,
                              HTThdGlobals *record);

HT_END_DECLS
