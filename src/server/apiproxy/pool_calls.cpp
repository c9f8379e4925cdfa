// Pool memory, cache queries, content variants and URL-rewrite calls: each
// checks its arguments and forwards to one call-back.

#include <cstdarg>
#include <cstring>

#include "internal.h"

using namespace vorvane;

extern "C" {

void *HTMPMALLOC(void *handle, long size) {
    if (size < 1) return nullptr;
    HTAPIRequest *request = Resolve(handle);
    void *memory = PoolAlloc(size, request);
    Trace("plug-in..... HTTPD_MP_malloc(0x%lx, %ld) ->0x%lx<-.\n", reinterpret_cast<unsigned long>(request), size,
          reinterpret_cast<unsigned long>(memory));
    return memory;
}

void *HTMPCALLOC(void *handle, long count, long size) {
    if (count < 1 || size < 1) return nullptr;
    HTAPIRequest *request = Resolve(handle);
    void *memory = PoolCalloc(count, size, request);
    Trace("plug-in..... HTTPD_MP_calloc(0x%lx, %ld, %ld) ->0x%lx<-.\n", reinterpret_cast<unsigned long>(request), count, size,
          reinterpret_cast<unsigned long>(memory));
    return memory;
}

char *HTMPSTRDUP(void *handle, const char *text) {
    if (text == nullptr) return nullptr;
    HTAPIRequest *request = Resolve(handle);
    char *copy = PoolStrdup(text, request);
    Trace("plug-in..... HTTPD_MP_strdup(0x%lx, %s) ->0x%lx<-.\n", reinterpret_cast<unsigned long>(request), text,
          reinterpret_cast<unsigned long>(copy));
    return copy;
}

char *HTMPSTRCAT(void *handle, const char *first, const char *second) {
    if (first == nullptr && second == nullptr) return nullptr;
    HTAPIRequest *request = Resolve(handle);
    if (first == nullptr || second == nullptr) return PoolStrdup(first != nullptr ? first : second, request);
    char *joined = Slot<char *>(50, first, second, static_cast<void *>(request));
    Trace("plug-in..... HTTPD_MP_strcat(0x%lx, %s, %s) ->%s<-.\n", reinterpret_cast<unsigned long>(request), first, second,
          joined != nullptr ? joined : "NULL");
    return joined;
}

void HTMPFREE(void *handle) {
    HTAPIRequest *request = Resolve(handle);
    Slot<void>(23, 3L, "[00/Mon/Year:Hr:Mi:Se -0000] Do not call HTTPD_MP_free!\n\t\t Memory from pool will be freed later.",
               static_cast<void *>(request));
}

long HTCAPEEK(void *handle, void *a, void *b, long *rc) {
    Trace("plug-in..... HTTPD_cache_peek() called \n");
    if (rc == nullptr) return 0;
    if (a == nullptr || b == nullptr) {
        *rc = 3;
        return 0;
    }
    const long result = Slot<long>(64, a, b, static_cast<void *>(Resolve(handle, false)));
    *rc = 200;
    Trace("plug-in..... HTTPD_cache_peek() return code %ld\n", *rc);
    return result;
}

void HTCACHBLE(void *handle, const char *url, const char *method, long *rc) {
    Trace("plug-in..... HTTPD_cacheable_url() called \n");
    if (rc == nullptr || method == nullptr) return;
    if (std::strcmp(method, "GET") != 0) {
        Trace("plug-in..... HTTPD_cacheable_url() Request method not cacheable\n");
        *rc = 1;
        return;
    }
    if (url == nullptr) {
        Trace("plug-in..... HTTPD_cacheable_url() given bad url \n");
        *rc = 1;
        return;
    }
    HTAPIRequest *request = Resolve(handle, false);
    if (request != nullptr) request->cacheable_url = const_cast<char *>(url);
    if (Slot<long>(126, static_cast<void *>(request), url, 0L) == 1) {
        Trace("plug-in..... HTTPD_cacheable_url() url cacheable \n");
        *rc = 0;
    } else {
        Trace("plug-in..... HTTPD_cacheable_url() url not cacheable \n");
        *rc = 1;
    }
}

void HTCACHEGINV(void *handle, const char *url, long *rc) {
    Trace("plug-in..... HTTPD_cacheg_invalidate_url() called \n");
    if (rc == nullptr) return;
    if (url == nullptr) {
        Trace("plug-in..... HTTPD_cacheg_invalidate_url() given bad url \n");
        *rc = 1;
        return;
    }
    if (Slot<long>(154, static_cast<void *>(Resolve(handle, false)), url) == 1) {
        Trace("plug-in..... HTTPD_cacheg_invalidate_url() url invalidated \n");
        *rc = 0;
    } else {
        Trace("plug-in..... HTTPD_cacheg_invalidate_url() url could not invalidate \n");
        *rc = 35;
    }
}

void HTCACHEGOWN(void *handle, const char *url, void *owner, long *rc) {
    Trace("plug-in..... HTTPD_cacheg_url_owner() called \n");
    if (rc == nullptr) return;
    if (url == nullptr) {
        Trace("plug-in..... HTTPD_cacheg_url_owner() given bad url \n");
        *rc = 1;
        return;
    }
    if (Slot<long>(156, static_cast<void *>(Resolve(handle, false)), url, owner) == 1) {
        Trace("plug-in..... HTTPD_cacheg_url_owner() owner found \n");
        *rc = 0;
    } else {
        Trace("plug-in..... HTTPD_cacheg_url_owner() owner not found ; possibly self \n");
        *rc = 1;
    }
}

void htvins(void *handle, const char *uri, const char *dimension, const char *variant, const char *file_name, long *rc) {
    Trace("plug-in..... httpd_variant_insert() called \n");
    if (rc == nullptr) return;
    if (uri == nullptr || dimension == nullptr || variant == nullptr || file_name == nullptr) {
        *rc = 3;
        return;
    }
    Trace("plug-in..... httpd_variant_insert() args..... URI= %s ; dimension= %s; variant= %s ; filename= %s\n", uri, dimension,
          variant, file_name);
    *rc = Slot<long>(111, uri, dimension, variant, file_name, static_cast<void *>(Resolve(handle)));
    Trace("plug-in..... httpd_variant_insert()... retc %ld \n", *rc);
}

void htvfind(void *handle, const char *uri, const char *dimension, const char *variant, long *rc) {
    Trace("plug-in..... httpd_variant_lookup() called \n");
    if (rc == nullptr) return;
    if (uri == nullptr || dimension == nullptr || variant == nullptr) {
        *rc = 3;
        return;
    }
    Trace("plug-in..... httpd_variant_lookup() args..... URI= %s ; dimension= %s; variant= %s\n", uri, dimension, variant);
    *rc = Slot<long>(125, uri, dimension, variant, static_cast<void *>(Resolve(handle))) == 1 ? 0 : 1;
    Trace("plug-in..... httpd_variant_lookup() retc %ld \n", *rc);
}

void HTURLRW(void *handle, void *a, unsigned long *length, void *b, void *c, void *d, long *rc) {
    Trace("plug-in..... HTTPD_urlrewrite() called \n");
    if (rc == nullptr) return;
    *rc = 1;
    HTAPIRequest *request = Resolve(handle);
    if (a == nullptr || length == nullptr || b == nullptr || c == nullptr || d == nullptr)
        Trace("plug-in..... HTTPD_urlrewrite() got (a) null pointer argument(s).\n");
    else if (Step(request) != 9)
        Trace("plug-in..... HTTPD_urlrewrite() can only be called in transmogrify step.\n");
    else
        *rc = Slot<long>(160, a, *length, b, c, d, static_cast<void *>(request));
    Trace("plug-in..... HTTPD_urlrewrite() return code %ld\n", *rc);
}

char *HTINVURLRW(void *handle, const char *url) {
    if (url == nullptr || *url == '\0') return nullptr;
    HTAPIRequest *request = Resolve(handle);
    char *copy = PoolStrdup(url, request);
    if (copy == nullptr) return nullptr;
    char *result = Slot<char *>(170, static_cast<const char *>(copy), static_cast<void *>(request));
    Trace("plug-in..... HTTPD_inv_url_rewrite %s --> %s.\n", url, result != nullptr ? result : "NULL");
    return result;
}

void HTADDRWTAG(void *handle, long *rc, ...) {
    va_list arguments;
    va_start(arguments, rc);
    Resolve(handle);
    Slot<void>(161, static_cast<void *>(&arguments));
    va_end(arguments);
    if (rc != nullptr) *rc = 200;
}

void HTREMRWTAG(void *handle, long *rc, ...) {
    va_list arguments;
    va_start(arguments, rc);
    Resolve(handle);
    Slot<void>(162, static_cast<void *>(&arguments));
    va_end(arguments);
    if (rc != nullptr) *rc = 200;
}

void HTCOOKIERW(void *handle, long *rc) {
    Trace("plug-in..... HTTPD_junctionrewritesetcookie() called \n");
    if (rc == nullptr) return;
    HTAPIRequest *request = Resolve(handle);
    HTAPIServer *server = Context(request) != nullptr ? request->context->server : nullptr;
    Slot<void>(171, server != nullptr ? server->rewrite_state : nullptr, static_cast<void *>(request));
    *rc = 0;
}

}  // extern "C"
