// The central table of pending requests and the shelf of records that
// travel with client connections under connection management.

#include "pending.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "library/core/globals.h"

namespace proxyhost {
namespace {

// How long the poll threads wait for an origin's answer before the response
// half runs anyway (and reads what comes, as without connection management).
constexpr int kAnswerWaitSeconds = 300;

std::mutex shelf_mutex;
std::vector<HTThdGlobals *> *shelf = new std::vector<HTThdGlobals *>;

std::mutex table_mutex;
// By origin descriptor: a descriptor is registered for one request at a time.
std::unordered_map<int, Pending *> *table = new std::unordered_map<int, Pending *>;

Pending *take(int fd) {
    std::lock_guard<std::mutex> lock(table_mutex);
    const auto found = table->find(fd);
    if (found == table->end()) return nullptr;
    Pending *pending = found->second;
    table->erase(found);
    return pending;
}

std::atomic<HTWorkFunction> respond_function{nullptr};

// On a poll thread: the origin answered, failed or kept silent too long.
void origin_ready(void *argument, int timed_out) {
    auto *pending = static_cast<Pending *>(argument);
    HTWorkDescription description = {};
    description.words[0] = pending;
    description.words[1] = reinterpret_cast<void *>(static_cast<long>(pending->origin_fd));
    description.words[6] = reinterpret_cast<void *>(static_cast<long>(TheHost().server_port));
    if (timed_out) ErrorLog("Host........ no answer yet from the origin of seq %lu; reading it on a worker.\n", pending->sequence);
    // Queued when every worker is busy: a poll thread must not wait.
    const HTWorkFunction respond = respond_function.load();
    if (scm_RunOnThread(respond, &description, HT_RUN_QUEUE) == 0 && scm_RunOnThread(respond, &description, HT_RUN_WAIT) == 0)
        ErrorLog("Host........ no worker takes the answer of seq %lu: the pool has stopped.\n", pending->sequence);
}

}  // namespace

bool ConnectionManaged() { return HTMyStaticConfig.connection_management != 0; }

HTThdGlobals *TakeRecord() {
    {
        std::lock_guard<std::mutex> lock(shelf_mutex);
        if (!shelf->empty()) {
            HTThdGlobals *record = shelf->back();
            shelf->pop_back();
            return record;
        }
    }
    // A record made as a worker makes its own; making it makes it the
    // thread's, which it must not stay.
    HTThdGlobals *previous = lib_gettp();
    HTThdGlobals *record = HTInitThd(HT_THREAD_WORKER);
    pthread_setspecific(GetHTThreadKey(), previous);
    return record;
}

void ReleaseRecord(HTThdGlobals *record) {
    std::lock_guard<std::mutex> lock(shelf_mutex);
    shelf->push_back(record);
}

RecordInUse::RecordInUse(HTThdGlobals *record) : previous_(lib_gettp()) {
    record->thread_id = pthread_self();
    pthread_setspecific(GetHTThreadKey(), record);
}

RecordInUse::~RecordInUse() { pthread_setspecific(GetHTThreadKey(), previous_); }

bool AwaitResponse(Pending *pending, HTWorkFunction respond) {
    HTThdGlobals *record = pending->record;
    HTSocket *origin = record->origin.socket;
    if (origin == nullptr || origin->socket < 0) return false;
    // Bytes already read from the origin (after an interim answer, say)
    // would never make the socket readable again.
    int waiting = 0;
    if (record->request.origin_input != nullptr) HTInputSocket_getInputPointer(record->request.origin_input, &waiting);
    if (waiting > 0) return false;
    const int fd = origin->socket;
    pending->origin_fd = fd;
    respond_function = respond;
    {
        std::lock_guard<std::mutex> lock(table_mutex);
        (*table)[fd] = pending;
    }
    pending->session->connection.origin_fd = fd;
    HT_TRACE(HT_TRACE_scm, "scm...... request seq %lu waits for socket %d in the central table.\n", pending->sequence, fd);
    if (addNewConnection(fd, origin_ready, pending, kAnswerWaitSeconds) == 0) return true;
    // Not watched: whoever takes it from the table answers it.
    if (take(fd) != pending) return true;
    removeConnection(fd);
    pending->session->connection.origin_fd = 0;
    ErrorLog("Host........ the poll threads cannot watch socket %d; answering seq %lu at once.\n", fd, pending->sequence);
    return false;
}

Pending *ClaimResponse(HTWorkDescription *description) {
    const int fd = static_cast<int>(reinterpret_cast<long>(description->words[1]));
    Pending *pending = take(fd);
    if (pending == nullptr) return nullptr;
    removeConnection(fd);
    // The descriptor is nobody's registration any more: a later close of
    // another origin socket on this connection must not remove it.
    pending->session->connection.origin_fd = 0;
    return pending;
}

}  // namespace proxyhost
