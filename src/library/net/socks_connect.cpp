// Connecting an HTSocket: directly, through the old-style SOCKS server, or
// as the socks.conf rules say, with failover along a rule's server list.

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>

#include <cstdlib>
#include <cstring>

#include "library/core/library_config.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/net/socket.h"
#include "library/net/socket_table.h"
#include "library/net/socks.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

namespace {

// Records the time of the latest network activity in the thread's record; a null record is
// accepted and skipped, so callers need no check of their own.
void stamp(HTThdGlobals *record) {
    if (record != nullptr) record->activity_time = HTtime();
}

// Returns 0, or -1 with errno set, just as connect does, so callers can copy errno into the
// socket. Despite the name it never calls connect twice: after EINTR a second call would report
// EALREADY or EISCONN instead of the real outcome.
int connect_retrying(int fd, const struct sockaddr *address, socklen_t length) {
    int result = ::connect(fd, address, length);
    // An interrupted connect goes on in the background: wait for its end.
    if (result != 0 && errno == EINTR) {
        // POLLOUT is signalled once the connect has ended, in success or failure; the timeout of
        // -1 waits without limit.
        struct pollfd entry = {fd, POLLOUT, 0};
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
        // Becoming writable only says that the connect is over. SO_ERROR holds its result: 0 for
        // success, otherwise an error number such as ECONNREFUSED, which then goes into errno with
        // a result of -1.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        errno = error;
        result = error == 0 ? 0 : -1;
    }
    return result;
}

// The fallback applies when there is no record, no SOCKS configuration or no user id in it. The
// result is borrowed from the configuration or is a literal, so it must not be freed.
const char *user_id_of(HTThdGlobals *record) {
    HTSocksConfig *socks = record != nullptr ? HTSocks_of(record->config) : nullptr;
    return socks != nullptr && socks->user_id != nullptr ? socks->user_id : "zal";
}

// Takes the options off a failed socket, closes it and opens a fresh one with
// the same options; null when no new socket could be opened.
HTSocket *replace_socket(HTSocket *old_socket, HTThdGlobals *record) {
    HTSocketOption *options = old_socket->options;
    // Detached before the close, so that the list stays in our hands whatever closing does with
    // the options the old socket still holds.
    old_socket->options = nullptr;
    HTSOCKET_CLOSE(old_socket, record);
    HTSocket *fresh = HTSocket_new(AF_INET, SOCK_STREAM, IPPROTO_TCP, "socks", HT_SOCKS_PORT, record);
    if (fresh == nullptr) {
        // With no socket to take it over, the list has no owner left and is released here; next is
        // read before its node is freed.
        while (options != nullptr) {
            HTSocketOption *next = options->next;
            std::free(options->value);
            std::free(options);
            options = next;
        }
        return nullptr;
    }
    // Ownership of the list passes to the new socket, and a later replacement can carry it over
    // again.
    fresh->options = options;
    for (HTSocketOption *option = options; option != nullptr; option = option->next) {
        // A refused option does not stop the others: its errno is kept in the new socket, and the
        // socket is still returned.
        if (::setsockopt(fresh->socket, option->level, option->name, option->value, option->length) != 0) {
            fresh->error = errno;
            HT_TRACE(HT_TRACE_socks, "Socks....... unable to set option for new socket %d, errno %d\n", fresh->socket,
                     errno);
        }
    }
    return fresh;
}

}  // namespace

