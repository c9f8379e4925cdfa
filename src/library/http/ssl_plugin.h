#pragma once
/* The SSL security plug-in: secure sessions on library sockets through the
 * security toolkit, the toolkit's error texts, and the server's SSL tables.
 * Until the toolkit is loaded, its environments set up and security enabled,
 * every handshake fails with the toolkit's "invalid environment" code (1). */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

struct HTSocket; /* library/net/socket.h */

#define HT_SSL_CLIENT_SESSION 507
#define HT_SSL_SERVER_SESSION 508
#define HT_SSL_SERVER_AUTH_SESSION 509

/* Loads "libtro5ssl.so" and finds its 17 functions: 0, or the failure. */
int HTTROkit_load(void);

/* Off (0) before HTTROkit_init: origins' certificates are not checked, so
 * self-signed ones are taken. On by default. */
void HTTROkit_setOriginVerify(int on);

/* Sets up both environments on the keyring: the server environment (which
 * takes the PKCS#11 label, the CRL servers given before, and mails webmaster
 * when its own certificate has 29 days or less) and the client environment
 * that origin connections use (the keyring's CAs and the system store check
 * every origin). protocol "SSLV2" or "SSLV3" switches the other off; time-outs
 * of 0 and empty cipher specs keep the toolkit's. Crypto card kinds 1 and 2
 * are handed to the toolkit, which has no cards and works in software. A failing server
 * environment leaves the client's to be set up. Returns the client
 * environment's result, 0 or the toolkit's code; with 107 (the own
 * certificate has expired) the webmaster is mailed. The two mail words are
 * kept for the mail, whose text does not use them. Security stays off until
 * ssl_enableHTSecurity. */
int HTTROkit_init(const char *protocol, const char *keyring, const char *stash, int v2_timeout, int v3_timeout,
                  const char *v2_specs, const char *v3_specs, int tls, int card_kind, int card_on,
                  const char *webmaster, const char *mail_word1, const char *mail_word2);

/* The "security loaded" flag: until it is set, every handshake fails with
 * the toolkit's "invalid environment" code (1). */
void ssl_enableHTSecurity(void);
void ssl_disableHTSecurity(void);
int ssl_getHTSecurity(void);

/* The toolkit's send hook: one sendmsg, with the calling thread's QoS
 * control data (the tqos_key_value key, an HTQosControl) as ancillary data
 * when set. The send result, errno kept. */
int HTTROkit_sendmsg(int fd, const void *data, int length);
/* Hands the request's QoS control data to the socket's secure session: 0,
 * or the toolkit's code (1 without a session). */
int HTTROkit_set_attr_buf(struct HTSocket *socket, HTThdGlobals *request);

int HTTROkit_secureSocInit(struct HTSocket *socket, int session_kind, HTThdGlobals *record);
/* A client session that checks the origin's certificate against host (and
 * names it to the origin). */
int HTTROkit_secureSocInitForHost(struct HTSocket *socket, int session_kind, const char *host, HTThdGlobals *record);
int HTTROkit_secureSocRead(struct HTSocket *socket, char *buffer, int size);
int HTTROkit_secureSocWrite(struct HTSocket *socket, const char *data, int length);
int HTTROkit_secureSocClose(struct HTSocket *socket, HTThdGlobals *record);
const char *HTTROkit_errorMessage(int code, HTThdGlobals *record);

HT_END_DECLS
