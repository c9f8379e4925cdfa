#pragma once
/* The layout of HTThdGlobals, the per-thread record, for the library's own
 * units. Programs see the record as opaque and use the accessors of
 * library/core/work_thread.h. The request area and the session state are
 * reset at every REQUEST and SESSION start; units that keep per-request or
 * per-session fields add them to those two records and to their resets
 * (library/core/startup_hooks.cpp). */

#include <pthread.h>
#include <time.h>

#include <sys/time.h>

#include "library/core/errors.h"
#include "library/core/ht_defs.h"
#include "library/session/session_info.h"
#include "library/request/server_pref.h"
#include "library/stream/response_status.h"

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
    /* The protocol clients' fields; zero at REQUEST start unless the server
     * sets them for the request. */
    char *request_url;        /* the URL loaded; alternates replace it */
    int bytes_copied;
    char *header_block;       /* the request header block composed for the origin */
    int header_block_length;
    void *buffered_body;
    int buffered_body_length;
    int reverse_proxy;
    char *proxy_override;
    int forwarding_text_switch;
    char *rca_forward_host;
    int raw_rca;
    int expects_continue;
    int response_status_code;
    int body_counter;
    char *forwarding_texts[2];
    int timing_switch;
    char *timing_header_name;
    void *timing_start;
    int cache_write;
    int transfer_size;
    int response_content_length;
    void *application;        /* the record HTApplication_Enter counts */
    int request_timed_out;
    int client_http_version;  /* 0 or less: an HTTP/0.9 client */
    char *request_line;
    char *junction_path;
    SessionInfo *client_connection;
    int scm_retry;
    int response_pending;
    int aborted;              /* the client connection broke */
    void *response_end;       /* HTResponseEnd of the origin answer being copied, or null */
    HTInputSocket *origin_input; /* buffered reading of the origin socket for this request */
    const void *current_client; /* the HTClientEntry of HTClient_lookup; cleared at REQUEST end */
    const char *short_error_text; /* a one-line reason a gateway leaves for the server */
    time_t outbound_ims;          /* the request's if-modified-since time, 0 when none */
    const char *extra_response_header; /* a header line a gateway wants in its error answer */
    const char *ftp_anonymous_password; /* the host's password for anonymous FTP logins, or null */
    char ftp_port_argument[32];   /* the PORT argument of the FTP data connection being made */
} HTRequestArea;

/* The origin connection the HTTP forwarder holds on this thread; it outlives
 * requests (the next request of the session to the same origin reuses it)
 * and is closed when the session or the thread ends. */
typedef struct HTOriginConnection {
    struct HTSocket *socket;
    struct in_addr address; /* network order */
    int port;               /* network order */
    char text[24];          /* dotted address, a colon and the port */
    int retry;
} HTOriginConnection;

/* Per-session state, cleared at SESSION start; the exception frame chain is
 * its last field. */
typedef struct HTSessionState {
    int origin_socket;
    struct in_addr origin_address;
    int origin_port;
    char origin_text[HT_ADDRESS_TEXT_SIZE];
    int request_timed_out;
    unsigned long session_counters[4];
    /* The client connection and the texts fetched from it once per session. */
    struct HTSocket *client_socket;
    int client_port;
    int client_port_known;
    int dns_lookup_started;
    int dns_lookup_done;
    void *dns_lookup_event;   /* pevent_t set when the reverse lookup completes */
    char *client_host_name;
    int want_first_byte_time; /* the input socket stamps first_byte_time once */
    struct timeval first_byte_time;
    /* What the SSL handshake of the client connection settled. */
    char client_cert_dn[512];
    char ssl_cipher[64];
    HTExcFrame *exception_frames; /* innermost out-of-memory handler frame */
} HTSessionState;

/* The area whose address HTClientRespHeaders_extract gives is the response
 * header stack's status (library/stream/response_status.h). */
typedef HTStreamStackStatus HTClientRespHeaders;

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
    ServerPrefState server_pref; /* reset at REQUEST start */
    void *qos_data;              /* quality-of-service ancillary data, null when none */
    int qos_length;
    HTOriginConnection origin;
    HTList *ftp_sessions;        /* logged-in FTP control sessions, newest first; ended with the SESSION */
};

HT_END_DECLS
