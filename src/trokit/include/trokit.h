/* trokit.h: the security toolkit's C interface.
 *
 * Two shared libraries, each self-contained:
 *   libtro5km.so   key management: the 19 TROKM_ functions (key databases,
 *                  keys, requests, certificates)
 *   libtro5ssl.so  secure sockets: the 17 tro_ functions (environments,
 *                  secure sockets, attributes, certificate information)
 * libtro4km.so and libtro4ssl.so are symbolic links to them. Both are
 * installed in /usr/lib, so they load by bare name or by full path, in either
 * order, one without the other, with RTLD_NOW.
 *
 * Every function returns a status (0 = success) and fills its out-parameters,
 * except TROKM_Malloc, TROKM_Free, TROKM_GetMaxCryptoKeySize and tro_strerror.
 * Memory the key-management library returns is released with TROKM_Free;
 * memory the SSL library hands out (attribute texts, certificate information)
 * belongs to the handle it was read from and lives until that handle closes.
 * Both libraries are safe to use from many threads at once; one secure
 * socket is used by one thread at a time, except tro_secure_soc_close, which
 * may come from another thread while a read or write waits.
 */
#ifndef TROKIT_H
#define TROKIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* ===================== key management: libtro5km.so ====================== */

/* A key database handle: an id into the library's table, never a pointer. */
typedef unsigned int TROKM_DB;

/* A distinguished name: 13 text slots, UTF-8. NULL or "" leaves a slot out.
 * The country must have two letters; a three-letter ISO code ("USA") is
 * mapped to its two-letter form, anything else gives TROKM_ERR_BAD_ARGUMENT.
 * Certificates carry the names in the order C, ST, L, street, postalCode, O,
 * OU, title, serialNumber, CN, emailAddress. Allocate one with
 * TROKM_Malloc(sizeof(TROKM_DN_ITEM)) (13 pointers, 104 bytes on x86-64)
 * and clear it with TROKM_InitDNItem. */
typedef struct TROKM_DN_ITEM {
    char *commonName;         /* 1  CN */
    char *organization;       /* 2  O */
    char *organizationalUnit; /* 3  OU */
    char *locality;           /* 4  L */
    char *stateOrProvince;    /* 5  ST */
    char *postalCode;         /* 6 */
    char *country;            /* 7  C */
    char *emailAddress;       /* 8 */
    char *street;             /* 9 */
    char *title;              /* 10 */
    char *serialNumber;       /* 11 */
    char *reserved[2];        /* 12, 13: ignored */
} TROKM_DN_ITEM;

/* A key entry as TROKM_GetDefaultKeyItem returns it: one block, so one
 * TROKM_Free releases it with its label and certificate. */
typedef struct TROKM_KEY_ITEM {
    int flags;            /* TROKM_KEY_FLAG_* */
    char *label;          /* the entry's label, NUL-terminated */
    unsigned char *cert;  /* its certificate, DER; NULL for a pending key */
    unsigned certLen;
} TROKM_KEY_ITEM;

#define TROKM_KEY_FLAG_PRIVATE 1 /* the entry holds a private key */
#define TROKM_KEY_FLAG_DEFAULT 2 /* it is the database's default key */

/* Key-management statuses. */
#define TROKM_OK 0
#define TROKM_ERR_NOT_FOUND 2        /* no such file */
#define TROKM_ERR_INTERNAL 3
#define TROKM_ERR_NO_MEMORY 4
#define TROKM_ERR_PASSWORD 5         /* wrong database password */
#define TROKM_ERR_NO_LABEL 6         /* no entry of that label, or no default key */
#define TROKM_ERR_LABEL_EXISTS 7
#define TROKM_ERR_BAD_ARGUMENT 8
#define TROKM_ERR_DB_EXISTS 9        /* the path exists already (also as a symbolic link) */
#define TROKM_ERR_NOT_KEY_DB 10      /* not a key database, or corrupt */
#define TROKM_ERR_WRITE 11           /* the database could not be written */
#define TROKM_ERR_KEY_SIZE 12        /* key size or algorithm not supported */
#define TROKM_ERR_MISMATCH 13        /* key, certificate or request do not belong together */
#define TROKM_ERR_ISSUER_NO_KEY 14   /* the issuer entry has no private key */

