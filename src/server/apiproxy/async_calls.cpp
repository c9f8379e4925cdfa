// Asynchronous request handles: a count of outstanding requests under a
// mutex and condition variable; the proxy reports each completion.

#include <pthread.h>

#include "internal.h"

using namespace vorvane;

namespace {

struct AsyncRequest {
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    long outstanding;
};

AsyncRequest *as_async(void *async) { return static_cast<AsyncRequest *>(async); }

}  // namespace

extern "C" {

void asyncreq_init_handle(void **handle_out, void *request) {
    Trace(">asyncreq_init\n");
    auto *async = static_cast<AsyncRequest *>(PoolAlloc(sizeof(AsyncRequest), static_cast<HTAPIRequest *>(request)));
    if (async == nullptr) {
        Trace(" asyncreq_init: No memory failure\n");
        *handle_out = nullptr;
        return;
    }
    pthread_mutex_init(&async->mutex, nullptr);
    pthread_cond_init(&async->condition, nullptr);
    async->outstanding = 0;
    *handle_out = async;
    Trace("<asyncreq_init hndl\n");
}

void asyncreq_start_req(void *handle, void *) {
    Trace(">asyncreq_start_req\n");
    if (handle == nullptr) {
        Trace(" asyncreq: Invalid handle\n");
        return;
    }
    AsyncRequest *async = as_async(handle);
    pthread_mutex_lock(&async->mutex);
    ++async->outstanding;
    pthread_mutex_unlock(&async->mutex);
    Trace("<asyncreq_start_req\n");
}

void asyncreq_stop_req(void *handle) {
    Trace(">asyncreq_stop_req\n");
    if (handle == nullptr) {
        Trace(" asyncreq: Invalid handle\n");
        return;
    }
    AsyncRequest *async = as_async(handle);
    pthread_mutex_lock(&async->mutex);
    --async->outstanding;
    pthread_cond_signal(&async->condition);
    pthread_mutex_unlock(&async->mutex);
    Trace("<asyncreq_stop_req\n");
}

void asyncreq_wait_for_req(void *handle, void *) {
    Trace(">asyncreq_wait_for_req\n");
    if (handle == nullptr) {
        Trace(" asyncreq: Invalid handle\n");
        return;
    }
    AsyncRequest *async = as_async(handle);
    pthread_mutex_lock(&async->mutex);
    while (async->outstanding != 0) pthread_cond_wait(&async->condition, &async->mutex);
    pthread_mutex_unlock(&async->mutex);
    Trace("<asyncreq_wait_for_req\n");
}

void asyncreq_term_handle(void *handle, void *) {
    Trace(">asyncreq_term_handle\n");
    if (handle == nullptr) {
        Trace(" asyncreq: Invalid handle\n");
        return;
    }
    pthread_mutex_destroy(&as_async(handle)->mutex);
    pthread_cond_destroy(&as_async(handle)->condition);
    Trace("<asyncreq_term_handle\n");
}

void HTAPIAsyncReq_done(void *async) { asyncreq_stop_req(async); }

void HTCREATASYN(void *handle, void **handle_out, long *rc) {
    Trace("plug-in..... HTTPD_get_async_handle() called \n");
    if (rc == nullptr) return;
    if (handle_out == nullptr) {
        Trace("plug-in..... HTTPD_get_async_handle() given bad handle address \n");
        *rc = 1;
        return;
    }
    asyncreq_init_handle(handle_out, Resolve(handle, false));
    *rc = *handle_out != nullptr ? 0 : 1;
    Trace(*rc == 0 ? "plug-in..... HTTPD_get_async_handle() init success \n" : "plug-in..... HTTPD_get_async_handle() init failure\n");
}

void HTSTARTHTTPR(void *handle, void *description, void *async, long *rc) {
    Trace("plug-in..... HTTPD_start_http_req() called \n");
    if (rc == nullptr) return;
    if (description == nullptr || async == nullptr) {
        Trace("plug-in..... HTTPD_start_http_req() given bad parameter \n");
        *rc = 1;
        return;
    }
    HTAPIRequest *request = Resolve(handle, false);
    asyncreq_start_req(async, request);
    if (Slot<long>(157, description, static_cast<void *>(request)) == 1) {
        Trace("plug-in..... HTTPD_start_http_req() started \n");
        *rc = 0;
        return;
    }
    asyncreq_stop_req(async);
    Trace("plug-in..... HTTPD_start_http_req() did not start \n");
    *rc = 1;
}

void HTWAITASYN(void *handle, void *async, long *rc) {
    Trace("plug-in..... HTTPD_wait_async_handle() called \n");
    if (rc == nullptr) return;
    if (async == nullptr) {
        Trace("plug-in..... HTTPD_wait_async_handle() given bad handle address \n");
        *rc = 1;
        return;
    }
    asyncreq_wait_for_req(async, Resolve(handle, false));
    Trace("plug-in..... HTTPD_wait_async_handle() init success \n");
    *rc = 0;
}

void HTDELASYN(void *handle, void *async, long *rc) {
    Trace("plug-in..... HTTPD_delete_async_handle() called \n");
    if (rc == nullptr) return;
    if (async == nullptr) {
        Trace("plug-in..... HTTPD_delete_async_handle() given bad handle address \n");
        *rc = 1;
        return;
    }
    asyncreq_term_handle(async, Resolve(handle, false));
    Trace("plug-in..... HTTPD_delete_async_handle() init success \n");
    *rc = 0;
}

}  // extern "C"
