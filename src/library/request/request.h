#pragma once
/* The request record HTRequest, the table of HTTP methods, the registry of
 * protocol records (scheme -> load function) and the load entry points: one
 * load, and the load with retries on alternate servers or without the remote
 * cache. The leading fields up to the output stream are the ones the core
 * reads; the record lives in the thread's pool. */

#include <sys/stat.h>

#include "library/core/ht_defs.h"
#include "library/stream/stream.h"
#include "library/http/forwarder.h"

HT_BEGIN_DECLS

#define HT_REQUEST_EYECATCHER_SIZE 24
#define HT_REQUEST_EYECATCHER "HTREQUESTEYECATCHER"

typedef struct HTAnchor HTAnchor;
typedef HTStream *(*HTConverter)(HTRequest *request, void *parameter, HTAtom *input_format, HTAtom *output_format,
                                 HTStream *sink, HTThdGlobals *record);

struct HTRequest {
    char eyecatcher[HT_REQUEST_EYECATCHER_SIZE]; /* "HTREQUESTEYECATCHER" */
    int method;
    int http_method;
    HTList *conversions;
    HTList *encodings;
    HTList *languages;
    HTList *charsets;
    int flags;
    HTStream *output_stream;
    HTAtom *output_format;
    void *body_marker;
    int content_length;
    HTInputSocket *input_socket;
    char *authorization;
    int server_word;
    struct stat *stat_cache;
    HTAnchor *anchor;
    int error_code;
    int use_default_converter;
    HTConverter default_converter;
    char *vary;
    char *transfer_encoding;
    int noncacheable_chain;
    int http10;
    int bad_request;
    void *server_words[8]; /* the server's own */
    /* Content negotiation's words: the address the request arrived on, the
     * one the host gives instead, the file name chosen, and the host's
     * presentation converter (a catch-all for the ranking when set). */
    char *server_address;
    char *server_address_given;
    char *chosen_name;
    HTConverter presentation;
    /* What the suffixes of a gateway's document name say about its body
     * (HTFileFormat), for the host that heads it; null when unknown. */
    HTAtom *content_encoding;
    HTAtom *content_language;
    HTAtom *content_charset;
};

#define HT_REQUEST_USE_ANCHOR_ADDRESS 0x1
#define HT_REQUEST_VIA_PROXY 0x10

/* Load results shared by the protocol clients. */
#define HT_LOADED 29999
#define HT_NO_DATA (-9999)
#define HT_UNDONE 30001
#define HT_REPORTED (-14)
#define HT_RETRY (-15)
#define HT_REPORTED_RETRY (-16)
#define HT_NO_PROTOCOL (-10)

/* error_code values. */
#define HT_ERROR_BAD_REQUEST 2000
#define HT_ERROR_NO_ACCESS 2004
#define HT_ERROR_OBSOLETE_RESULT 2005
#define HT_ERROR_INVALID_URL 2006
#define HT_ERROR_CANNOT_CONVERT 2010
#define HT_ERROR_NO_PROTOCOL 2015
#define HT_ERROR_EMPTY_ADDRESS 2016
#define HT_ERROR_RESOLUTION 2017

typedef int (*HTLoadFunction)(HTRequest *request, HTThdGlobals *record);

struct HTProtocol {
    const char *name;
    HTLoadFunction load;
};
typedef struct HTProtocol HTProtocolEntry;

typedef struct HTAcceptEntry {
    HTAtom *atom;
    float quality;
} HTAcceptEntry;

HTRequest *HTRequest_new(HTThdGlobals *record);
void HTRequest_delete(HTRequest *request, HTThdGlobals *record);
HTStream *HTRequest_extractOutputStream(HTRequest *request);
void HTRequest_setOutputStream(HTRequest *request, HTStream *stream);

#define HT_METHOD_TABLE_SIZE 94
#define HT_METHOD_HAS_BODY 0x1
#define HT_METHOD_BUFFER_RESPONSE 0x2
#define HT_METHOD_GET 2

int HTMethod_add(const char *name, int flags);
int HTMethod_enum(const char *name);
void HTMethod_enable(int index, int lock);
void HTMethod_disable(int index, int lock);
int HTMethod_check(int index);
int HTMethod_count(void);
const char *HTMethod_name(int index);
int HTMethod_hasBody(int index);
int HTMethod_needResponseBuffering(int index);
int HTMethod_inList(int index, HTList *names);

int HTRegisterProtocol(HTProtocol *protocol);
void HTAccessInit(void);
/* The registered records in registration order (read-only). */
HTList *HTProtocol_registry(void);

int HTLoad(HTRequest *request, HTThdGlobals *record);
int scm_HTLoadRequest(HTRequest *request, HTThdGlobals *record);
int HTLoadToStream(const char *url, int ignored, HTRequest *request, HTThdGlobals *record);
int scm_HTLoadToStreamRequest(const char *url, int ignored, HTRequest *request, HTThdGlobals *record);
int HTLoadDocument(HTRequest *request, HTThdGlobals *record);
int scm_HTLoadDocumentRequest(HTRequest *request, HTThdGlobals *record);
int scm_HTLoadResponse(HTRequest *request, HTThdGlobals *record);
int HTStat(HTRequest *request, const char *path, struct stat *out, HTThdGlobals *record);


/* The protocol clients: local files (library/file); FTP and Gopher, until
 * their units come, give -1 (the load with retries reports error 2004). */
int HTLoadFile(HTRequest *request, HTThdGlobals *record);
int HTFTPLoad(HTRequest *request, HTThdGlobals *record);
int HTLoadGopher(HTRequest *request, HTThdGlobals *record);

HT_END_DECLS
