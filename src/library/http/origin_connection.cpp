// Origin connections of the HTTP forwarder: resolving the origin, reusing
// the connection the thread, the client connection or the pool holds, opening
// new ones (plain or with the SSL handshake) and letting go of them.

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/atoms/atom.h"
#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/library_config.h"
#include "library/core/static_config.h"
#include "library/core/thread_record.h"
#include "library/core/work_thread.h"
#include "library/dns/inet.h"
#include "library/http/forwarder.h"
#include "library/http/record_access.h"
#include "library/http/origin_pool.h"
#include "library/http/ssl_plugin.h"
#include "library/memory/mem_pool.h"
#include "library/net/socket.h"
#include "library/net/socket_table.h"
#include "library/nls/catalog.h"
#include "library/request/request.h"
#include "library/request/server_pref.h"
#include "library/stream/copy_loops.h"
#include "library/threads/poll_threads.h"
#include "library/threads/thread_pool.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

using rez_library_forwarder::client_connection;
using rez_library_forwarder::persist_mapping;
using rez_library_forwarder::pooling;

namespace {

constexpr int kProxyCatalogue = 4;
pthread_once_t pool_once = PTHREAD_ONCE_INIT;
HTThdGlobals *pool_starter = nullptr;
int pool_result = 0;

// pthread_once takes a routine without arguments or result, so the record goes in through
// pool_starter and the outcome comes back in pool_result. As the routine runs once, later callers
// read the same outcome there.
void start_pool() { pool_result = oSockPoolInit(pool_starter); }

// The status for failures on the proxy's side of the exchange, chosen by the same rule as the one
// in check_request: 400 for a reverse proxy, otherwise 504.
int failure_status(const HTThdGlobals *record) { return record->request.reverse_proxy ? 400 : 504; }

// The poll threads no longer watch the origin descriptor.
void drop_registration(HTThdGlobals *record) {
    SessionInfo *session = client_connection(record);
    // A descriptor of 0 stands for "none" in origin_fd, which is why set_origin_socket and the end
    // of this function store 0.
    if (session == nullptr || session->connection.origin_fd <= 0) return;
    HT_TRACE(HT_TRACE_scm, "Closing originSocket %d, seq = %lu\n", session->connection.origin_fd, session->sequence);
    if (HTMyStaticConfig.connection_management) removeConnection(session->connection.origin_fd);
    session->connection.origin_fd = 0;
}

// Keeps the record's socket and the descriptor noted in the client connection in step. Code that
// puts a socket on the thread should go through here, or drop_registration would later act on an
// old descriptor.
void set_origin_socket(HTSocket *socket, HTThdGlobals *record) {
    record->origin.socket = socket;
    if (SessionInfo *session = client_connection(record)) session->connection.origin_fd = socket != nullptr ? socket->socket : 0;
}

// With both fields zero, the comparison in HTFindHTTPHost no longer finds the thread connected to
// a real origin.
void clear_origin_address(HTThdGlobals *record) {
    record->origin.address.s_addr = 0;
    record->origin.port = 0;
}

// Closes the thread's origin socket; count: lower the outbound counter.
void close_origin(HTThdGlobals *record, bool count) {
    HTSocket *socket = record->origin.socket;
    if (socket != nullptr && socket->socket >= 0) {
        // Must come before the close: once a descriptor is closed, another thread can be given the
        // same number, and removing it afterwards could hit that thread's connection.
        drop_registration(record);
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Closing socket %d\n", socket->socket);
        HTSOCKET_CLOSE(socket, record);
        // The counter is raised in open_connection once a connection is complete. Attempts that
        // fail earlier are therefore closed with count false, and working connections with count
        // true.
        if (count) DecLibSNMPOutboundAssociations();
    }
    // Runs even when nothing was open. The input buffer goes along with the socket, since it could
    // hold bytes of the old connection.
    record->origin.socket = nullptr;
    record->request.origin_input = nullptr;
}

void report(HTRequest *request, int status, const std::string &text, HTThdGlobals *record) {
    HTLoadError(request, status, text.c_str(), record);
}

// For patterns with exactly two %s. Texts longer than 2047 characters are cut, which a very long
// URL can cause.
std::string format(const char *pattern, const char *a, const char *b) {
    char text[2048];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// True if the request can go to another server: a forward host is set, or the registered server
// list is not empty. A plain connect failure then stays unreported, so the next server's answer
// can still be written.
bool retry_elsewhere(HTThdGlobals *record) {
    return record->request.rca_forward_host != nullptr ||
           (utilServerPref_registered(record) && !utilServerPref_isEmpty(record));
}

enum class Kind { Plain, Secure };

// Opens a new connection and puts it on the thread, for both plain and SSL use. It returns 0 when
// connected, after the handshake in the secure case. Otherwise it returns HT_RETRY, whether or not
// an error was written, with the thread's socket closed and the address cleared.
int open_connection(struct sockaddr_in *address, HTRequest *request, const char *url, const char *host,
                    HTThdGlobals *record, Kind kind) {
    // Whatever connection the thread still has goes first, and is taken off the counter. Callers
    // that decide against reuse rely on this.
    close_origin(record, true);
    clear_origin_address(record);
    HTSocket *socket = nullptr;
    bool connected = false;
    // A second round happens in one case, EADDRINUSE on the first; success and other errors leave
    // the loop by break.
    for (int attempt = 0; attempt < 2 && !connected; ++attempt) {
        socket = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, host, ntohs(address->sin_port), record);
        if (socket == nullptr) {
            request->error_code = errno;
            HT_TRACE(HT_TRACE_proxy, "HTTP Proxy.. Couldn't open proxy socket; errno=%d.\n", errno);
            break;
        }
        // Set before connecting, so that close_origin can find and close the socket if the connect
        // fails.
        set_origin_socket(socket, record);
        const int on = 1;
        // Left out on the second round, which is there to try again without this option.
        if (attempt == 0) HTSocket_setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on, record);
        HTSocket_setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on, record);
        // HTSocket_connect gets the address of the pointer and may replace the socket, so the old
        // descriptor is noted for the comparison below.
        const int before = socket->socket;
        if (kind == Kind::Plain) {
            // A plain connect runs inside the application and read-timeout brackets, which are
            // undone below in reverse order. Both must be left before the result is looked at, as
            // several paths leave the loop from there.
            HTApplication_Enter(static_cast<HTApplication *>(record->request.application), record);
            HTReadTimeout_on(record);
        }
        const int result = HTSocket_connect(&socket, reinterpret_cast<struct sockaddr *>(address), sizeof *address, record);
        if (kind == Kind::Plain) {
            HTReadTimeout_off(record);
            HTApplication_Leave(static_cast<HTApplication *>(record->request.application), record);
        }
        if (socket == nullptr) {
            // The pointer came back null, so there is nothing left to close and the record just
            // forgets the socket. An errno of 0 becomes ECONNREFUSED, which gives the error text a
            // real error number.
            record->origin.socket = nullptr;
            request->error_code = errno != 0 ? errno : ECONNREFUSED;
            break;
        }
        // A SOCKS failover may hand back another record, even with the same descriptor.
        if (socket->socket != before || socket != record->origin.socket) {
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. connect changed proxy socket from %d to %d\n", before, socket->socket);
            // Without this the record would go on pointing to the replaced socket, and a later
            // close would miss the one in use.
            set_origin_socket(socket, record);
        }
        if (result == 0) {
            connected = true;
            break;
        }
        // The error stored in the socket comes first, because the calls since the connect may have
        // changed errno.
        const int error = socket->error != 0 ? socket->error : errno;
        if (attempt == 0 && error == EADDRINUSE) {
            // The attempt was not counted yet, hence false. The next round makes a new socket, as
            // the options of this one are already set.
            close_origin(record, false);
            clear_origin_address(record);
            HT_TRACE(HT_TRACE_tcp, "Connect..... failed with EADDRINUSE; retrying without SO_REUSEADDR.\n");
            continue;
        }
        request->error_code = error;
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Unable to connect to remote host (errno = %d).\n", error);
        break;
    }
    std::string ssl_error;
    if (connected && kind == Kind::Secure) {
        // Runs on the connected socket, before the connection is counted or its address stored. A
        // failure clears connected and so shares the cleanup below with a failed connect, while
        // ssl_error remembers the reason for the message.
        const int rc = HTTROkit_secureSocInitForHost(socket, HT_SSL_CLIENT_SESSION, host, record);
        if (rc != 0) {
            ssl_error = HTTROkit_errorMessage(rc, record);
            HT_TRACE(HT_TRACE_http, "HTTPS Proxy.. SSL Handshake to origin server failed. Error %s\n", ssl_error.c_str());
            connected = false;
        }
    }
    if (connected) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. connected, socket %d\n", socket->socket);
        // Stored in network byte order, as they stand in the socket address, because
        // HTFindHTTPHost and the pool compare them in that form.
        record->origin.address = address->sin_addr;
        record->origin.port = address->sin_port;
        // The one place here that raises the counter; a later close with count set takes it down
        // again.
        IncLibSNMPOutboundAssociations();
        return 0;
    }
    // Closes a socket that failed to connect or to finish its handshake. It was not counted, so
    // the counter is left alone.
    close_origin(record, false);
    clear_origin_address(record);
    HTForwarder_setDetailedError("connectfail", record);
    // No error is written here, which leaves the output stream free for the next server's answer.
    if (kind == Kind::Plain && retry_elsewhere(record)) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. connect failed try the server/alternate.\n");
        return HT_RETRY;
    }
    // Tested ahead of the other server check, so a failed handshake is reported with its own
    // reason and not as an unreachable host.
    if (kind == Kind::Secure && !ssl_error.empty()) {
        const char *pattern = nlsGetString(kProxyCatalogue, 1, 807,
                                           "Proxy Error: SSL Handshake with upstream server failed. URL \"%s\". Reason \"%s\".\n");
        report(request, failure_status(record), format(pattern, url, ssl_error.c_str()), record);
        return HT_RETRY;
    }
    if (kind == Kind::Secure && retry_elsewhere(record)) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Unable to connect to remote host for `%s' (error_num = %d). try alt server\n",
                 url, request->error_code);
        return HT_RETRY;
    }
    const char *pattern = nlsGetString(
        kProxyCatalogue, 1, 806,
        "Proxy Error: Unable to connect to remote host \"%s\" or host not responding - URL \"%s\", errno: %d\n");
    // Built here and not with format, since this pattern also takes a number. The error code was
    // saved in the request, so the closing above cannot change it.
    char text[2048];
    std::snprintf(text, sizeof text, pattern, host, url, request->error_code);
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Unable to connect to remote host for `%s' (error_num = %d).\n", url,
             request->error_code);
    report(request, failure_status(record), text, record);
    return HT_RETRY;
}

}  // namespace

