#pragma once
/* HTResponseEnd: where an origin's answer ends on a kept-alive connection.
 * It reads the bytes the copy loop passes on (status line, header lines,
 * then a body framed by Content-Length, by chunks or by the close) and says
 * how many of them belong to the answer, whether it is complete and whether
 * the connection may carry another request. Interim 1xx answers are skipped.
 * A pure codec: no I/O. */

#include <stddef.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

#define HT_RESPONSE_END_LINE 256

typedef struct HTResponseEnd {
    int state;
    int head_request;   /* 1: the answer has no body whatever it says */
    int status;         /* the status of the answer being read, 0 before its line */
    int http11;
    int close;          /* Connection: close, or an HTTP/1.0 answer without keep-alive */
    int keep_alive;     /* Connection: keep-alive */
    int chunked;
    int have_length;
    long long remaining; /* body bytes, or bytes of the current chunk */
    int line_length;
    int line_overflow;
    char line[HT_RESPONSE_END_LINE];
} HTResponseEnd;

void HTResponseEnd_init(HTResponseEnd *end, int head_request);
/* The count of the bytes that belong to the answer (less than length only
 * when it completed inside them). */
size_t HTResponseEnd_feed(HTResponseEnd *end, const char *data, size_t length);
int HTResponseEnd_complete(const HTResponseEnd *end);
/* 1: complete, and the origin keeps the connection for another request. */
int HTResponseEnd_reusable(const HTResponseEnd *end);
/* 1: the body runs to the origin's close. */
int HTResponseEnd_untilClose(const HTResponseEnd *end);
/* 1: the bytes were not an HTTP answer or broke its framing. */
int HTResponseEnd_malformed(const HTResponseEnd *end);

HT_END_DECLS
