// The session pool: a free list under sessionLock, records with buffers at
// its head and those without at its tail.

#include "library/session/session_pool.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "library/core/ht_alloc.h"
#include "library/session/input_socket.h"
#include "library/trace/trace.h"

extern "C" {
// These counters change only with sessionLock held; HTConnGetSessionStats takes the same lock to
// read a consistent set.
int zal_countSessions = 0;
int zal_maxCountSessions = 0;
int zal_freeSessionBufs = 0;
int zal_sessErrors = 0;
}

namespace {

pthread_mutex_t sessionLock = PTHREAD_MUTEX_INITIALIZER;
SessionInfo *free_head = nullptr;
SessionInfo *free_tail = nullptr;

// The list helpers take no lock themselves; the caller must hold sessionLock. On an empty list the
// record becomes both head and tail.
void push_head(SessionInfo *session) {
    session->previous = nullptr;
    session->next = free_head;
    if (free_head != nullptr) free_head->previous = session;
    free_head = session;
    if (free_tail == nullptr) free_tail = session;
}

void push_tail(SessionInfo *session) {
    session->next = nullptr;
    session->previous = free_tail;
    if (free_tail != nullptr) free_tail->next = session;
    free_tail = session;
    if (free_head == nullptr) free_head = session;
}

// Taking the last record must clear the tail as well, or the next push_tail would link to a record
// that has been handed out.
SessionInfo *pop_head() {
    SessionInfo *session = free_head;
    if (session == nullptr) return nullptr;
    free_head = session->next;
    if (free_head != nullptr)
        free_head->previous = nullptr;
    else
        free_tail = nullptr;
    session->next = session->previous = nullptr;
    return session;
}

// The loop variable is a reference, so the null is written into the record itself and a second
// pass frees nothing twice.
void free_buffers(SessionInfo *session) {
    for (void *&buffer : session->buffers) {
        HTAlloc_free(buffer);
        buffer = nullptr;
    }
}

}  // namespace

extern "C" {

// When memory runs out the result is -1, but the records made so far stay in the list, while the
// pool size still shows the count asked for.
int initSessions(int count) {
    pthread_mutex_lock(&sessionLock);
    free_head = free_tail = nullptr;
    zal_maxCountSessions = count;
    zal_countSessions = zal_freeSessionBufs = zal_sessErrors = 0;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        auto *session = static_cast<SessionInfo *>(HTAlloc_calloc(1, sizeof(SessionInfo)));
        if (session == nullptr) {
            std::fprintf(stderr, "Error allocating SessionInfo: %d\n", errno);
            result = -1;
            break;
        }
        session->sequence = static_cast<unsigned long>(i);
        // Only the first 64 records get a buffer at once. With a count of 100, records 0 to 63 go
        // in at the head, so 63 is handed out first, and 64 to 99 follow at the tail without
        // buffers.
        if (zal_freeSessionBufs < HT_SESSION_FREE_BUFFERS) {
            session->input = HTInputSocket_newHeap(nullptr, nullptr);
            if (session->input == nullptr) {
                std::fputs("getSession: Could not obtain buffer for request\n", stderr);
                // The record is not in the list yet, so it has to be freed here.
                HTAlloc_free(session);
                result = -1;
                break;
            }
            ++zal_freeSessionBufs;
            push_head(session);
        } else {
            // Records without a buffer go last, so that those with one are
            // handed out first, as after a return.
            push_tail(session);
        }
    }
    pthread_mutex_unlock(&sessionLock);
    return result;
}

SessionInfo *getSession(void) {
    pthread_mutex_lock(&sessionLock);
    // The head is only looked at for now. It is unlinked after a buffer is certain, so a shortage
    // leaves the list as it was with nothing to undo.
    SessionInfo *session = free_head;
    if (session == nullptr) {
        pthread_mutex_unlock(&sessionLock);
        return nullptr;
    }
    if (session->input != nullptr) {
        --zal_freeSessionBufs;
    } else {
        // The buffer is allocated with the mutex held: the pool has no
        // out-of-memory jump on this path (a shortage gives null).
        session->input = HTInputSocket_newHeap(nullptr, nullptr);
        if (session->input == nullptr) {
            pthread_mutex_unlock(&sessionLock);
            std::fputs("getSession: Could not obtain buffer for request\n", stderr);
            return nullptr;
        }
    }
    pop_head();
    ++session->use_count;
    // Clears what the previous user left about a kept origin connection, so that it cannot be
    // taken for this session's own.
    session->persist_mapping = 0;
    session->saved_origin_socket = 0;
    std::memset(&session->saved_origin_address, 0, sizeof session->saved_origin_address);
    session->saved_origin_port = 0;
    session->saved_socket = nullptr;
    session->buffers[0] = session->buffers[1] = session->buffers[2] = nullptr;
    HT_TRACE(HT_TRACE_connection_pool, "getSession found seq = %lu\n", session->sequence);
    ++zal_countSessions;
    session->in_use = 1;
    pthread_mutex_unlock(&sessionLock);
    return session;
}

// Every record handed out must come back exactly once, since linking a record twice would break
// the list. Its heap buffers are freed here, so the caller must not keep pointers to them.
void putSession(SessionInfo *session) {
    if (session == nullptr) return;
    pthread_mutex_lock(&sessionLock);
    --zal_countSessions;
    HT_TRACE(HT_TRACE_connection_pool, "putSession called for seq = %d\n", static_cast<int>(session->sequence));
    --session->use_count;
    std::memset(session->state, 0, sizeof session->state);
    session->state_words[0] = session->state_words[1] = 0;
    session->in_use = 0;
    free_buffers(session);
    if (session->input == nullptr) ++zal_sessErrors;
    // With 64 free buffers already in the pool, this record's buffer is freed and the record goes
    // to the tail, leaving the count at 64. With 63, it keeps its buffer, goes to the head and
    // brings the count to 64.
    if (zal_freeSessionBufs > HT_SESSION_FREE_BUFFERS - 1) {
        HTInputSocket_freeHeap(session->input);
        session->input = nullptr;
        push_tail(session);
    } else {
        push_head(session);
        // A record that came back without a buffer must not be counted, because getSession lowers
        // the count only for records that have one.
        if (session->input != nullptr) ++zal_freeSessionBufs;
    }
    pthread_mutex_unlock(&sessionLock);
}

void HTConnGetSessionStats(HTSessionStats *out) {
    if (out == nullptr) return;
    pthread_mutex_lock(&sessionLock);
    out->handed_out = zal_countSessions;
    out->pool_size = zal_maxCountSessions;
    out->errors = zal_sessErrors;
    out->free_buffers = zal_freeSessionBufs;
    pthread_mutex_unlock(&sessionLock);
}

}  // extern "C"
