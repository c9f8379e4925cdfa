// The replaceable handlers for failed loads, 304 replies and error-log lines.
// They are plain words, installed at start-up by the embedding server.

#include "library/core/errors.h"
#include "library/core/thread_record.h"
#include "library/request/request.h"
#include "library/trace/trace.h"

namespace {
// Both handlers start at the built-in defaults, so a load error or a 304 is answered even when no
// server has installed its own.
HTLoadErrorHandler load_error_handler = HTLoadError_default;
HTGen304ReplyHandler reply_304_handler = HTGen304Reply_default;
// Null means no error log: unlike the two handlers above, this one has no default to fall back on.
HTLogErrorHandler log_error_handler = nullptr;
}  // namespace

extern "C" {

// Ends the reply by aborting the request's output stream, if there is one, and gives back the
// negated status: 404 comes back as -404.
int HTLoadError_default(HTRequest *request, int status, const char *, HTThdGlobals *) {
    if (request != nullptr && request->output_stream != nullptr) {
        HTStream *stream = request->output_stream;
        if (stream->isa != nullptr && stream->isa->abort != nullptr) stream->isa->abort(stream);
    }
    return -status;
}

int HTLoadError(HTRequest *request, int status, const char *message, HTThdGlobals *record) {
    // With the flag set the failure counts as dealt with: 0 comes back and no handler runs.
    if (record != nullptr && record->error_page_flag != 0) return 0;
    HTLoadErrorHandler handler = load_error_handler != nullptr ? load_error_handler : HTLoadError_default;
    return handler(request, status, message, record);
}

// Passing null brings the default back, because HTLoadError tests the pointer on each call.
void HTLoadError_setHandler(HTLoadErrorHandler handler) { load_error_handler = handler; }

int HTGen304Reply_default(HTRequest *, int, HTThdGlobals *) {
    HT_TRACE(HT_TRACE_ftp, "FTP......... Using default HTGen304Reply routine?\n");
    return -1;
}

int HTGen304Reply(HTRequest *request, int status, HTThdGlobals *record) {
    HTGen304ReplyHandler handler = reply_304_handler != nullptr ? reply_304_handler : HTGen304Reply_default;
    return handler(request, status, record);
}

void HTGen304Reply_setHandler(HTGen304ReplyHandler handler) { reply_304_handler = handler; }

// The variable arguments start after the record, so va_start names it and not the format.
void HTLog_errorReflector(const char *format, HTThdGlobals *record, ...) {
    HTLogErrorHandler handler = log_error_handler;
    // Lines logged before a handler is installed are dropped.
    if (handler == nullptr) return;
    va_list arguments;
    va_start(arguments, record);
    handler(format, record, arguments);
    va_end(arguments);
}

void HTLogError_setHandler(HTLogErrorHandler handler) { log_error_handler = handler; }

}  // extern "C"
