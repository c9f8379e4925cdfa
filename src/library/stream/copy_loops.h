#pragma once
/* The copy loops that move response bytes from a socket or a file through
 * the response stack writer into a stream stack, watching the client side: a
 * transfer far enough along keeps being read for the cache when the client
 * goes away, others are abandoned. Also the server's read time-out hooks. */

#include <stdio.h>
#include <time.h>

#include "library/core/ht_defs.h"
#include "library/request/request.h"
#include "library/stream/stream.h"

HT_BEGIN_DECLS

typedef void (*HTTimeoutHook)(HTThdGlobals *record);

void setReadTimeoutOn(HTTimeoutHook hook);
void setReadTimeoutOff(HTTimeoutHook hook);
void setClientReadTimeoutOn(HTTimeoutHook hook);
void setClientReadTimeoutOff(HTTimeoutHook hook);
/* Call the hooks (nothing when not set). */
void HTReadTimeout_on(HTThdGlobals *record);
void HTReadTimeout_off(HTThdGlobals *record);
void HTClientReadTimeout_on(HTThdGlobals *record);
void HTClientReadTimeout_off(HTThdGlobals *record);

int HTCopy(HTInputSocket *input, HTStream *stack, HTThdGlobals *record);
int HTProxyCopy(HTInputSocket *input, HTStream *stack, HTThdGlobals *record);
int HTProxyCopy100Response(HTRequest *request, HTInputSocket *input, HTStream *stack, HTThdGlobals *record);
int HTFileCopy(void *ignored, FILE *file, HTStream *stack, HTThdGlobals *record);
int HTParseSocket(HTAtom *format, HTInputSocket *input, HTRequest *request, HTThdGlobals *record);
int HTParseFtpSocket(HTAtom *format, HTInputSocket *input, HTRequest *request, time_t file_date,
                     HTThdGlobals *record);
int HTParseFile(HTAtom *format, FILE *file, HTRequest *request, const char *path, HTThdGlobals *record);
void HTFreeFtpStream(HTStream *stack);
void HTAbortFtpStream(HTStream *stack);

HT_END_DECLS
