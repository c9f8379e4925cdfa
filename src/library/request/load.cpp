// The protocol registry, the address resolution of a request and the load
// entry points, with retries on alternate servers and without the remote
// cache.

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "library/atoms/atom.h"
#include "library/core/thread_record.h"
#include "library/lists/list.h"
#include "library/memory/mem_pool.h"
#include "library/request/proxy_chain.h"
#include "library/request/request.h"
#include "library/request/server_pref.h"
#include "library/trace/trace.h"
#include "library/url/url.h"

namespace {

// Created by the first registration; the mutex below guards the pointer and the appending of
// protocols.
HTList *registry = nullptr;
pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;

// The built-in protocols have static storage because the registry and the anchors keep pointers to
// them. http and https share one loader.
HTProtocol file_protocol = {"file", HTLoadFile};
HTProtocol http_protocol = {"http", HTLoadHTTP};
HTProtocol https_protocol = {"https", HTLoadHTTP};
HTProtocol ftp_protocol = {"ftp", HTFTPLoad};
HTProtocol gopher_protocol = {"gopher", HTLoadGopher};

bool registry_empty() {
    pthread_mutex_lock(&registry_mutex);
    const bool empty = registry == nullptr || HTList_isEmptyF(registry);
    pthread_mutex_unlock(&registry_mutex);
    return empty;
}

// The comparison is case-sensitive and the first match in registration order wins, so a protocol
// registered earlier hides a later one of the same name.
HTProtocol *find_protocol(const char *scheme) {
    HTList *cursor = HTProtocol_registry();
    while (auto *protocol = static_cast<HTProtocol *>(HTList_nextObjectF(&cursor)))
        if (std::strcmp(protocol->name, scheme) == 0) return protocol;
    return nullptr;
}

// Gives the scheme of an address, or a pool copy of the fallback when the address has none.
char *scheme_of(const char *address, const char *fallback, HTThdGlobals *record) {
    char *scheme = HTParse(address, "", PARSE_ACCESS, record);
    return scheme != nullptr && *scheme != '\0' ? scheme : HTMemPoolStrdup(fallback, record);
}

// 0, or -10 when no protocol serves the scheme.
int get_physical(HTRequest *request, HTThdGlobals *record) {
    HTAnchor *anchor = request->anchor;
    const char *choice = anchor->address;
    // An earlier physical address supplies the host for the proxy decision, unless the request
    // insists on the anchor's own address. It is copied because the next step can replace it in
    // the anchor.
    if (anchor->physical != nullptr && (request->flags & HT_REQUEST_USE_ANCHOR_ADDRESS) == 0)
        choice = HTMemPoolStrdup(anchor->physical, record);
    // The thread's request URL, which use_alternate sets for another server, overrides a physical
    // address that the anchor already has.
    if (record->request.request_url != nullptr) HTAnchor_setPhysical(anchor, record->request.request_url, record);
    else if (anchor->physical == nullptr) HTAnchor_setPhysical(anchor, anchor->address, record);
    char *scheme = scheme_of(anchor->physical, "file", record);
    char *host = HTParse(choice != nullptr ? choice : "", "", PARSE_HOST, record);
    char *proxy = HTProxy_for(request, host, HTAtom_for(scheme), record);
    if (proxy != nullptr) {
        HT_TRACE(HT_TRACE_request, "Proxy....... server will be \"%s\".\n", proxy);
        const char *text = record->request.forwarding_texts[record->request.forwarding_text_switch ? 1 : 0];
        HTAnchor_setPhysical(anchor, HTMemPool_cat(proxy, text != nullptr ? text : anchor->physical, record), record);
        request->flags |= HT_REQUEST_VIA_PROXY;
        // The physical address now begins with the proxy, so the scheme is read again: an ftp
        // address sent through an http proxy is loaded by HTLoadHTTP, not by HTFTPLoad.
        scheme = scheme_of(anchor->physical, "http", record);
    } else {
        // Cleared explicitly, since the same request comes through here again on a retry and may
        // still carry the flag from an attempt through a proxy.
        request->flags &= ~HT_REQUEST_VIA_PROXY;
    }
    // The built-in protocols are added only to an empty registry. A program that registers one of
    // its own first must call HTAccessInit itself to have them too.
    if (registry_empty()) HTAccessInit();
    HTProtocol *protocol = find_protocol(scheme);
    if (protocol == nullptr) {
        request->error_code = HT_ERROR_NO_PROTOCOL;
        return HT_NO_PROTOCOL;
    }
    HTAnchor_setProtocol(anchor, protocol);
    return 0;
}

// Makes a single attempt: resolve the address, then hand over to the protocol's loader, whose
// status is returned unchanged. Retrying is left to load_document.
int load_once(HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr || request->anchor == nullptr) return -1;
    if (request->method == 0) request->method = HT_METHOD_GET;
    const int resolved = get_physical(request, record);
    if (resolved < 0) {
        request->error_code = HT_ERROR_RESOLUTION;
        return resolved;
    }
    const char *physical = HTAnchor_physical(request->anchor);
    if (physical == nullptr || *physical == '\0') {
        request->error_code = HT_ERROR_EMPTY_ADDRESS;
        return -1;
    }
    return HTAnchor_protocol(request->anchor)->load(request, record);
}

