// The "HTVInit" module (slot 0): the per-thread record itself, its resets at
// SESSION and REQUEST start and end, and its accessors.

#include "library/core/thread_record.h"

#include <cstring>

#include "library/core/errors.h"
#include "library/core/globals.h"
#include "library/core/ht_alloc.h"
#include "library/core/source_ids.h"
#include "library/core/startup_hooks.h"
#include "library/core/work_thread.h"
#include "library/time/clock.h"
#include "runtime/threads/pevent.h"

namespace {

// Owns the life of a thread's record through four module functions that the registry calls.
// Creation allocates the record and ties it to the thread key; init and uninit choose by context
// between session and request work and ignore other contexts; destroy releases it. The reset hooks
// of other units run inside these steps, so their order against the clearing here matters. The
// accessors accept a null record.
const char kSourceId[] = HT_SOURCE_ID("HTVINIT ");

// The buffer pointers are overwritten, not freed, so end_request must have released them before
// the next request starts. The non-zero defaults have to follow the memset.
void reset_request_area(HTRequestArea *area) {
    std::memset(area, 0, sizeof *area);
    area->origin_readable = 1;
    area->close_origin = 1;
    area->use_connection_management = 1;
    area->flush_after_headers = 1;
    area->request_kind = -1;
    for (int &marker : area->markers) marker = -1;
}

void start_session(HTThdGlobals *record) {
    SessionInfo *session = record->session;
    if (session != nullptr) {
        std::memset(&session->client_address, 0, sizeof session->client_address);
        std::memset(&session->server_address, 0, sizeof session->server_address);
        std::memset(&session->third_address, 0, sizeof session->third_address);
        // An empty first character is enough to empty the text; the rest of the array keeps its
        // old bytes.
        session->client_host[0] = '\0';
        session->server_address_text[0] = '\0';
        record->server_port = session->connection.server_port;
        if (session->connection.connection_kind == 1) session->keep_alive = -1;
    }
    std::memset(&record->session_state, 0, sizeof record->session_state);
    // The origin connection lives in record->origin, outside the state just cleared, so the hook
    // can still close it before zeroing it.
    HTReset_sessionStart(record);
    record->session_start_time = HTtime();
}

void start_request(HTThdGlobals *record) {
    reset_request_area(&record->request);
    record->request_start_time = HTtime();
    // Runs after the area is cleared, so that nothing the hook sets there is wiped.
    HTReset_requestStart(record);
}

void end_request(HTThdGlobals *record) {
    for (char *&buffer : record->request.request_buffers) {
        HTAlloc_free(buffer);
        // A second REQUEST end without a start in between then finds null and does not free the
        // same buffer twice.
        buffer = nullptr;
    }
    HTReset_requestEnd(record);
}

}  // namespace

extern "C" {

// calloc leaves each field not set here at zero. The incoming record is ignored, since this module
// makes the one that the others share.
HTThdGlobals *HTVInit_create(int, int type, HTThdGlobals *) {
    auto *record = static_cast<HTThdGlobals *>(HTAlloc_calloc(1, sizeof(HTThdGlobals)));
    if (record == nullptr) out_of_memory(kSourceId, "HTVInit_create", __LINE__, sizeof(HTThdGlobals));
    // Set before the rest is filled in; HTWorkThread_threadCreate stores the same pointer again
    // after this returns.
    if (HTThreadKeys_create()) pthread_setspecific(GetHTThreadKey(), record);
    // The session pointer starts at the embedded area but may later point to a pooled record.
    record->session = &record->session_area;
    if (type == HT_THREAD_WORKER) record->session_area.event = pevent_create();
    record->thread_id = pthread_self();
    record->thread_type = type;
    std::memset(record->after_client_resp_headers, 0, sizeof record->after_client_resp_headers);
    // The literal has 7 characters and a terminator, which fill the 8-byte field exactly.
    std::memcpy(record->eyecatcher, HT_THREAD_EYECATCHER, sizeof HT_THREAD_EYECATCHER);
    std::memcpy(record->session_eyecatcher, HT_SESSION_EYECATCHER, sizeof HT_SESSION_EYECATCHER);
    return record;
}

void HTVInit_init(int, int, int context, HTThdGlobals *record) {
    if (record == nullptr) return;
    if (context == HT_CONTEXT_SESSION) start_session(record);
    if (context == HT_CONTEXT_REQUEST) start_request(record);
}

void HTVInit_uninit(int, int, int context, HTThdGlobals *record) {
    if (record == nullptr) return;
    if (context == HT_CONTEXT_SESSION) HTReset_sessionEnd(record);
    if (context == HT_CONTEXT_REQUEST) end_request(record);
}

// The registry destroys in reverse slot order, so with this module in slot 0 the others are
// finished with the record by now.
void HTVInit_destroy(int, int, HTThdGlobals *record) {
    if (record == nullptr) return;
    // Closing the origin connection needs the record, so it comes before the frees.
    HTReset_threadEnd(record);
    // Only the embedded area's members are released; a pooled record that record->session may
    // point to is left alone.
    HTAlloc_free(record->session_area.buffer);
    pevent_destroy(static_cast<pevent_t>(record->session_area.event));
    HTAlloc_free(record);
}

// Gives a pointer into the session, not a copy: the next SESSION start empties the text, so a
// caller that needs it longer must copy it.
char *HTClientHost_extract(HTThdGlobals *record) {
    return record != nullptr && record->session != nullptr ? record->session->client_host : nullptr;
}

char *HTServerAddr_extract(HTThdGlobals *record) {
    return record != nullptr && record->session != nullptr ? record->session->server_address_text : nullptr;
}

// With a null argument or no session *out stays untouched and nothing is reported, so the caller
// should initialise it beforehand.
void HTClientSocketAddress_extract(HTThdGlobals *record, struct sockaddr_in *out) {
    if (record == nullptr || record->session == nullptr || out == nullptr) return;
    std::memcpy(out, &record->session->client_address, sizeof *out);
}

void HTServerSocketAddress_extract(HTThdGlobals *record, struct sockaddr_in *out) {
    if (record == nullptr || record->session == nullptr || out == nullptr) return;
    std::memcpy(out, &record->session->server_address, sizeof *out);
}

int HTErrorInfo_extract(HTThdGlobals *record) { return record != nullptr ? record->error_info : 0; }

void HTErrorInfo_set(HTThdGlobals *record, int error) {
    if (record != nullptr) record->error_info = error;
}

// The address lies inside the record and is valid until HTVInit_destroy frees it.
void *HTClientRespHeaders_extract(HTThdGlobals *record) {
    return record != nullptr ? &record->client_resp_headers : nullptr;
}

}  // extern "C"
