// The request record's life cycle and its one-entry file-status cache.

#include <cstring>

#include "library/atoms/atom.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/request/request.h"
#include "library/stream/presentation.h"
#include "library/trace/trace.h"

extern "C" {

// Creates a request record in the thread's pool, releases what it refers to, and answers
// file-status queries through a cache kept in the record. HTRequest_new gives the record its
// eyecatcher, conversion list and default output format. HTStat fills the cache on its first
// success, and later calls with the same request reuse it. HTRequest_delete does not free the
// record itself.
HTRequest *HTRequest_new(HTThdGlobals *record) {
    auto *request = static_cast<HTRequest *>(HTMemPool_calloc(1, sizeof(HTRequest), record));
    // Copies 20 bytes, terminator included, into the 24-byte field; calloc has zeroed the rest.
    std::memcpy(request->eyecatcher, HT_REQUEST_EYECATCHER, sizeof HT_REQUEST_EYECATCHER);
    request->conversions = HTList_new(record);
    request->output_format = WWW_PRESENT;
    request->server_word = 1;
    return request;
}

// Pointers are set to null after release because the record stays in memory and must not keep
// stale ones.
void HTRequest_delete(HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr) return;
    HTAnchor_delete(request->anchor);
    request->anchor = nullptr;
    HTFormatDelete(request->conversions, record);
    request->conversions = nullptr;
    HTFreeAcceptList(request->encodings, record);
    HTFreeAcceptList(request->languages, record);
    HTFreeAcceptList(request->charsets, record);
    request->encodings = request->languages = request->charsets = nullptr;
    if (request->authorization != nullptr) {
        // Credentials never outlive the request in readable form.
        volatile char *secret = request->authorization;
        // Writing through volatile keeps the compiler from dropping the stores as dead. The length
        // is taken once, before the first zero shortens the string.
        for (size_t i = 0, n = std::strlen(request->authorization); i < n; ++i) secret[i] = '\0';
    }
}

HTStream *HTRequest_extractOutputStream(HTRequest *request) {
    return request != nullptr ? request->output_stream : nullptr;
}

void HTRequest_setOutputStream(HTRequest *request, HTStream *stream) {
    if (request != nullptr) request->output_stream = stream;
}

// Returns 0 or -1 as stat does. A null request bypasses the cache.
int HTStat(HTRequest *request, const char *path, struct stat *out, HTThdGlobals *record) {
    if (path == nullptr || out == nullptr) return -1;
    if (request == nullptr) {
        HT_TRACE_AT(HT_TRACE_fileio, HT_TRACE_HIGH, "HTStat...... on file \"%s\" --> no req, stat'ing directly.\n", path);
        return ::stat(path, out);
    }
    if (request->stat_cache != nullptr) {
        HT_TRACE_AT(HT_TRACE_fileio, HT_TRACE_HIGH, "HTStat...... on file \"%s\" --> from cache.\n", path);
        std::memcpy(out, request->stat_cache, sizeof *out);
        return 0;
    }
    auto *cache = static_cast<struct stat *>(HTMemPoolAlloc(sizeof(struct stat), record));
    // The cache pointer is set only after success, so a failure leaves out untouched and the next
    // call asks the file system again.
    if (::stat(path, cache) != 0) {
        HT_TRACE_AT(HT_TRACE_fileio, HT_TRACE_HIGH, "HTStat...... failed on file \"%s\" --> won't cache.\n", path);
        return -1;
    }
    request->stat_cache = cache;
    HT_TRACE_AT(HT_TRACE_fileio, HT_TRACE_HIGH, "HTStat...... succeeded on file \"%s\" --> will cache it.\n", path);
    std::memcpy(out, cache, sizeof *out);
    return 0;
}

}  // extern "C"
