#pragma once
/* The library's error vocabulary and its last-resort reactions: detailed error
 * names and numbers, the replaceable load-error, 304 and error-log handlers,
 * the out-of-memory report, and the per-thread chain of handler frames that an
 * out-of-memory failure jumps to instead of ending the program. */

#include <setjmp.h>
#include <stdarg.h>

#include "library/core/ht_defs.h"

HT_BEGIN_DECLS

typedef struct HTErrorName {
    const char *name; /* null in the closing row */
    int number;
} HTErrorName;

/* 96 rows and an empty closing row. */
extern const HTErrorName KnownDetailedErrors[97];

int HTStringToErrnum(const char *name);
const char *HTErrnumToString(int number);

typedef int (*HTLoadErrorHandler)(HTRequest *request, int status, const char *message, HTThdGlobals *record);
typedef int (*HTGen304ReplyHandler)(HTRequest *request, int status, HTThdGlobals *record);
typedef void (*HTLogErrorHandler)(const char *format, HTThdGlobals *record, va_list arguments);

int HTLoadError(HTRequest *request, int status, const char *message, HTThdGlobals *record);
int HTLoadError_default(HTRequest *request, int status, const char *message, HTThdGlobals *record);
void HTLoadError_setHandler(HTLoadErrorHandler handler);
int HTGen304Reply(HTRequest *request, int status, HTThdGlobals *record);
int HTGen304Reply_default(HTRequest *request, int status, HTThdGlobals *record);
void HTGen304Reply_setHandler(HTGen304ReplyHandler handler);
void HTLog_errorReflector(const char *format, HTThdGlobals *record, ...);
void HTLogError_setHandler(HTLogErrorHandler handler);

/* Reports an allocation failure of size bytes on standard error, then jumps to
 * the calling thread's innermost handler frame, or ends the process with exit
 * code 1 when it has none. The source id is the unit's 8-character identifier,
 * a blank and its source path. */
HT_NORETURN void out_of_memory(const char *source_id, const char *function, int line, size_t size);

/* A handler frame. Code that must survive an out-of-memory failure saves the
 * jump buffer with setjmp, pushes the frame and pops it when done; a failure
 * resumes at the setjmp with the value 1 (the frame stays pushed). */
typedef struct HTExcFrame {
    struct HTExcFrame *next;
    jmp_buf context;
} HTExcFrame;

extern int HTExc_outOfMemory;

void HTExc_init(void);
void HTExc_push(HTExcFrame *frame, HTThdGlobals *record);
void HTExc_pop(HTThdGlobals *record);
void HTExc_raise(int exception, HTThdGlobals *record);
int HTExc_matches(int a, int b);

HT_END_DECLS
