#pragma once
/* The proxy's records as the plug-in library reads them in place, and the
 * call-back slots it calls. The layout is shared by the library and the
 * proxy host that embeds it; plug-ins never see it (their handle is void *).
 * Every integer a plug-in sees is a long; the records use fixed fields that
 * the host fills per request. Compiles as C and C++. */

#include <netinet/in.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HTAPI_SLOT_COUNT 172

/* One call-back; each slot is cast to its own signature at the call site. */
typedef void (*HTAPIcallback)(void);
typedef HTAPIcallback HTAPIcallbacks[HTAPI_SLOT_COUNT];

/* An interned text: the text is the second word. */
typedef struct HTAPIAtom {
    void *reserved;
    char *name;
} HTAPIAtom;

/* The host's lists: a head node whose next chain holds the objects. */
typedef struct HTAPIList {
    struct HTAPIList *next;
    void *object;
} HTAPIList;

/* One user variable in the API data's list (slots 30 and 32). */
typedef struct HTAPIUserVar {
    char *name;
    void *value;
    long length;
} HTAPIUserVar;

/* One entry of an SSI table position (slot 83). */
typedef struct HTAPISSIEntry {
    char *name;
    char *value;
} HTAPISSIEntry;

typedef struct HTUser {
    char *user_name;
    char *user_name_alias; /* refers to the same text as user_name */
    char *password;
    long reserved;
} HTUser;

typedef struct HTAPIdata {
    unsigned char flags;               /* bit 0 answered by a forward, 0x10/0x20 no-transform overrides */
    struct HTStream *output_stream;
    struct HTTransmogrifierStream *transmogrifier;
    HTAPIList *user_variables;
    long cleared[4];                   /* [1] is the conditional status: 0, 304 or 412 */
    long cleared2[2];
    long method_override;
    HTAPIAtom *convert_request_body;
    long chunk_state;                  /* 0 at a chunk-size line, 1 inside chunk data */
    unsigned long chunk_left;
    long cleared3;
    /* Further data the variables read and set. */
    char *init_string;
    HTAPIAtom *forward_content_type;
    long forward_content_length;
    char *forward_host;
} HTAPIdata;

#define HTAPI_CONDITIONAL_STATUS(data) ((data)->cleared[1])

typedef struct HTAPIProtocol {
    long method[2];          /* as received, as used; 3 and 4 carry a body */
    void *client_input;
    char *transfer_encoding; /* null when none */
    struct HTStream *default_stream;
    HTAPIAtom *content_type;
    HTAPIAtom *content_encoding;
    HTAPIAtom *charset;
    char *content_type_parameters;
    long content_length;
    long auth_scheme;
    char *user_name;
    char *host;
    char *type_field;        /* written by slot 42 */
    char *encoding_field;
    char *method_text;
} HTAPIProtocol;

typedef struct HTAPIConnection {
    char client_address[64];
    char server_address[64];
    char origin_address[64];
    struct sockaddr_in origin_socket_address;
    char *client_host_name;
    char *client_certificate;
    char *client_certificate_dn;
    char *cipher_suite;
    char client_protocol[16];
    long read_bytes;
    long written_bytes;
} HTAPIConnection;

typedef struct HTAPIServer {
    char *host_name;
    char *server_root;
    char *log_date_extension;
    void *document_roots;
    long filter_enable;
    char *filter_db_options;
    void *filter_rules;
    char filter_hours[4][10];
    long filter_weekdays; /* bit 0 Sunday .. bit 6 Saturday */
    char *filter_additional_url;
    char *filter_exception_url;
    void *rewrite_state;
} HTAPIServer;

typedef struct HTAPIContext {
    long step;
    HTAPIProtocol *protocol;
    HTAPIdata *api_data;
    HTUser *user;
    HTAPIList *cgi_list;
    void *ssi_document_table;
    void *ssi_global_table;
    char *pics_service_name;
    char *pics_site_name;
    char *pics_path_name;
    char *accept_ranges;
    char *query;
    long rca_owner;
    HTAPIList *all_variables;
    long all_variables_mark;
    char *gc_file_name;
    float gc_expires, gc_last_checked, gc_last_access, gc_file_size, gc_load_delay;
    float gc_bias, gc_evaluation;
    HTAPIList *if_match;
    HTAPIList *if_none_match;
    HTAPIServer *server;
} HTAPIContext;

/* The request record: the handle plug-ins pass. */
typedef struct HTAPIRequest {
    HTAPIContext *context;
    char *url;                 /* as received, changed by URL and the forward calls */
    char *url2;                /* the second URL field the forward calls save */
    char *original_url;
    char *original_host;
    char *proxy_path;          /* the URL fetched on the client's behalf */
    char *path;
    long path_length;
    char *exec_script_name;
    char *translated_path;
    char *path_info;
    char *script_name;         /* the field slot 10 fills with a heap copy */
    char *query;
    char *method_text;
    long status;
    char *reason;
    char *user_agent;
    char *referer;
    char expires_text[44];
    long expires_time;
    char last_modified_text[44];
    long last_modified_time;
    long error_code[2];
    char *auth_text[2];
    long auth_scheme;
    long second_pair_guard;
    long second_scheme;
    char *second_credentials;
    char *first_credentials;
    long request_kind;
    long cache_hit, cache_task, cache_update, log_suppress, cache_miss;
    char *cache_file_name;
    char *qos_user, *qos_group;
    HTAPIConnection *connection;
    void *ssl_session;
    char *ssl_session_id;
    /* forwarding */
    char *use_proxy;           /* the proxy URL of USE_PROXY and of the no-authentication forward */
    char *body;                /* the body handed to a forwarded request */
    long body_length;
    long remaining_body;
    char *stored_body;
    long stored_length;
    long stored_capacity;
    long body_limit;
    long pre_body;
    void *response_format;
    char *cacheable_url;
    /* set by plug-ins */
    HTAPIAtom *plugin_content_type;
    char *plugin_content_type_parameters;
    char *remote_ident;
    char *www_authenticate;
    char *message_counter;
    long message_counter_length;
    char *message_class;
    char *location;
    long use_translated_uri;
    long private_header_mark;
    long path_origin;
    long response_no_transform;
    long forward_no_transform;
    long proxied_content_length;
    long connection_management;
    /* response */
    void *response_headers;    /* the response header record (transmogrifier put-headers) */
    HTAPIList *header_list;    /* built by slot 84 */
    long added_headers;
    long raw_header_length;    /* the response header and body as received */
    long raw_body_length;
    void *host_data;           /* the host's own state for this request */
} HTAPIRequest;

/* The proxy's record of one configured transmogrifier. */
typedef struct HTAPITransmogrifierModule {
    char *name;
    char *open_name, *write_name, *close_name, *error_name;
    void *(*open)(void *request, long *rc);
    void (*write)(void *request, const char *data, unsigned long *length, void *correlator, long *rc);
    void (*close)(void *request, void *correlator, long *rc);
    void (*error)(void *request, void *correlator, long *rc);
} HTAPITransmogrifierModule;

/* The library's call-back slots by name (the others are called by number). */
enum {
    HTAPI_SLOT_THREAD_KEY = 0,
    HTAPI_SLOT_TRACE_WRITE = 15,
    HTAPI_SLOT_TRACE_ON = 55,
    HTAPI_SLOT_TRACE_MODULE = 89,
    HTAPI_SLOT_POOL_ALLOC = 46,
    HTAPI_SLOT_POOL_STRDUP = 48,
    HTAPI_SLOT_POOL_STRCAT = 50,
    HTAPI_SLOT_POOL_CALLOC = 51
};

#ifdef __cplusplus
}
#endif
