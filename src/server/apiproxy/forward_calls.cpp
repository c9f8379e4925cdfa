// HTPROXY and HTNOAUPXY: the plug-in answers the request by having the proxy
// fetch another URL, optionally with a body of its own.

#include <cstdlib>
#include <cstring>

#include "internal.h"

using namespace vorvane;

namespace {

// Answers a request by running it again through the proxy with another URL and, if given, a new
// body. Both entry points share forward, and Check selects the allowed steps and whether slot 18
// must first approve the URL with 200. The request's own fields are changed for the duration of
// the fetch and put back afterwards, so the order of saving, running and restoring matters.
enum class Check { Access, None };

// Codes: 3 for a missing URL, 4 for a wrong step, 2 when the URL cannot be copied, 1 for a refusal
// or failed run, 10 once the fetch has run.
void forward(void *handle, const char *url, unsigned long *url_length, const char *body, unsigned long *body_length,
             long *rc, Check check) {
    const char *api = check == Check::Access ? "HTTPD_proxy" : "HTTPD_noauth_proxy";
    Trace("plug-in..... %s() called \n", api);
    if (rc == nullptr) return;
    auto done = [&](long code) {
        *rc = code;
        Trace("plug-in..... %s() return code %ld\n", api, *rc);
    };
    if (url == nullptr || url_length == nullptr || *url_length == 0) return done(3);
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... %s() args..... proxyurl= %.*s ; proxyurl size= %lu\n", api, static_cast<int>(*url_length), url, *url_length);
    const long step = Step(request);
    const bool allowed = check == Check::Access ? (step == 1 || step == 6 || step == 7) : (step == 5 || step == 6 || step == 7);
    if (!allowed) return done(4);
    HTAPIProtocol *protocol = Protocol(request);
    HTAPIdata *data = ApiData(request);
    if (protocol == nullptr || data == nullptr) return done(1);
    char *copy = PoolCopy(url, static_cast<long>(*url_length), request);
    if (copy == nullptr) return done(2);
    // Saved before the first change, since both the refusal path and the normal end restore from
    // these.
    char *saved_url = request->url, *saved_url2 = request->url2, *saved_proxy = request->use_proxy;
    const long saved_method = protocol->method[0];
    if (data->method_override != 0) protocol->method[0] = protocol->method[1] = data->method_override;
    request->url = copy;
    Slot<void>(17, static_cast<void *>(request));
    if (check == Check::Access && Slot<long>(18, static_cast<void *>(protocol), static_cast<void *>(request)) != 200) {
        // A refusal leaves the request as it was.
        request->url = saved_url;
        request->url2 = saved_url2;
        request->use_proxy = saved_proxy;
        protocol->method[0] = saved_method;
        return done(1);
    }
    if (check == Check::None) request->use_proxy = copy;
    char *body_copy = nullptr;
    const unsigned long length = body != nullptr && body_length != nullptr ? *body_length : 0;
    if (length > 0) {
        body_copy = static_cast<char *>(std::malloc(length + 1));
        if (body_copy != nullptr) {
            std::memcpy(body_copy, body, length);
            body_copy[length] = '\0';
            request->body = body_copy;
            request->body_length = static_cast<long>(length);
            // Method numbers 3 and 4 are the ones the trace names POST/PUT; their Content-Length
            // must match the new body, not the client's.
            if (protocol->method[1] == 3 || protocol->method[1] == 4) {
                char text[33] = {};
                long text_length = 0;
                Slot<void>(16, static_cast<long>(length), static_cast<char *>(text), &text_length);
                Trace("plug-in..... %s() resetting Content-Length header to %s for POST/PUT.\n", api, text);
                Slot<void>(122, "Content-Length:", static_cast<const char *>(text), static_cast<void *>(request));
            }
        }
    }
    const long ran = Slot<long>(54, static_cast<void *>(protocol), static_cast<void *>(request));
    // Freed only after slot 54 has returned, because request->body points at it during the run;
    // the pointer is cleared next so that it does not dangle.
    std::free(body_copy);
    request->body = nullptr;
    request->body_length = 0;
    request->url = saved_url;
    request->url2 = saved_url2;
    request->use_proxy = saved_proxy;
    protocol->method[0] = saved_method;
    // Set even if the run failed: HTWRITE then answers 11 for this request.
    data->flags |= 1;
    done(ran >= 0 ? 10 : 1);
}

}  // namespace

extern "C" {

void HTPROXY(void *handle, const char *url, unsigned long *url_length, const char *body, unsigned long *body_length, long *rc) {
    forward(handle, url, url_length, body, body_length, rc, Check::Access);
}

void HTNOAUPXY(void *handle, const char *url, unsigned long *url_length, const char *body, unsigned long *body_length,
               long *rc) {
    forward(handle, url, url_length, body, body_length, rc, Check::None);
}

}  // extern "C"