/* Argument values. */
#define TROKM_KEY_RSA 0          /* key type of CreateSelfSignedCert and CreateNewCertReq */
#define TROKM_ALGORITHM_RSA 1    /* argument of GetMaxCryptoKeySize */
#define TROKM_X509_V3 2          /* certificate version */
#define TROKM_FORMAT_BASE64 0    /* ReceiveCert */
#define TROKM_FORMAT_DER 1
#define TROKM_KEY_PLAIN_PKCS8 0     /* InsertKey: PrivateKeyInfo */
#define TROKM_KEY_ENCRYPTED_PKCS8 1 /* InsertKey: EncryptedPrivateKeyInfo under the DB password */

/* Ready the library; idempotent and safe from many threads. */
int TROKM_Init(void);
/* Largest key size in bits for the algorithm (1 = RSA: 4096); 0 otherwise. */
int TROKM_GetMaxCryptoKeySize(int algorithm);

/* Creates an empty database at path (mode 0600, never through a symbolic
 * link) and opens it. expiryDays 0: the password never expires. */
int TROKM_CreateNewKeyDb(const char *path, const char *password, int expiryDays, TROKM_DB *db);
int TROKM_OpenKeyDb(const char *path, const char *password, TROKM_DB *db);
/* Writes the changes (atomically: temporary file, fsync, rename) and closes. */
int TROKM_CloseKeyDb(TROKM_DB db);
int TROKM_RemoveKeyDb(const char *path);
/* Changes the password of a closed database; a wrong old password changes nothing. */
int TROKM_ChangeKeyDbPwd(const char *path, const char *oldPassword, const char *newPassword,
                         int expiryDays);

void *TROKM_Malloc(unsigned size);
void TROKM_Free(void *memory);
/* Clears *item in place; allocates a cleared item when *item is NULL. */
int TROKM_InitDNItem(TROKM_DN_ITEM **item);

/* A new key and a self-signed certificate under label. keyBits below 1024
 * give TROKM_ERR_KEY_SIZE; 1024 up to 2047 give 2048 bits unless the
 * environment says TROKIT_MIN_RSA_BITS=1024. */
int TROKM_CreateSelfSignedCert(TROKM_DB db, const char *label, int keyType, int version,
                               int keyBits, const TROKM_DN_ITEM *subject, int validDays,
                               int isCA, int makeDefault);
/* Stores a DER certificate as trusted under label. */
int TROKM_StoreCACert(TROKM_DB db, const unsigned char *der, int length, const char *label);
/* A new key pair stored as pending under label, and its PKCS#10 request
 * (DER, release with TROKM_Free). */
int TROKM_CreateNewCertReq(TROKM_DB db, const char *label, int keyBits,
                           const TROKM_DN_ITEM *subject, int keyType,
                           unsigned char **request, int *requestLength);
/* Signs a request with the issuer entry's key. serial: "0x" and hex digits,
 * or decimal; 64 random bits are appended to it so that no two
 * certificates share issuer and serial. Release *cert with TROKM_Free. */
int TROKM_IssueCert(TROKM_DB db, const unsigned char *request, int requestLength,
                    const char *issuerLabel, int version, const char *serial, int validDays,
                    int isCA, int reserved, unsigned char **cert, int *certLength);
/* The certificate joins the pending key with the same public key. */
int TROKM_ReceiveCert(TROKM_DB db, const unsigned char *cert, int length, int format);
/* Stores a certificate and its private key under label. */
int TROKM_InsertKey(TROKM_DB db, const char *label, int certLength, const unsigned char *cert,
                    int keyLength, const unsigned char *key, int keyFormat, int makeDefault);
int TROKM_DeleteKey(TROKM_DB db, const char *label);
/* The entry must hold a key with a certificate. */
int TROKM_SetDefaultKeyByLabel(TROKM_DB db, const char *label);
int TROKM_GetDefaultKeyItem(TROKM_DB db, TROKM_KEY_ITEM **item);

/* ====================== secure sockets: libtro5ssl.so ====================== */

/* An environment or secure-socket handle: a table index and a generation,
 * so a closed, stale or made-up handle gives TRO_ERR_HANDLE. */
typedef void *tro_handle;

