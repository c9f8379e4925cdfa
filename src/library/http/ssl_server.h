#pragma once
/* The server half of the SSL plug-in: the environment that clients' secure
 * connections to the proxy use, and their handshake with the certificate
 * label and client-certificate rules of the connection's local address. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

struct HTSocket; /* library/net/socket.h */

/* Sets up the server environment on the keyring (its default key, or the
 * labels of the certificate table): the PKCS#11 label and the CRL servers
 * given before, then the expiry mail to webmaster (may be null) when the own
 * certificate has 29 days or less. 0 or the toolkit's code. */
int HTTROkit_initServer(const char *keyring, const char *stash, const char *webmaster, HTThdGlobals *record);

/* Keeps the label and, as the token label, its part before the first ":". */
void SetSSLPKCS11DefaultCert(const char *label);
/* The label given, or null. */
const char *HTSSL_pkcs11DefaultLabel(void);
void SetSSLPKCS11DriverPath(const char *path);
void SetSSLPKCS11TokenPassword(const char *password);
/* Reads the token password from the stash file; a clear one is rewritten
 * scrambled behind the stash marker (mode 0600). 0, or -1 when the file
 * could not be read or rewritten (then no token password is set). */
int SetSSLPKCS11TokenStash(const char *path);
/* The token password the stash gave, or null. */
const char *HTSSL_pkcs11TokenPassword(void);

HT_END_DECLS

#ifdef __cplusplus
namespace rez_library_ssl {
// The handshake of a server session kind (508, 509) on an accepted socket.
int ServerHandshake(struct HTSocket *socket, int session_kind, HTThdGlobals *record);
}  // namespace rez_library_ssl
#endif