// Both places must change together: get_physical prefers the request URL, so with only the anchor
// updated the next attempt would go back to the old server.
void use_alternate(HTRequest *request, char *url, HTThdGlobals *record) {
    record->request.request_url = url;
    HTAnchor_setPhysical(request->anchor, url, record);
}

// Repeats load_once until a status settles the matter. It returns 0 when access failed, HT_UNDONE
// for a managed connection that is not finished, and 1 otherwise, including failures whose status
// lies in the reported range and for which no alternative is left.
int load_document(HTRequest *request, HTThdGlobals *record, bool connection_managed) {
    if (request == nullptr || request->anchor == nullptr || record == nullptr) return 0;
    const char *address = HTAnchor_address(request->anchor);
    HT_TRACE(HT_TRACE_request, "HTAccess.... loading document %s\n", address);
    if (request->output_format == nullptr) request->output_format = WWW_PRESENT;
    // Before the first attempt the preferred server's URL is taken and the preference is marked as
    // set; that mark is what allows the retry further down to move on to the next server.
    if (utilServerPref_registered(record) && !utilServerPref_isset(record)) {
        char *url = utilServerPref_getNextURL(record);
        if (url != nullptr) {
            utilServerPref_set(record);
            use_alternate(request, url, record);
            HT_TRACE(HT_TRACE_request, "ServerPref..... trying with %s\n", url);
        }
    }
    int status;
    for (;;) {
        status = load_once(request, record);
        if (status == HT_LOADED) {
            HT_TRACE(HT_TRACE_request, "HTAccess.... `%s' has been accessed.\n", address);
            return 1;
        }
        if (status == HT_NO_DATA) {
            HT_TRACE(HT_TRACE_request, "HTAccess.... `%s' has been accessed, No data left.\n", address);
            return 1;
        }
        // Only the scm entry points can continue an unfinished load. For other callers this status
        // goes through the general tests below.
        if (connection_managed && status == HT_UNDONE) {
            HT_TRACE(HT_TRACE_scm, "scm...... HTAccess returns HT_UNDONE for %s.\n", address);
            return HT_UNDONE;
        }
        // Statuses from HT_REPORTED_RETRY to HT_REPORTED may still lead to another attempt;
        // anything outside that range ends the load with 0.
        if (status < HT_REPORTED_RETRY || status > HT_REPORTED) {
            if (status > 0) {
                std::fprintf(stderr, "**** HTAccess: socket or file number returned by obsolete load routine!\n");
                std::fprintf(stderr, "**** HTAccess: Internal software error. URL: %s\n", address);
                // An error code already set by the loader or by load_once is more exact and is
                // kept.
                if (request->error_code == 0) request->error_code = HT_ERROR_OBSOLETE_RESULT;
            } else {
                HT_TRACE(HT_TRACE_proxychain, "HTAccess.... Can't access `%s'\n", address);
                if (request->error_code == 0) request->error_code = HT_ERROR_NO_ACCESS;
            }
            return 0;
        }
        // The remote cache failed, so the request goes to the server itself: the proxy flag is
        // dropped and the anchor's own address restored. Clearing the forward host keeps the next
        // HT_RETRY from ending up here again. With raw_rca set this fallback is not used.
        if (status == HT_RETRY && record->request.rca_forward_host != nullptr && !record->request.raw_rca) {
            HT_TRACE(HT_TRACE_request, "HTAccess.... RCA failed, try the server.\n");
            record->request.rca_forward_host = nullptr;
            request->flags &= ~HT_REQUEST_VIA_PROXY;
            HTAnchor_setPhysical(request->anchor, HTAnchor_address(request->anchor), record);
            record->request.request_url = HTAnchor_address(request->anchor);
            continue;
        }
        // Each failure moves on to the next preferred server; when no URL is left, the loop ends.
        if ((status == HT_RETRY || status == HT_REPORTED) && utilServerPref_isset(record)) {
            char *url = utilServerPref_getNextURL(record);
            if (url != nullptr) {
                use_alternate(request, url, record);
                HT_TRACE(HT_TRACE_request, "ServerPref..... retrying with %s\n", url);
                continue;
            }
        }
        break;
    }
    HT_TRACE(HT_TRACE_proxychain, "HTAccess.... `%s' unrecognized or not found (error %d).\n", address,
             request->error_code);
    request->error_code = 0;
    return 1;
}

}  // namespace

