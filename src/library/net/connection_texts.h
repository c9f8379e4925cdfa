#pragma once
/* The address texts of the current client connection, fetched once per
 * session into the session area of the per-thread record. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef struct HTSocket HTSocket;

/* The client connection of the thread's session (set by the server after the
 * SESSION start). */
void HTSession_setClientSocket(HTSocket *socket, HTThdGlobals *record);
HTSocket *HTSession_clientSocket(HTThdGlobals *record);

char *FetchHTClientHost(HTThdGlobals *record);
int ClientPort(HTThdGlobals *record);
char *FetchHTServerAddr(HTThdGlobals *record);
char *FetchClientHostName(HTThdGlobals *record);

HT_END_DECLS