extern "C" {

void HTForwarder_setDetailedError(const char *name, HTThdGlobals *record) {
    if (record != nullptr) HTErrorInfo_set(record, HTStringToErrnum(name));
}

// Resolves the origin and looks for an open connection to it: in the client connection under
// persist mapping, else in the pool, else on the thread. It returns 0 with the address and host
// filled in and *reuse telling whether a connection is in place, or HT_RETRY with the error
// already written.
int HTFindHTTPHost(HTRequest *request, const char *url, HTURLParts *parts, int *reuse, struct sockaddr_in *address,
                   char **host_out, int pool_allowed, HTThdGlobals *record) {
    std::memset(address, 0, sizeof *address);
    address->sin_family = AF_INET;
    if (pooling(record)) {
        pool_starter = record;
        // The pool is set up by the first request that needs it. The other threads wait in
        // pthread_once until that is done, so pool_result is ready when it is read.
        pthread_once(&pool_once, start_pool);
        if (pool_result != 0) {
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. oSockPoolInit failed");
            std::exit(1);
        }
    }
    const HTProtocol *protocol = HTAnchor_protocol(request->anchor);
    const bool secure = protocol != nullptr && std::strcmp(protocol->name, "https") == 0;
    // The default for the scheme is put in before the host text is parsed into the same address.
    address->sin_port = htons(secure ? 443 : 80);
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Direct access for %s\n", url);
    const char *host = parts->host != nullptr ? parts->host : "";
    if (const char *at = std::strrchr(host, '@')) host = at + 1;
    *host_out = HTMemPoolStrdup(host, record);
    if (HTParseInet(address, host, record) != 0) {
        // Saved at once, before the trace and message calls below can change it.
        const int error = h_errno;
        request->error_code = error;
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. HTParseInet failed for host %s, error %d\n", host, error);
        // A host that does not exist is the client's fault; a name server that
        // fails (for now) is the proxy's.
        if (error == HOST_NOT_FOUND) {
            const char *pattern = nlsGetString(
                kProxyCatalogue, 1, 805,
                "Proxy Error: Host name \"%s\" not recognized or host not found  - URL \"%s\"\n");
            HTForwarder_setDetailedError("nopartner", record);
            report(request, 400, format(pattern, host, url), record);
        } else {
            const char *pattern =
                nlsGetString(kProxyCatalogue, 1, 812, "Proxy Error: Unable to Resolve host name \"%s\" - URL \"%s\"\n");
            HTForwarder_setDetailedError("httpunreshost", record);
            report(request, failure_status(record), format(pattern, host, url), record);
        }
        return HT_RETRY;
    }
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address->sin_addr, dotted, sizeof dotted);
    // The port is turned into host byte order for reading; the stored one stays in network order.
    std::snprintf(record->origin.text, sizeof record->origin.text, "%s:%d", dotted, ntohs(address->sin_port));
    HT_TRACE(HT_TRACE_http, "HTTP Proxy.. find server host:port %s.\n", record->origin.text);
    SessionInfo *session = client_connection(record);
    if (!persist_mapping(record)) {
        if (pooling(record)) {
            // Leaves *reuse as the caller set it, so callers start it at 0. The response half
            // comes this way when it needs a new connection for its resend.
            if (!pool_allowed) return 0;
            HTSocket *pooled = GetSockPoolConnection(address->sin_addr.s_addr, address->sin_port, record);
            if (pooled == nullptr) {
                HT_TRACE(HT_TRACE_http, "HTTP Proxy.. no existing connection found\n");
                *reuse = 0;
                return 0;
            }
            // The thread's previous connection, if any, stays its own problem.
            if (record->origin.socket != nullptr && record->origin.socket != pooled) close_origin(record, true);
            // The pool's connection takes the place of the thread's earlier one, which was closed
            // and counted off first. It was counted when it was opened, so the counter is not
            // raised again.
            set_origin_socket(pooled, record);
            HTSocketTable_addSocket(pooled->socket, record);
            record->origin.address = address->sin_addr;
            record->origin.port = address->sin_port;
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. using existing proxy connection to %s on socket %d\n",
                     record->origin.text, pooled->socket);
            *reuse = 1;
            return 0;
        }
        // The connection on the thread is reused if address and port match and its descriptor is
        // still open. After a close the zeroed address and the null socket both rule this out.
        const bool same = record->origin.address.s_addr == address->sin_addr.s_addr &&
                          record->origin.port == address->sin_port && record->origin.socket != nullptr &&
                          record->origin.socket->socket >= 0;
        *reuse = same ? 1 : 0;
        if (same)
            HT_TRACE(HT_TRACE_http, "HTTP Proxy.. using existing proxy connection to %s on socket %d\n",
                     record->origin.text, record->origin.socket->socket);
        return 0;
    }
    // Persist mapping goes by the client connection, so session must be set here.
    HTSocket *saved = session->saved_socket;
    if (saved != nullptr && saved->socket >= 0 && session->saved_origin_address.s_addr == address->sin_addr.s_addr &&
        session->saved_origin_port == address->sin_port) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. use reversed server side socket for persist request.\n");
        if (record->origin.socket != nullptr && record->origin.socket != saved) close_origin(record, true);
        set_origin_socket(saved, record);
        HTSocketTable_addSocket(saved->socket, record);
        record->origin.address = session->saved_origin_address;
        record->origin.port = session->saved_origin_port;
        // The thread owns the connection again. Clearing the saved pointer keeps the client
        // connection from handing out or closing the same socket while this request uses it.
        session->saved_socket = nullptr;
        session->saved_origin_socket = 0;
        *reuse = 1;
        return 0;
    }
    if (saved != nullptr) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Miss match. Host: 0x%x <-> 0x%x, Port: 0x%x <-> 0x%x.\n",
                 session->saved_origin_address.s_addr, address->sin_addr.s_addr, session->saved_origin_port,
                 address->sin_port);
        if (record->origin.socket != nullptr && record->origin.socket != saved) close_origin(record, true);
        // A saved connection to another origin is moved to the thread although it cannot serve
        // this request. With *reuse at 0 the caller opens a new one, and open_connection first
        // closes this one and takes it off the counter.
        set_origin_socket(saved, record);
        HTSocketTable_addSocket(saved->socket, record);
        session->saved_socket = nullptr;
        session->saved_origin_socket = 0;
    }
    *reuse = 0;
    return 0;
}

