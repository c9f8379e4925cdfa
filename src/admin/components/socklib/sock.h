#pragma once
/* The socket library: pooled SOCK records for TCP and UDP sockets that remember
 * their options and can re-create their descriptor, optional secure sockets
 * (sslsocket.h), SOCKS 4 connects through a proxy, the cached local host name,
 * domain and primary IPv4 address, and IPv4 address texts. Every call reports
 * failure by its result and keeps the system error in the record; none throws.
 * Addresses are IPv4 sockaddr_in with port and address in network order. */

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include "admin/components/socklib/quicklist.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SSLSESSIONENV;
struct SSLSOCK;

typedef struct SOCK {
    int family;
    int type;
    int protocol;
    int lastError;               /* errno of the last failed call, or the secure socket's status */
    int fd;                      /* -1 while closed */
    QUICKLIST *options;          /* remembered SOCKOPTIONs (a locked list), none before the first sockSetOpt */
    int viaProxy;                /* set while a SOCKS connect reaches the proxy itself */
    struct SSLSESSIONENV *session;
    struct SSLSOCK *secure;
} SOCK;

typedef struct SOCKOPTION {
    int level;
    int name;
    void *value; /* points right behind the record, into the same allocation */
    int length;
} SOCKOPTION;

typedef struct SOCKPOLLITEM {
    SOCK *sock;
    short events;
    short revents;
} SOCKPOLLITEM;

#define SOCK_POOL_BLOCK 100
#define SOCKS_PROXY_PORT 1080
#define SOCK_NAME_MAX 511     /* user, host and domain names */
#define SOCKS_USER_ID_MAX 247 /* what one 256-byte request can carry */

/* Records and pool */
void SockPool_Initialize(void);
SOCK *SockPool_Pop(void);
void SockPool_Push(SOCK *record);
void SockPool_Destroy(void);
/* Record blocks made so far, for tests of the pool's growth. */
int SockPool_BlockCount(void);

SOCK *sockCreate(int family, int type, int protocol);
SOCK *sockCreateSSL(struct SSLSESSIONENV *session, int family, int type, int protocol);
void sockDestroy(SOCK *record);
int sockReinit(SOCK *record, int family, int type, int protocol);
int sockSize(void);
int sockSocket(SOCK *record);
int sockGetFD(SOCK *record);
int sockGetLastError(SOCK *record);

/* Connections and data */
int sockBind(SOCK *record, const struct sockaddr_in *address);
int sockListen(SOCK *record, int backlog);
SOCK *sockAccept(SOCK *listener, struct sockaddr_in *peer);
/* sockAccept without the server handshake, which the caller then runs with
 * sockServerHandshake on its own thread, so a silent client holds only that. */
SOCK *sockAcceptWithoutHandshake(SOCK *listener, struct sockaddr_in *peer);
int sockServerHandshake(SOCK *record);
int sockConnect(SOCK *record, const struct sockaddr_in *address);
int sockConnectThroughSocksProxy(SOCK *record, const struct sockaddr_in *destination, struct sockaddr_in *proxy);
int sockConnectThroughSocksProxyByUser(SOCK *record, const struct sockaddr_in *destination,
                                       struct sockaddr_in *proxy, const char *user);
int sockConnectThroughSocksProxyList(SOCK *record, const struct sockaddr_in *destination, QUICKLIST *proxies);
void sockDisconnect(SOCK *record);
int sockWrite(SOCK *record, const char *data, int length);
int sockRead(SOCK *record, char *buffer, int size);
/* Writes the parts in order: one gathered write at a time on a plain socket,
 * part after part through a secure one. The count written; less than the whole
 * when the peer went away (the last error says why). */
long sockWriteGathered(SOCK *record, const struct iovec *parts, int count);
/* Reads what has arrived without waiting for more: the count read, 0 when the
 * peer has closed, -1 with EAGAIN as the last error when nothing is waiting (a
 * secure socket reads once bytes wait on its descriptor), -1 on failure. */
int sockReadNow(SOCK *record, char *buffer, int size);
/* shutdown(2) of the descriptor, to wake a call that waits on it or to end the
 * sending side. A secure socket's sending side ends with its session, never
 * here: SHUT_WR on it does nothing and answers 0. 1 when done. */
int sockShutdown(SOCK *record, int how);
int sockSend(SOCK *record, const char *data, int length, int flags);
int sockRecv(SOCK *record, char *buffer, int size, int flags);
int sockSendTo(SOCK *record, const char *data, int length, int flags, const struct sockaddr_in *to);
int sockRecvFrom(SOCK *record, char *buffer, int size, int flags, struct sockaddr_in *from);
int sockPoll(SOCKPOLLITEM *items, unsigned count, int timeout);
int sockIsReady(SOCK *record, int timeout);
void sockSetBlocking(SOCK *record);
void sockSetNonBlocking(SOCK *record);
int sockGetOpt(SOCK *record, int level, int option, void *value, socklen_t *length);
int sockSetOpt(SOCK *record, int level, int option, const void *value, int length);
int sockGetLocalAddress(SOCK *record, struct sockaddr_in *address);
int sockGetRemoteAddress(SOCK *record, struct sockaddr_in *address);

/* Package settings and name lookup */
void sockPackageSetUdpBuffer(int sendSize, int receiveSize);
void sockPackageSetSocksProxyUserName(const char *name);
int sockPackageSocksProxyInit(void);
void sockPackageAddSocksProxy(const struct sockaddr_in *proxy);
void sockPackageRemoveSocksProxy(const struct sockaddr_in *proxy);
void sockPackageRemoveAllSocksProxies(void);
/* A copy of the proxy list's addresses (network order), at most capacity; the count. */
int sockPackageGetSocksProxies(in_addr_t *out, int capacity);
int sockPackageGetLocalAddress(in_addr_t *out);
int sockPackageGetLocalHostName(char *out);
int sockPackageGetLocalDomainName(char *out);
int sockPackageOverrideLocalName(const char *name);
struct hostent *gethostbyname_reentrant(const char *name, struct hostent *entry, char *buffer, int bufferLength,
                                        int *error);
int GetErrno(void);

/* Address texts */
void formataddress(char *out, const unsigned char address[4], unsigned short port);
void addrtostring(char *out, const unsigned char address[4]);
void longaddrtostring(char *out, const struct sockaddr_in *address);
int parseaddress(unsigned char out[4], unsigned short *port, const char *text);
int stringtoaddr(unsigned char out[4], const char *text);
int stringtolongaddr(struct sockaddr_in *address, const char *text);

#ifdef __cplusplus
}
#endif