/* I/O hooks (attribute TRO_ATTR_IO_HOOKS); a NULL hook falls back to recv,
 * or send with MSG_NOSIGNAL. The record is copied. */
typedef struct tro_io_hooks {
    int (*read)(int fd, void *buffer, int size);
    int (*write)(int fd, const void *data, int length);
    unsigned long (*peer_id)(int fd);
    /* called with TRO_OPTION_BEFORE_HANDSHAKE and TRO_OPTION_BEFORE_DATA */
    int (*set_options)(int fd, int option);
    void *reserved[2];
} tro_io_hooks;

#define TRO_OPTION_BEFORE_HANDSHAKE 900
#define TRO_OPTION_BEFORE_DATA 901

/* One element of certificate information. Texts are NUL-terminated (length
 * without the NUL); DER values are binary. */
typedef struct tro_cert_element {
    int kind;          /* TRO_CERT_* */
    const char *value;
    unsigned length;
} tro_cert_element;

#define TRO_CERT_DER 0
#define TRO_CERT_BASE64 1          /* one line, no breaks */
#define TRO_CERT_SERIAL 2          /* hex, as x509 -serial prints it */
#define TRO_CERT_COMMON_NAME 3
#define TRO_CERT_LOCALITY 4
#define TRO_CERT_STATE 5
#define TRO_CERT_COUNTRY 6
#define TRO_CERT_ORG 7
#define TRO_CERT_ORG_UNIT 8
#define TRO_CERT_DN_PRINTABLE 9    /* RFC 2253 */
#define TRO_CERT_DN_DER 10
#define TRO_CERT_POSTAL_CODE 11
#define TRO_CERT_EMAIL 12
#define TRO_CERT_ISSUER_OFFSET 10  /* 13-22: the same for the issuer */
#define TRO_CERT_VALID_FROM 23     /* decimal seconds since 1970 */
#define TRO_CERT_VALID_TO 24
#define TRO_CERT_FINGERPRINT 25    /* SHA-256, as x509 -fingerprint -sha256 */

/* Attribute ids. Env: set before tro_environment_init. Soc: set before
 * tro_secure_soc_init. */
#define TRO_ATTR_KEYRING_FILE 201      /* text, env */
#define TRO_ATTR_KEYRING_PASSWORD 202  /* text, env; wiped after init; wins over the stash */
#define TRO_ATTR_CERT_LABEL 203        /* text, env (own key) or soc; "" = the default key */
#define TRO_ATTR_KEYRING_STASH 204     /* text, env: stash file path (see trokdb) */
#define TRO_ATTR_V2_CIPHER_SPECS 205   /* text, env: digits 1-7, checked, never used */
#define TRO_ATTR_V3_CIPHER_SPECS 206   /* text, env: cipher codes in hex, 2 or 4 digits each */
#define TRO_ATTR_PROTOCOL 207          /* text, soc, get: "TLSv1.3" */
#define TRO_ATTR_CIPHER 208            /* text, soc, get: IANA cipher name */
#define TRO_ATTR_SESSION_ID 209        /* text, soc, get: upper-case hex */
#define TRO_ATTR_PEER_HOST 210         /* text, soc: server name sent and checked (client) */
#define TRO_ATTR_PKCS11_DRIVER 211     /* text, env: not available, init gives 449 */
#define TRO_ATTR_PKCS11_TOKEN 212      /* text, env: kept */
#define TRO_ATTR_PKCS11_PASSWORD 213   /* text, env: wiped after init */
/* CRL servers (214-216, 304) for client certificates that a server verifies:
 * each attribute goes to the server that TRO_ATTR_CRL_LDAP_NUMBER selects.
 * The issuer's CRL is read from the entry named by its DN (attribute
 * certificateRevocationList;binary) after a simple bind; servers are asked
 * in order, each with 3 s to connect and 5 s per operation. A CRL is kept
 * 5 minutes (or until its next update), "none published" 5 minutes, "no
 * server answered" 15 seconds. A revoked certificate fails with
 * TRO_ERR_NOT_TRUSTED, and so does any certificate while no server answers
 * and TRO_ATTR_CRL_LDAP_REQUIRED is on; without it, or when a server
 * answers without a CRL, the certificate passes. */
