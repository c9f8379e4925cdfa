#pragma once
/* The layout of HTThdGlobals, the per-thread record, for the library's own
 * units. Programs see the record as opaque and use the accessors of
 * library/core/work_thread.h. The request area and the session state are
 * reset at every REQUEST and SESSION start; units that keep per-request or
 * per-session fields add them to those two records and to their resets
 * (library/core/startup_hooks.cpp). */

#include <pthread.h>
#include <time.h>

#include "library/core/errors.h"
#include "library/core/ht_defs.h"
#include "library/session/session_info.h"

HT_BEGIN_DECLS

#define HT_MODULE_SLOTS 10
#define HT_THREAD_EYECATCHER "QXBLTHD"
#define HT_SESSION_EYECATCHER "QXBSESS"

/* Per-request state of the protocol modules. */
typedef struct HTRequestArea {
    char *request_buffers[2]; /* heap buffers freed at the end of a request */
    int origin_readable;      /* 1 at REQUEST start */
    int close_origin;         /* 1 at REQUEST start */
    int use_connection_management; /* 1 at REQUEST start */
    int flush_after_headers;  /* 1 at REQUEST start */
    int request_kind;         /* -1 at REQUEST start */
    int markers[6];           /* -1 at REQUEST start */
} HTRequestArea;

/* Per-session state, cleared at SESSION start; the exception frame chain is
 * its last field. */
typedef struct HTSessionState {
    int origin_socket;
    struct in_addr origin_address;
    int origin_port;
    char origin_text[HT_ADDRESS_TEXT_SIZE];
    int request_timed_out;
    unsigned long session_counters[4];
    HTExcFrame *exception_frames; /* innermost out-of-memory handler frame */
} HTSessionState;

/* The area whose address HTClientRespHeaders_extract gives; its fields belong
 * to the response header unit. */
typedef struct HTClientRespHeaders {
    void *words[8];
} HTClientRespHeaders;

struct HTThdGlobals {
    char eyecatcher[8]; /* "QXBLTHD" */
    void *module_data[HT_MODULE_SLOTS];
    int thread_type;
    pthread_t thread_id;
    int server_port;      /* the session's server port, copied at SESSION start */
    time_t activity_time; /* stamped by name resolution and socket activity */
    HTRequestArea request;
    int error_info;
    int error_page_flag;
    time_t request_start_time;
    time_t session_start_time;
    char session_eyecatcher[8]; /* "QXBSESS" */
    SessionInfo *session;       /* the session area below, or a pooled record */
    HTClientRespHeaders client_resp_headers;
    unsigned char after_client_resp_headers[40];
    HTLibraryConfig *config;
    HTSessionState session_state;
    SessionInfo session_area;
};

HT_END_DECLS