extern "C" {

// The registry stores the pointer, so the protocol must stay in existence as long as loads can
// run.
int HTRegisterProtocol(HTProtocol *protocol) {
    pthread_mutex_lock(&registry_mutex);
    // Created under the mutex, so that two first registrations at once share one list.
    if (registry == nullptr) registry = HTList_new(nullptr);
    HTList_appendObject(registry, protocol, nullptr);
    pthread_mutex_unlock(&registry_mutex);
    return 1;
}

// Appends the built-in protocols without looking for existing ones, so a second call lists them
// twice; lookups still find the first.
void HTAccessInit(void) {
    HTRegisterProtocol(&file_protocol);
    HTRegisterProtocol(&http_protocol);
    HTRegisterProtocol(&https_protocol);
    HTRegisterProtocol(&ftp_protocol);
    HTRegisterProtocol(&gopher_protocol);
}

// Hands out the live list, not a copy, and null before the first registration. The mutex covers
// only the reading of the pointer.
HTList *HTProtocol_registry(void) {
    pthread_mutex_lock(&registry_mutex);
    HTList *list = registry;
    pthread_mutex_unlock(&registry_mutex);
    return list;
}


int HTLoad(HTRequest *request, HTThdGlobals *record) { return load_once(request, record); }
int scm_HTLoadRequest(HTRequest *request, HTThdGlobals *record) { return load_once(request, record); }

int HTLoadDocument(HTRequest *request, HTThdGlobals *record) { return load_document(request, record, false); }
// Differs from HTLoadDocument only in that HT_UNDONE is passed back to the caller.
int scm_HTLoadDocumentRequest(HTRequest *request, HTThdGlobals *record) {
    return load_document(request, record, true);
}

// Points the request at the anchor for the URL, replacing the one it had, and then loads it as a
// document. The integer argument is ignored.
int HTLoadToStream(const char *url, int, HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr) return 0;
    request->anchor = HTAnchor_findAddress(url, record);
    return HTLoadDocument(request, record);
}

int scm_HTLoadToStreamRequest(const char *url, int, HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr) return 0;
    request->anchor = HTAnchor_findAddress(url, record);
    return scm_HTLoadDocumentRequest(request, record);
}

// Handles the response to a request already sent. It does not resolve the address again, so the
// anchor must still hold the physical address and protocol from the earlier load.
int scm_HTLoadResponse(HTRequest *request, HTThdGlobals *record) {
    if (request == nullptr || request->anchor == nullptr) return -1;
    if (request->method == 0) request->method = HT_METHOD_GET;
    const char *physical = HTAnchor_physical(request->anchor);
    if (physical == nullptr || *physical == '\0') {
        request->error_code = HT_ERROR_EMPTY_ADDRESS;
        return -1;
    }
    HTProtocol *protocol = HTAnchor_protocol(request->anchor);
    // The test is on the protocol's name, so https is turned down here although it shares its
    // loader with http.
    if (protocol != nullptr && std::strcmp(protocol->name, "http") == 0) return scm_HTLoadHTTPResponse(request, record);
    HT_TRACE(HT_TRACE_scm, "scm...... unsupported protocol %s.\n", protocol != nullptr ? protocol->name : "(none)");
    return -1;
}

}  // extern "C"