#define TRO_ATTR_CRL_LDAP_SERVER 214   /* text, env: host name or address */
#define TRO_ATTR_CRL_LDAP_USER 215     /* text, env: bind DN; "" = anonymous */
#define TRO_ATTR_CRL_LDAP_PASSWORD 216 /* text, env: never read back */
#define TRO_ATTR_QOS_DATA 217          /* binary, soc, also after the handshake: kept, no effect */
#define TRO_ATTR_FD 300                /* number, soc: the connected socket */
#define TRO_ATTR_V2_TIMEOUT 301        /* number, env: ignored */
#define TRO_ATTR_SESSION_TIMEOUT 302   /* number, env: seconds 1..86400, default 300 */
#define TRO_ATTR_CRL_LDAP_NUMBER 303   /* number, env: 1 (default) to 10 */
#define TRO_ATTR_CRL_LDAP_PORT 304     /* number, env: default 389 */
#define TRO_ATTR_HANDSHAKE_DEADLINE 305 /* number, env or soc: ms, default 30000, 0 = none */
#define TRO_ATTR_MIN_TLS_VERSION 306   /* number, env: 0x0303 (default) or 0x0304 */
#define TRO_ATTR_CIPHER_CODE 307       /* number, soc, get */
#define TRO_ATTR_TLS_VERSION 308       /* number, soc, get: 0x0303, 0x0304 */
#define TRO_ATTR_VERIFY_RESULT 309     /* number, soc, get: OpenSSL's X509_V_* */
#define TRO_ATTR_SSLV2 401             /* enum, env: TRO_SSLV2_ON / _OFF */
#define TRO_ATTR_SESSION_TYPE 402      /* enum, env or soc: TRO_SESSION_*; soc get = kind used */
#define TRO_ATTR_SSLV3 403             /* enum, env: TRO_SSLV3_ON / _OFF */
#define TRO_ATTR_TLS 404               /* enum, env: TRO_TLS_ON (default) / _OFF */
#define TRO_ATTR_SESSION_STATE 405     /* enum, soc, get: TRO_SESSION_NEW / _RESUMED */
#define TRO_ATTR_CRL_LDAP_REQUIRED 406 /* enum, env: TRO_CRL_LDAP_REQUIRED_OFF / _ON */
#define TRO_ATTR_SERVER_SESSION_CACHE 407 /* enum, env: TRO_SESSION_CACHE_OFF / _ON (default) */
#define TRO_ATTR_CARD1 410             /* enum, env: accepted, get reports off */
#define TRO_ATTR_CARD2 411
#define TRO_ATTR_SYSTEM_TRUST 412      /* enum, env: default on for clients, off for servers */
#define TRO_ATTR_PARTNER_CHECK 413     /* enum, env: TRO_PARTNER_CHECK_ON (default) / _OFF: a client takes any server certificate */
#define TRO_CERT_INFO_LOCAL 600        /* tro_attribute_get_cert_info: env or soc */
#define TRO_CERT_INFO_PARTNER 601      /* soc */
#define TRO_ATTR_IO_HOOKS 800          /* tro_attribute_set_callback, env */

/* Enumerated values. SSL versions 2 and 3 may be switched on; they are never
 * negotiated (TLS 1.2 and 1.3 only). */
#define TRO_SSLV2_ON 502
#define TRO_SSLV2_OFF 503
#define TRO_SSLV3_ON 505
#define TRO_SSLV3_OFF 506
#define TRO_SESSION_CLIENT 507
#define TRO_SESSION_SERVER 508
#define TRO_SESSION_SERVER_WITH_CLIENT_AUTH 509
#define TRO_TLS_OFF 511
#define TRO_TLS_ON 512
#define TRO_SESSION_NEW 513
#define TRO_SESSION_RESUMED 514
#define TRO_CRL_LDAP_REQUIRED_OFF 515
#define TRO_CRL_LDAP_REQUIRED_ON 516
#define TRO_SESSION_CACHE_OFF 517
#define TRO_SESSION_CACHE_ON 518
#define TRO_CARD1_ON 519
#define TRO_CARD1_OFF 520
#define TRO_CARD2_ON 521
#define TRO_CARD2_OFF 522
#define TRO_SYSTEM_TRUST_OFF 523
#define TRO_SYSTEM_TRUST_ON 524
#define TRO_PARTNER_CHECK_ON 525
#define TRO_PARTNER_CHECK_OFF 526

