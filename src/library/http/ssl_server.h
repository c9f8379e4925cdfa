#pragma once
/* The server half of the SSL plug-in: the PKCS#11 settings of the
 * environment that clients' secure connections to the proxy use (set up by
 * HTTROkit_init), and their handshake with the certificate label and
 * client-certificate rules of the connection's local address. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

struct HTSocket; /* library/net/socket.h */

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
struct Toolkit;
// The handshake of a server session kind (508, 509) on an accepted socket.
int ServerHandshake(struct HTSocket *socket, int session_kind, HTThdGlobals *record);
// The CRL table's servers in use: 0 or the toolkit's code.
int SetCrlServers(Toolkit *toolkit, void *environment);
// Mails webmaster (may be null) when the environment's own certificate has 29 days or less.
void CheckExpiry(void *environment, const char *webmaster);
}  // namespace rez_library_ssl
#endif