int HTGetHTTPConnection(struct sockaddr_in *address, HTRequest *request, const char *url, const char *host,
                        HTThdGlobals *record) {
    return open_connection(address, request, url, host, record, Kind::Plain);
}

int HTGetHTTPSConnection(struct sockaddr_in *address, HTRequest *request, const char *url, const char *host,
                         HTThdGlobals *record) {
    return open_connection(address, request, url, host, record, Kind::Secure);
}

// Closes a socket that may or may not be the thread's own. The thread's origin socket goes through
// close_origin, which also ends its registration with the poll threads and detaches it from the
// record; another one is closed directly. A nonzero count takes the connection off the outbound
// counter.
void CompleteSocketClose(HTSocket *socket, HTThdGlobals *record, int count) {
    if (record == nullptr) return;
    if (socket != nullptr && socket == record->origin.socket) close_origin(record, count != 0);
    else if (socket != nullptr && socket->socket >= 0) {
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Closing socket %d\n", socket->socket);
        HTSOCKET_CLOSE(socket, record);
        if (count != 0) DecLibSNMPOutboundAssociations();
    }
    clear_origin_address(record);
}

// May be called with no connection on the thread, as the error paths do: a null socket leaves just
// the stored address to be cleared.
void HTOrigin_close(HTThdGlobals *record) {
    if (record != nullptr) CompleteSocketClose(record->origin.socket, record, 1);
}

// Lets go of a connection that lives on elsewhere, such as in the pool. The registration, the
// table entry and the record's pointers are dropped, but the descriptor stays open and the
// outbound counter is unchanged.
void CompleteSocketNoClose(HTSocket *socket, HTThdGlobals *record, int) {
    if (record == nullptr) return;
    if (socket != nullptr && socket->socket >= 0) {
        drop_registration(record);
        HTSocketTable_removeSocket(socket->socket, record);
        HT_TRACE(HT_TRACE_http, "HTTP Proxy.. Not Closing socket %d\n", socket->socket);
    }
    // The record is detached just when it holds this very socket; a different one on the thread
    // keeps its pointer and its input buffer.
    if (socket == record->origin.socket) {
        record->origin.socket = nullptr;
        record->request.origin_input = nullptr;
    }
    clear_origin_address(record);
}

}  // extern "C"
