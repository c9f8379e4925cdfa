#pragma once
/* The response header stack: the status and header lines of the response
 * being passed to the client, collected per thread by HTStreamStackWriter
 * when the output is parsed, the plug-in headers merged into them, and the
 * accessors with which plug-ins read and change them before they are sent. */

#include "library/core/ht_defs.h"
#include "library/stream/stream.h"

HT_BEGIN_DECLS

/* What a sink's putHeaders receives: the status line (ending in CR LF) and the
 * list of header lines (each ending in CR LF). */
struct HTResponseStatus {
    char *statusLine;
    HTList *headers;
};

#define HT_STACK_STATUS_LINE 0
#define HT_STACK_TWEEN_DECKS 1
#define HT_STACK_HEADERS 2
#define HT_STACK_SEND_HEADERS 3
#define HT_STACK_BODY 4

typedef struct HTStreamStackStatus {
    int state;
    HTResponseStatus response; /* statusLine and headers */
    HTList *pluginHeaders;
    int statusCode;
    int headerCount;
    int noMerge;
    int interimSent;
    char *partialLine;
} HTStreamStackStatus;

/* putHeaders results that mean the block was an interim response. */
#define HT_PUT_HEADERS_INTERIM_CONTINUE 2 /* parse the rest as a new response */
#define HT_PUT_HEADERS_INTERIM_DROP 3     /* drop the rest of the block */


int HTStreamStackWriter(const char *data, int length, HTStream *sink, int state, HTThdGlobals *record);
void HTStreamStackStatus_init(HTThdGlobals *record);
void HTStreamStackStatus_clear(HTThdGlobals *record);
void HTStreamStackStatus_mergeHeaders(HTThdGlobals *record);
HTStreamStackStatus *HTStreamStackStatus_of(HTThdGlobals *record);
/* The status code of a status line, or -1 for an HTTP/0.9 answer. */
int HTStreamStack_parseStatus(char *line);

int HTClientRespHeaders_processSendHeader(HTStream *sink, HTThdGlobals *record);
int HTClientRespHeaders_putHeadersCheckResponse(HTStream *sink, HTResponseStatus *status, HTThdGlobals *record);
void HTClientRespHeaders_checkHeaderSanity(HTStream *sink, HTThdGlobals *record);

/* The setters refuse (null) names or values holding CR or LF: a header line
 * never carries a second line into the response. */
char *HTClientRespHeaders_addHeader(const char *name, const char *value, HTThdGlobals *record);
char *HTClientRespHeaders_setHeaderValue(const char *name, const char *value, int mode, HTThdGlobals *record);
char *HTClientRespHeaders_replaceHeaderValue(const char *name, const char *value, int n, HTThdGlobals *record);
char *HTClientRespHeaders_getValue(const char *name, HTThdGlobals *record);
char *HTClientRespHeaders_getNth(const char *name, int n, HTThdGlobals *record);
char *HTClientRespHeaders_getReason(HTThdGlobals *record);
char *HTClientRespHeaders_setStatus(int code, const char *reason, int reason_length, HTThdGlobals *record);
char *HTClientRespHeaders_getStatus(HTThdGlobals *record);
char *HTClientRespHeaders_getContentTypeParams(HTThdGlobals *record);
char *HTClientRespHeaders_setContentTypeParams(const char *params, HTThdGlobals *record);
char *HTClientRespHeaders_get(HTThdGlobals *record);
int HTClientRespHeaders_delete(const char *name, HTThdGlobals *record);
int HTClientRespHeaders_delete_one(const char *name, HTThdGlobals *record);
int HTClientRespHeaders_checkCCHeaders(HTThdGlobals *record);

HT_END_DECLS
