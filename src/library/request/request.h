#pragma once
/* The request record HTRequest, as far as the library's core reads it: the
 * leading fields up to the output stream, in their order. The request unit
 * completes the record after them. */

#include "library/core/ht_defs.h"
#include "library/stream/stream.h"

HT_BEGIN_DECLS

#define HT_REQUEST_EYECATCHER_SIZE 24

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
    /* The request unit's fields follow. */
};

HT_END_DECLS
