#pragma once
/* Output streams: an HTStream is any record whose first word points to its
 * HTStreamClass, a table of nine operations in a fixed order shared by every
 * stream class of the web library and of the plug-in interface library. A slot
 * that a class does not support is null. Streams live in the calling thread's
 * memory pool and end through free or abort. */

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef struct HTStream HTStream;
/* The response status record of the per-thread record: its first word is the
 * status line (ending in CR LF), its second the list of header lines. */
typedef struct HTResponseStatus HTResponseStatus;

typedef struct HTStreamClass {
    const char *name;
    int (*free)(HTStream *stream);  /* normal end: flush and release */
    int (*abort)(HTStream *stream); /* end after an error */
    int (*put_character)(HTStream *stream, int character);
    int (*put_string)(HTStream *stream, const char *text);
    int (*write)(HTStream *stream, const char *data, int length);
    int (*status)(HTStream *stream, int *status); /* negative when the output is broken */
    int (*catchMessage)(HTStream *stream, int message, void *argument);
    int (*putHeaders)(HTStream *stream, HTResponseStatus *status); /* 1: sent */
} HTStreamClass;

struct HTStream {
    const HTStreamClass *isa;
};

/* Out-of-band message numbers for catchMessage. */
#define HT_STREAM_MSG_IDENTITY 1            /* int out: a socket writer stores 1 */
#define HT_STREAM_MSG_PURGE 66              /* discard buffered output */
#define HT_STREAM_MSG_NO_STORE 2000         /* do not keep the response */
#define HT_STREAM_MSG_NO_STORE_QUERY 2001   /* int out: 1 when no-store was seen */
#define HT_STREAM_MSG_LAST_MODIFIED 2002    /* the date of an FTP file */
#define HT_STREAM_MSG_NO_BUFFER 2003        /* send every later write at once */
#define HT_STREAM_MSG_CONTINUE 2004         /* send "100 continue"; the HTTP version text */
#define HT_STREAM_MSG_HEADER_LENGTH 2010    /* int out: bytes of the last header block */
#define HT_STREAM_MSG_BODY_LENGTH 2011      /* int out: bytes sent after the headers */
#define HT_STREAM_MSG_CLOSE_CLIENT 2012     /* close the client socket now */
#define HT_STREAM_MSG_STATUS_QUERY 2013     /* int out: -1 when the output is broken */

#define HT_STREAM_PUT_HEADERS_SENT 1

HT_END_DECLS
