#pragma once
/* Secure sockets of the socket library over the security toolkit, which is
 * loaded at run time by bare file name (libtro4km.so/libtro4ssl.so or
 * libtro5km.so/libtro5ssl.so). One SSLSESSIONENV is one toolkit environment on
 * a key ring, or on a temporary key database with a self-signed certificate
 * made here; one SSLSOCK is the secure side of one SOCK's connection. */

#include "trokit.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SOCK;

#define SSL_TEXT_MAX 511

typedef struct SSLLIBTABLE {
    void *keyManagement;
    void *ssl;
    int (*TROKM_Init)(void);
    void *(*TROKM_Malloc)(unsigned size);
    void (*TROKM_Free)(void *memory);
    int (*TROKM_InitDNItem)(TROKM_DN_ITEM **item);
    int (*TROKM_CreateSelfSignedCert)(TROKM_DB db, const char *label, int keyType, int version, int keyBits,
                                      const TROKM_DN_ITEM *subject, int validDays, int isCA, int makeDefault);
    int (*TROKM_GetMaxCryptoKeySize)(int algorithm);
    int (*TROKM_CreateNewKeyDb)(const char *path, const char *password, int expiryDays, TROKM_DB *db);
    int (*TROKM_RemoveKeyDb)(const char *path);
    int (*TROKM_CloseKeyDb)(TROKM_DB db);
    int (*tro_environment_open)(tro_handle *env);
    int (*tro_environment_close)(tro_handle *env);
    int (*tro_attribute_set_buffer)(tro_handle handle, int id, const char *data, int length);
    int (*tro_attribute_set_enum)(tro_handle handle, int id, int value);
    int (*tro_environment_init)(tro_handle env);
    int (*tro_secure_soc_read)(tro_handle soc, void *buffer, int size, int *count);
    int (*tro_secure_soc_write)(tro_handle soc, const void *data, int length, int *count);
    int (*tro_secure_soc_open)(tro_handle env, tro_handle *soc);
    int (*tro_attribute_set_numeric_value)(tro_handle handle, int id, int value);
    int (*tro_secure_soc_init)(tro_handle soc);
    int (*tro_secure_soc_close)(tro_handle *soc);
} SSLLIBTABLE;

typedef struct SSLSESSIONENV {
    int isServer; /* 1: server; anything else: client */
    int version;  /* 4 or 5 */
    char keyRing[SSL_TEXT_MAX + 1];
    char password[SSL_TEXT_MAX + 1];
    char label[SSL_TEXT_MAX + 1];
    int temporary;        /* the key ring is a temporary key database made here */
    SSLLIBTABLE *library;
    tro_handle environment;
    char temporaryFolder[SSL_TEXT_MAX + 1]; /* the private folder holding a temporary key database */
} SSLSESSIONENV;

typedef struct SSLSOCK {
    SSLSESSIONENV *session;
    struct SOCK *owner;
    int lastError;
    tro_handle handle; /* none until the handshake opens it */
} SSLSOCK;

SSLLIBTABLE *sslLibraryInit(int version);
SSLSESSIONENV *sslSessionCreate(int isServer, int version, const char *keyRing, const char *password,
                                const char *label);
void sslSessionDestroy(SSLSESSIONENV *session);
int sslSessionBuild(SSLSESSIONENV *session);
int sslSessionOpen(SSLSESSIONENV *session);
/* A random password of 8 to 15 characters and its NUL; out holds at least 16. */
void getRandomString(char *out);

SSLSOCK *sslsockCreate(struct SOCK *owner, SSLSESSIONENV *session);
void sslsockDestroy(SSLSOCK *secure);
int sslsockConnect(SSLSOCK *secure);
int sslsockWrite(SSLSOCK *secure, const char *data, int length);
/* The count read; 0 at the end of the data or without an open secure socket,
 * -1 when the read failed (its status is the last error). */
int sslsockRead(SSLSOCK *secure, char *buffer, int size);
int sslsockGetLastError(SSLSOCK *secure);

#ifdef __cplusplus
}
#endif
