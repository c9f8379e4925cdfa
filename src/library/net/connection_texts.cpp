// Client and server address texts of the session's connection, computed on
// first use and kept in the session area.

#include <cstring>

#include "library/core/thread_record.h"
#include "library/dns/inet.h"
#include "library/net/connection_texts.h"
#include "library/net/socket.h"
#include "library/trace/trace.h"
#include "runtime/threads/pevent.h"

namespace {

// Asks the socket layer for the two addresses of the session's client socket and answers later
// calls from the thread's record. fetch_peer fills the client's address, text and port together
// and marks them with client_port_known; HTSession_setClientSocket clears that mark, so the socket
// has to be set before the client address is asked for. The server's address has no flag: its
// text, once not empty, is the mark. FetchClientHostName does no lookup itself and only waits for
// one already started.
bool fetch_peer(HTThdGlobals *record) {
    SessionInfo *session = record->session;
    HTSocket *socket = record->session_state.client_socket;
    if (session == nullptr || socket == nullptr) return false;
    if (record->session_state.client_port_known) {
        HT_TRACE(HT_TRACE_tcp, "No need..... to call getpeername().\n");
        return true;
    }
    HT_TRACE(HT_TRACE_tcp, "Fetching.... client IP address with getpeername().\n");
    socklen_t length = sizeof session->client_address;
    if (HTSocket_getpeername(socket, reinterpret_cast<struct sockaddr *>(&session->client_address), &length) != 0)
        return false;
    HTInetString(&session->client_address, session->client_host);
    // The port arrives in network byte order: the bytes 0x1F 0x90 become 8080.
    record->session_state.client_port = ntohs(session->client_address.sin_port);
    // Set only after the text and the port are both stored, so a failed getpeername() is tried
    // again on the next call.
    record->session_state.client_port_known = 1;
    return true;
}

}  // namespace

extern "C" {

void HTSession_setClientSocket(HTSocket *socket, HTThdGlobals *record) {
    if (record == nullptr) return;
    record->session_state.client_socket = socket;
    // Without this reset the next client's address calls would answer with the previous client's
    // port and text.
    record->session_state.client_port_known = 0;
}

HTSocket *HTSession_clientSocket(HTThdGlobals *record) {
    return record != nullptr ? record->session_state.client_socket : nullptr;
}

char *FetchHTClientHost(HTThdGlobals *record) {
    static char empty[1] = "";
    if (record == nullptr || record->session == nullptr) return empty;
    if (!fetch_peer(record)) {
        if (record->session_state.client_socket == nullptr) return empty;
    }
    return record->session->client_host;
}

int ClientPort(HTThdGlobals *record) {
    if (record == nullptr || !fetch_peer(record)) return 0;
    return record->session_state.client_port;
}

char *FetchHTServerAddr(HTThdGlobals *record) {
    static char empty[1] = "";
    if (record == nullptr || record->session == nullptr) return empty;
    SessionInfo *session = record->session;
    if (session->server_address_text[0] != '\0') {
        HT_TRACE(HT_TRACE_tcp, "Server...... address already known & formatted.\n");
        return session->server_address_text;
    }
    HTSocket *socket = record->session_state.client_socket;
    if (socket == nullptr) return empty;
    HT_TRACE(HT_TRACE_tcp, "Fetching.... server IP address with getsockname().\n");
    socklen_t length = sizeof session->server_address;
    // On failure the text keeps its empty first byte, so the caller gets an empty string and the
    // next call asks again.
    if (HTSocket_getsockname(socket, reinterpret_cast<struct sockaddr *>(&session->server_address), &length) == 0)
        HTInetString(&session->server_address, session->server_address_text);
    return session->server_address_text;
}

char *FetchClientHostName(HTThdGlobals *record) {
    if (record == nullptr) return nullptr;
    HTSessionState &state = record->session_state;
    if (!state.dns_lookup_started) {
        HT_TRACE(HT_TRACE_dns, "DNS......... lookup never started...returning NULL.\n");
        return nullptr;
    }
    // The wait blocks the calling thread until the event is posted. A finished lookup skips it,
    // and line by line the done flag set below keeps later calls from waiting again.
    if (!state.dns_lookup_done && state.dns_lookup_event != nullptr) {
        HT_TRACE(HT_TRACE_dns, "Waiting..... for DNS lookup to complete.\n");
        pevent_wait(static_cast<pevent_t>(state.dns_lookup_event));
    }
    state.dns_lookup_done = 1;
    HT_TRACE(HT_TRACE_dns, "DNS......... lookup returned %s.\n",
             state.client_host_name != nullptr ? state.client_host_name : "-NULL-");
    return state.client_host_name;
}

}  // extern "C"