extern "C" {

// Builds a SOCKS version 4 CONNECT request: version, command, port, address, then the user id.
// There is no length argument, so the buffer must hold 8 + strlen(user_id) + 1 bytes. For the id
// "zal" the result is 8 + 4 = 12.
int HTSocks_encodeRequest(unsigned char *buffer, const struct sockaddr_in *destination, const char *user_id) {
    buffer[0] = 4;
    buffer[1] = 1;
    std::memcpy(buffer + 2, &destination->sin_port, 2);        // already in network order
    std::memcpy(buffer + 4, &destination->sin_addr.s_addr, 4);  // already in network order
    // The terminating zero is counted because it goes over the wire and marks the end of the user
    // id.
    const size_t length = std::strlen(user_id) + 1;
    std::memcpy(buffer + 8, user_id, length);
    return static_cast<int>(8 + length);
}

// Connects to one SOCKS server and asks it to reach the destination; 0 means the server granted
// the request. A failed socket is left open here, and replacing it is up to
// HTSocks_connectServerList.
int HTSocket_connectSocks(HTSocket *socket, const struct sockaddr_in *destination, const struct sockaddr_in *server,
                          HTThdGlobals *record) {
    if (socket == nullptr || destination == nullptr || server == nullptr) return -1;
    struct sockaddr_in target = {};
    target.sin_family = AF_INET;
    // Only the address is taken from the server entry; its port is ignored in favour of
    // HT_SOCKS_PORT.
    target.sin_addr = server->sin_addr;
    target.sin_port = htons(HT_SOCKS_PORT);
    HT_TRACE(HT_TRACE_socks, "Socks....... Attempting to connect to socks server %lu\n",
             static_cast<unsigned long>(server->sin_addr.s_addr));
    if (connect_retrying(socket->socket, reinterpret_cast<struct sockaddr *>(&target), sizeof target) != 0) {
        socket->error = errno;
        HT_TRACE(HT_TRACE_socks, "Socks....... it didn't want to talk to us (errno=%d).\n", errno);
        return -1;
    }
    stamp(record);
    const char *user_id = user_id_of(record);
    const size_t user_length = std::strlen(user_id);
    unsigned char request[8 + 256];
    // Behind the 8 header bytes there is room for 256, that is 255 characters and the zero. A
    // longer id must be turned away before encoding, which does no bounds check.
    if (user_length > 255) return -1;
    HTSocks_encodeRequest(request, destination, user_id);
    HTSocket_writemsg(socket, reinterpret_cast<const char *>(request), 8, record);
    HTSocket_writemsg(socket, reinterpret_cast<const char *>(request + 8), static_cast<int>(user_length + 1), record);
    char reply[8] = {};
    const int received = receive_all(socket, reply, sizeof reply, 0);
    stamp(record);
    // Byte 1 of the reply is the result code and is examined only if it arrived; 90 is the
    // protocol's "request granted". The cast keeps codes above 127 from turning negative.
    if (received >= 2 && static_cast<unsigned char>(reply[1]) == 90) return 0;
    HT_TRACE(HT_TRACE_socks, "Socks....... receive failed: reply code=%d, errno=%d\n",
             received >= 2 ? static_cast<unsigned char>(reply[1]) : -1, socket->error);
    return -1;
}

// Tries the servers in list order until one grants the request. On return *variable may be another
// socket than before, or null if none could be opened, so callers must read it again. An empty
// list gives -1 and leaves the socket alone.
int HTSocks_connectServerList(HTSocket **variable, const struct sockaddr_in *destination, HTList *servers,
                              HTThdGlobals *record) {
    HTList *cursor = servers;
    auto *server = static_cast<struct sockaddr_in *>(HTList_nextObjectF(&cursor));
    while (server != nullptr) {
        HT_TRACE(HT_TRACE_socks, "Socks....... calling connectSocks with %lu\n",
                 static_cast<unsigned long>(server->sin_addr.s_addr));
        const int result = HTSocket_connectSocks(*variable, destination, server, record);
        HT_TRACE(HT_TRACE_socks, "Socks....... connect rc=%d\n", result);
        if (result == 0) {
            HT_TRACE(HT_TRACE_socks, "Socks....... connected to server\n");
            return 0;
        }
        // The next server is fetched before the socket is replaced: after the last failure the
        // caller keeps the failed socket, with its error, instead of a fresh one that was never
        // connected. Between two servers a new socket is needed, since the old one may already be
        // connected to the server that refused.
        server = static_cast<struct sockaddr_in *>(HTList_nextObjectF(&cursor));
        if (server == nullptr) break;
        *variable = replace_socket(*variable, record);
        if (*variable == nullptr) return -1;
    }
    return -1;
}

// Picks the route in a fixed order: the old-style server first, then the socks.conf rules, then a
// direct connection. It takes a pointer to the caller's socket pointer because failover along a
// server list can replace the socket.
int HTSocket_connect(HTSocket **variable, const struct sockaddr *destination, socklen_t length,
                     HTThdGlobals *record) {
    if (variable == nullptr || *variable == nullptr) return -1;
    HTSocket *socket = *variable;
    HTSocketTable_checkSocket(socket->socket, record);
    HTLibraryConfig *config = record != nullptr ? record->config : nullptr;
    // An address of zero means that no outgoing address is configured. The local port stays 0, so
    // the system chooses one. A failed bind is only traced, and the connect goes ahead.
    if (config != nullptr && config->outgoing_bind_address.s_addr != 0) {
        struct sockaddr_in local = {};
        local.sin_family = AF_INET;
        local.sin_addr = config->outgoing_bind_address;
        const int result = ::bind(socket->socket, reinterpret_cast<struct sockaddr *>(&local), sizeof local);
        HT_TRACE(HT_TRACE_socks, "Socks....... ret = %d, bind outgoing connection to IP 0x%x.\n", result,
                 static_cast<unsigned int>(local.sin_addr.s_addr));
    }
    HTSocksConfig *socks = HTSocks_of(config);
    const auto *target = reinterpret_cast<const struct sockaddr_in *>(destination);
    if (socks != nullptr && socks->old_style) {
        HT_TRACE(HT_TRACE_socks, "Socks....... old-style configured.\n");
        struct sockaddr_in server = {};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = socks->old_style_server;
        return HTSocket_connectSocks(socket, target, &server, record);
    }
    // Rules are consulted for IPv4 destinations only, since the lookup and the SOCKS request both
    // work on a sockaddr_in; other families go direct.
    if (socks != nullptr && socks->rules != nullptr && destination->sa_family == AF_INET) {
        HT_TRACE(HT_TRACE_socks, "Socks....... checking if socks.conf says to use socks...\n");
        HTList *servers = nullptr;
        const int kind = check_cconf(target, &servers, record);
        HT_TRACE(HT_TRACE_socks, "Socks....... check_cconf says \"%d\".\n", kind);
        if (kind == HT_SOCKS_SOCKD) {
            HT_TRACE(HT_TRACE_socks, "Socks....... socks config sez: connect with socks servers=\"%p\"...\n",
                     static_cast<void *>(servers));
            // From this call on the local socket pointer may be stale, because the list walk can
            // close that socket and store another in *variable. Nothing below may use it on this
            // path.
            const int result = HTSocks_connectServerList(variable, target, servers, record);
            if (result != 0)
                HT_TRACE(HT_TRACE_socks, "Socks....... unable to connect with socks servers=\"%p\"...\n",
                         static_cast<void *>(servers));
            return result;
        }
        // A deny rule ends the attempt before any connect is made.
        if (kind == HT_SOCKS_DENY) {
            HT_TRACE(HT_TRACE_socks, "Socks....... socks.conf says \"deny the ford to the hostiles\".\n");
            return -1;
        }
        HT_TRACE(HT_TRACE_socks, "Socks....... socks.conf says be direct.\n");
    } else {
        HT_TRACE(HT_TRACE_socks,
                 "Socks....... flexibleSocks directive set to off or no socks.conf in config %lx; going direct.\n",
                 reinterpret_cast<unsigned long>(config));
    }
    const int result = connect_retrying(socket->socket, destination, length);
    // errno is saved at once, before a later call can overwrite it. The activity time is then
    // updated for failures as well.
    if (result != 0) socket->error = errno;
    stamp(record);
    return result;
}

}  // extern "C"
