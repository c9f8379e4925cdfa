#pragma once
// The host's state behind one request record: its pool, the headers as
// received, the forwarded request's headers, the response's header edits and
// the origin's answer. Reached from the record's host_data.

#include <sys/types.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api_host.h"

namespace proxyhost {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ResponseEdit {
    std::string name, value;
    long mode;
};

struct HostRequest {
    HTAPIRequest record{};
    HTAPIContext context{};
    HTAPIProtocol protocol{};
    HTAPIConnection connection{};
    std::vector<void *> pool;           // freed with the request
    std::set<void *> heap_copies;       // slot 10's copies still owned by fields
    HeaderList received;                // every request header
    HeaderList forwarded;               // the headers the origin gets
    std::vector<ResponseEdit> edits;    // HTTP_ headers set by plug-ins
    HeaderList origin_headers;          // the origin's answer
    long origin_status = 0;
    long status_edit = 0;               // HTTP_STATUS/RESPONSE set by a plug-in
    std::string reason_edit;
    std::string origin_reason;
    std::string origin_head;            // the raw header block
    bool proxied = false;               // absolute form or a --reverse mapping
    bool head_sent = false;
    bool answered = false;
    bool chunked_request = false;
    HTSocket *socket = nullptr;
    HTInputSocket *input = nullptr;
    HTThdGlobals *thread = nullptr;
    HTStream *client = nullptr;         // the stream that writes to the client
    HTStream *chain = nullptr;          // filters and transmogrifiers in front of it
    std::string pics_label;
    FILE *cgi_output = nullptr;
    pid_t cgi_pid = -1;
    long client_port = 0;
};

inline HostRequest *Host_of(void *request) {
    return request != nullptr ? static_cast<HostRequest *>(static_cast<HTAPIRequest *>(request)->host_data) : nullptr;
}

HostRequest *HostRequest_new(const PluginRequestHead &head);
void HostRequest_delete(HostRequest *request);
void *HostPool_alloc(HostRequest *request, size_t size);
char *HostPool_strdup(HostRequest *request, const std::string &text);

// Moves what the client socket read and wrote since the last call into the
// connection's counters (CLIENT_RBYTES, CLIENT_WBYTES); called at every read
// and write of the client connection.
void CountClientBytes(HostRequest *request);

// The response line and header block as the client gets it.
std::string ResponseHead(HostRequest *request);
// Runs the request against its target and sends the answer: >= 0 done.
long ForwardRequest(HostRequest *request);

// The library's exports the host calls.
struct Library {
    void *handle = nullptr;
    int (*set_api_callbacks)(HTAPIcallback *) = nullptr;
    HTAPIdata *(*data_new)(void *) = nullptr;
    void (*data_delete)(HTAPIdata *, void *) = nullptr;
    HTStream *(*filter_new)(HTStream *, void *, void *, void *, void *) = nullptr;
    HTStream *(*cgi_new)(HTStream *, void *) = nullptr;
    HTStream *(*transmogrify_new)(HTStream *, HTAPITransmogrifierModule *, void *) = nullptr;
    void (*async_done)(void *) = nullptr;
    void (*read)(void *, char *, unsigned long *, long *) = nullptr;
};
Library &TheLibrary();

// The stream that writes the response to the client socket (the head first).
HTStream *ClientOut_new(HostRequest *request);
// The client stream behind the configured filters and transmogrifiers.
HTStream *ResponseChain(HostRequest *request);

extern pthread_key_t request_key;
HTAPIAtom *HostAtom(const char *text);
const char *HostReason(long status);

}  // namespace proxyhost
