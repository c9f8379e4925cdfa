#pragma once
// Connection management (--connmgmt): a request whose request half has gone
// to the origin waits in the central table, off every worker, until the poll
// threads report its origin socket; then a worker runs the response half.
// The per-thread record the request runs on waits with it, so the response
// half finds the same origin socket, retry flag and response-pending flag:
// under connection management a client connection is served on a record
// taken from the host's shelf, which travels between workers.

#include "client_stream.h"
#include "host.h"

namespace proxyhost {

struct Pending {
    unsigned long sequence;  // first: the poll threads trace it
    SessionInfo *session;
    HTSocket *socket;        // the client's
    HTThdGlobals *record;
    HTRequest *request;
    ClientStream *client;
    const char *line;        // the request line, for the access log
    const char *url;
    int origin_fd;           // registered with the poll threads while it waits
};

bool ConnectionManaged();

// A record for a client connection, and back to the shelf with it.
HTThdGlobals *TakeRecord();
void ReleaseRecord(HTThdGlobals *record);

// Makes record the calling thread's record while it lives.
class RecordInUse {
public:
    explicit RecordInUse(HTThdGlobals *record);
    ~RecordInUse();
    RecordInUse(const RecordInUse &) = delete;
    RecordInUse &operator=(const RecordInUse &) = delete;

private:
    HTThdGlobals *previous_;
};

// Enters the request into the central table and registers its origin socket
// with the poll threads, which hand it to respond on a worker. False when the
// answer is to be read at once (already buffered, or no origin socket to
// wait for): the caller runs the response half itself. After true the
// caller must not touch the request, its record or its connection again.
bool AwaitResponse(Pending *pending, HTWorkFunction respond);
// The pending request a respond work item names, out of the table and the
// poll threads; null when it is not (or no longer) there.
Pending *ClaimResponse(HTWorkDescription *description);

}  // namespace proxyhost
