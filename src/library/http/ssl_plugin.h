#pragma once
/* The SSL security plug-in: secure sessions on library sockets through the
 * security toolkit, the toolkit's error texts, and the server's SSL tables.
 * Until the toolkit is loaded and its environments set up, every handshake
 * fails with the toolkit's "invalid environment" code (1). */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

struct HTSocket; /* library/net/socket.h */

#define HT_SSL_CLIENT_SESSION 507
#define HT_SSL_SERVER_SESSION 508
#define HT_SSL_SERVER_AUTH_SESSION 509

/* 1 once the toolkit's functions and environments are ready. */
extern int HTTROkit_securityLoaded;

/* Loads "libtro5ssl.so" and finds its 17 functions: 0, or the failure. */
int HTTROkit_load(void);
/* The client environment that origin connections use: the keyring's CAs
 * (and the system store) check every origin. 0 or the toolkit's code;
 * success sets HTTROkit_securityLoaded. */
/* Off (0) before HTTROkit_initClient: origins' certificates are not
 * checked, so self-signed ones are taken. On by default. */
void HTTROkit_setOriginVerify(int on);
int HTTROkit_initClient(const char *keyring, const char *stash, HTThdGlobals *record);

int HTTROkit_secureSocInit(struct HTSocket *socket, int session_kind, HTThdGlobals *record);
/* A client session that checks the origin's certificate against host (and
 * names it to the origin). */
int HTTROkit_secureSocInitForHost(struct HTSocket *socket, int session_kind, const char *host, HTThdGlobals *record);
int HTTROkit_secureSocRead(struct HTSocket *socket, char *buffer, int size);
int HTTROkit_secureSocWrite(struct HTSocket *socket, const char *data, int length);
int HTTROkit_secureSocClose(struct HTSocket *socket, HTThdGlobals *record);
const char *HTTROkit_errorMessage(int code, HTThdGlobals *record);

HT_END_DECLS