/* SSL statuses; tro_strerror gives their texts. */
#define TRO_OK 0
#define TRO_ERR_HANDLE 1               /* invalid, closed or stale handle, or env not initialised */
#define TRO_ERR_INTERNAL 3
#define TRO_ERR_NO_MEMORY 4
#define TRO_ERR_NO_PARTNER_CERT 98
#define TRO_ERR_CERT_EXPIRED 107       /* the own certificate has expired */
#define TRO_ERR_KEYRING_PASSWORD 201
#define TRO_ERR_KEYRING_OPEN 202       /* missing, unreadable or not a keyring */
#define TRO_ERR_BAD_DATE 401           /* the clock is set before the toolkit was built */
#define TRO_ERR_NO_PROTOCOL 402
#define TRO_ERR_STASH 408              /* stash unreadable, unsafe or wrong */
#define TRO_ERR_V2_SPECS 421
#define TRO_ERR_V3_SPECS 422
#define TRO_ERR_UNKNOWN_ID 440         /* unknown attribute, or not for this kind of handle */
#define TRO_ERR_BAD_VALUE 441
#define TRO_ERR_FROZEN 442             /* set after init */
#define TRO_ERR_NOT_TRUSTED 443        /* partner certificate not trusted */
#define TRO_ERR_HOST_MISMATCH 444
#define TRO_ERR_HANDSHAKE 445          /* handshake or protocol failure */
#define TRO_ERR_PEER_CLOSED 446        /* the peer closed during the handshake */
#define TRO_ERR_IO 447                 /* read or write failed, errno kept */
#define TRO_ERR_DEADLINE 448           /* the handshake deadline passed */
#define TRO_ERR_NOT_AVAILABLE 449      /* PKCS#11 keys */
#define TRO_ERR_LABEL 450              /* no personal key of that label */
#define TRO_ERR_NO_KEY 451             /* a server role without a key */
#define TRO_ERR_WEAK_KEY 452           /* own key below 2048 bits */

int tro_environment_open(tro_handle *env);
int tro_environment_close(tro_handle *env);  /* sets *env = NULL; live sockets stay usable */
int tro_environment_init(tro_handle env);

int tro_secure_soc_open(tro_handle env, tro_handle *soc);  /* env must be initialised */
/* The handshake on attribute 300's descriptor, in the role of the socket's
 * or else the environment's attribute 402. */
int tro_secure_soc_init(tro_handle soc);
/* Sends close_notify after a clean handshake, frees the socket and sets
 * *soc = NULL. The descriptor stays the caller's. From another thread while
 * a call waits, it shuts the descriptor down and that call returns. */
int tro_secure_soc_close(tro_handle *soc);
/* Blocks for at least one byte; *count = 0 and status 0 at the end. */
int tro_secure_soc_read(tro_handle soc, void *buffer, int size, int *count);
/* Sends all bytes or fails. */
int tro_secure_soc_write(tro_handle soc, const void *data, int length, int *count);

/* length 0: data is a NUL-terminated text; otherwise binary data of length. */
int tro_attribute_set_buffer(tro_handle handle, int id, const char *data, int length);
int tro_attribute_get_buffer(tro_handle handle, int id, const char **data, int *length);
int tro_attribute_set_numeric_value(tro_handle handle, int id, int value);
int tro_attribute_get_numeric_value(tro_handle handle, int id, int *value);
int tro_attribute_set_enum(tro_handle handle, int id, int value);
int tro_attribute_get_enum(tro_handle handle, int id, int *value);
int tro_attribute_set_callback(tro_handle handle, int id, const tro_io_hooks *hooks);
/* which: TRO_CERT_INFO_LOCAL or _PARTNER. No certificate: TRO_ERR_NO_PARTNER_CERT, count 0. */
int tro_attribute_get_cert_info(tro_handle handle, int which, const tro_cert_element **list,
                                int *count);
/* A static text for any status, never NULL. */
const char *tro_strerror(int status);

#ifdef __cplusplus
}
#endif

#endif /* TROKIT_H */
