#pragma once
/* HTSocket: every network connection of the library, a small record around a
 * descriptor that counts bytes, keeps the errno of its last failed call,
 * carries an optional SSL session and can replay the options set on it (so a
 * socket replaced during a SOCKS failover gets the same ones). Records are
 * recycled through one locked queue, 100 at a time, and never freed.
 *
 * Writes never raise SIGPIPE: a peer that went away gives -1 with EPIPE in the
 * record's errno. */

#include <sys/socket.h>
#include <netinet/in.h>
#include <stdio.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef struct HTSocketOption {
    int level;
    int name;
    void *value; /* heap copy */
    socklen_t length;
    struct HTSocketOption *next;
} HTSocketOption;

typedef struct HTSocket {
    int socket;          /* -1 when closed */
    int error;           /* errno of the last failed call */
    int queue_owned;     /* 1: goes back to the queue when closed */
    int on_queue;
    HTSocketOption *options;
    void *ssl;           /* the security plug-in's session, null when plain */
    void *spare;
    long bytes_read;
    long bytes_written;
} HTSocket;

#define HT_SOCKET_BLOCK 100

void HTSocketQueue_init(int count);
HTSocket *HTSocketQueue_get(void);
void HTSocketQueue_return(HTSocket *socket);
/* Structures handed out and queued now (for tests and statistics). */
int HTSocketQueue_freeCount(void);

HTSocket *HTSocket_new(int family, int type, int protocol, const char *host, int port, HTThdGlobals *record);
HTSocket *HTSocket_newInStruct(HTSocket *socket, int family, int type, int protocol, const char *host, int port,
                               HTThdGlobals *record);
HTSocket *HTSocket_accept(HTSocket *listening, struct sockaddr *address, socklen_t *length);
/* Directly or through SOCKS. The record in the variable may be replaced; when
 * a failover's new socket cannot be opened the variable is left null. */
int HTSocket_connect(HTSocket **variable, const struct sockaddr *destination, socklen_t length,
                     HTThdGlobals *record);
int HTSocket_read(HTSocket *socket, char *buffer, int size, HTThdGlobals *record);
int HTSocket_write(HTSocket *socket, const char *data, int length, HTThdGlobals *record);
int HTSocket_writemsg(HTSocket *socket, const char *data, int length, HTThdGlobals *record);

/* Quality-of-service control data: the value of the thread key
 * tqos_key_value while a secure write runs, so that the toolkit's send hook
 * can attach it to what it sends. */
typedef struct HTQosControl {
    void *data;
    int length;
} HTQosControl;
/* The calling thread's QoS control data while a secure write runs, or null. */
HTQosControl *HTSocket_qosControl(void);
/* One sendmsg of data (never SIGPIPE), with control as ancillary data when
 * control_length is positive. */
int HTSocket_sendWithControl(int fd, const void *data, int length, void *control, int control_length);
int HTSocket_setsockopt(HTSocket *socket, int level, int option, const void *value, socklen_t length,
                        HTThdGlobals *record);
int HTSocket_close(HTSocket *socket, const char *file, int line, HTThdGlobals *record);
int HTSocket_closeNoFree(HTSocket *socket, const char *file, int line, HTThdGlobals *record);
int HTSocket_gcClose(HTSocket *socket, const char *file, int line);
int HTSocket_isready(HTSocket *socket, int timeout_ms);
int HTSocket_setBlocking(HTSocket *socket, int blocking);
long HTSocket_getReadBytes(HTSocket *socket);
long HTSocket_getWriteBytes(HTSocket *socket);
int receive_all(HTSocket *socket, char *buffer, int size, int flags);

int HTSocket_bind(HTSocket *socket, const struct sockaddr *address, socklen_t length);
int HTSocket_listen(HTSocket *socket, int backlog);
int HTSocket_shutdown(HTSocket *socket, int how);
int HTSocket_getpeername(HTSocket *socket, struct sockaddr *address, socklen_t *length);
int HTSocket_getsockname(HTSocket *socket, struct sockaddr *address, socklen_t *length);
int HTSocket_getsockopt(HTSocket *socket, int level, int option, void *value, socklen_t *length);
ssize_t HTSocket_recv(HTSocket *socket, void *buffer, size_t size, int flags);
ssize_t HTSocket_recvmsg(HTSocket *socket, struct msghdr *message, int flags);
ssize_t HTSocket_recvfrom(HTSocket *socket, void *buffer, size_t size, int flags, struct sockaddr *address,
                          socklen_t *length);
ssize_t HTSocket_send(HTSocket *socket, const void *data, size_t length, int flags);
ssize_t HTSocket_sendmsg(HTSocket *socket, const struct msghdr *message, int flags);
ssize_t HTSocket_sendto(HTSocket *socket, const void *data, size_t length, int flags,
                        const struct sockaddr *address, socklen_t address_length);
struct hostent *HTSocket_gethostbyname(const char *name);
int sock_init(void);
void NameServerInit(void);

/* Input/output call-backs offered to the security toolkit. */
int troREAD(int fd, char *buffer, int size);
int troWRITE(int fd, const char *data, int length);
unsigned long troGETPEERID(int fd);
int troSETSOCKETOPTIONS(int fd, int option);

#define HTSOCKET_CLOSE(socket, record) HTSocket_close((socket), __FILE__, __LINE__, (record))

HT_END_DECLS
