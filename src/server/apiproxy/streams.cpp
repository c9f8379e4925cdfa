// The data-filter stream (a plug-in's open, write and close around the
// response body) and the CGI result stream, with the stream operations they
// share with the transmogrifier.

#include <cstring>

#include "internal.h"

using namespace vorvane;

namespace {

bool filter_trace() { return tc != nullptr && tc[93] != 0 && HTTrace_module(kPluginModule) != 0; }

void filter_line(const char *format, long rc = 0) {
    if (!filter_trace()) return;
    char line[256];
    std::snprintf(line, sizeof line, format, rc);
    Slot<void>(15, stderr, "%s", static_cast<const char *>(line));
}

struct FilterStream {
    const HTStreamClass *isa;
    HTStream *target;
    HTAPIFilterOpen open;
    HTAPIFilterWrite write;
    HTAPIFilterClose close;
    HTAPIRequest *request;
};

struct CGIStream {
    const HTStreamClass *isa;
    HTStream *target;
    HTAPIRequest *request;
};

// Output to the filter's target and step code 8 while a plug-in function runs.
template <typename Call>
long in_filter_mode(FilterStream *filter, Call call) {
    HTAPIdata *data = ApiData(filter->request);
    HTAPIContext *context = Context(filter->request);
    HTStream *saved_output = data != nullptr ? data->output_stream : nullptr;
    const long saved_step = context != nullptr ? context->step : 0;
    if (data != nullptr) data->output_stream = filter->target;
    if (context != nullptr) context->step = 8;
    long rc = 0;
    call(&rc);
    if (data != nullptr) data->output_stream = saved_output;
    if (context != nullptr) context->step = saved_step;
    return rc;
}

FilterStream *as_filter(HTStream *stream) { return reinterpret_cast<FilterStream *>(stream); }
CGIStream *as_cgi(HTStream *stream) { return reinterpret_cast<CGIStream *>(stream); }

}  // namespace

extern "C" {

int HTStream_messageSender(HTStream *stream, int message, void *result) {
    if (message == 1) {
        if (result != nullptr) *static_cast<int *>(result) = 0;
        return 0;
    }
    if (message >= 2 && message <= 64) return 0;
    HTStream *target = reinterpret_cast<FilterStream *>(stream)->target;
    return target != nullptr && target->isa->catchMessage != nullptr ? target->isa->catchMessage(target, message, result) : 0;
}

int HTStream_putHeaders(HTStream *stream, HTResponseStatus *headers) {
    HTStream *target = as_cgi(stream)->target;
    return target != nullptr ? target->isa->putHeaders(target, headers) : 0;
}

int HTStream_statusNOP(HTStream *stream, int *status) {
    if (status != nullptr) *status = 0;
    HTStream *target = as_cgi(stream)->target;
    return target != nullptr && target->isa->status != nullptr ? target->isa->status(target, status) : 0;
}

int HTFilter_write(HTStream *stream, const char *data, int length) {
    FilterStream *filter = as_filter(stream);
    filter_line("plug-in..... DataFilter->write called\n");
    unsigned long size = static_cast<unsigned long>(length);
    const long rc = in_filter_mode(filter, [&](long *code) { filter->write(nullptr, data, &size, code); });
    filter_line("plug-in..... Datafilter->write returns %ld\n", rc);
    return 0;
}

int HTFilter_put_character(HTStream *stream, int c) {
    const char byte = static_cast<char>(c);
    return HTFilter_write(stream, &byte, 1);
}

int HTFilter_put_string(HTStream *stream, const char *text) {
    return HTFilter_write(stream, text, static_cast<int>(std::strlen(text)));
}

int HTFilter_free(HTStream *stream) {
    FilterStream *filter = as_filter(stream);
    filter_line("plug-in..... DataFilter->close called\n");
    const long rc = in_filter_mode(filter, [&](long *code) { filter->close(nullptr, code); });
    filter_line("plug-in..... Datafilter->close returns %ld\n", rc);
    return filter->target != nullptr ? filter->target->isa->free(filter->target) : 0;
}

int HTFilter_abort(HTStream *stream) { return HTFilter_free(stream); }

int HTFilter_status(HTStream *, int *status) {
    if (status != nullptr) *status = 0;
    return 0;
}

int HTFilter_put_headers(HTStream *stream, HTResponseStatus *headers) {
    HTStream *target = as_filter(stream)->target;
    return target != nullptr ? target->isa->putHeaders(target, headers) : 0;
}

static const HTStreamClass kFilterClass = {"DataFilterAPI", HTFilter_free,   HTFilter_abort,         HTFilter_put_character,
                                           HTFilter_put_string, HTFilter_write, HTFilter_status, HTStream_messageSender,
                                           HTFilter_put_headers};

HTStream *HTFilterstream_new(HTStream *target, HTAPIFilterOpen open, HTAPIFilterWrite write, HTAPIFilterClose close,
                             void *handle) {
    auto *request = static_cast<HTAPIRequest *>(handle);
    auto *filter = static_cast<FilterStream *>(PoolAlloc(sizeof(FilterStream), request));
    if (filter == nullptr) out_of_memory(kSourceId, "HTFilterstream_new", __LINE__, sizeof(FilterStream));
    filter_line("plug-in..... Create a new DataFilter stream\n");
    if (open == nullptr || write == nullptr || close == nullptr) {
        filter_line("plug-in..... Invalid function pointer; DataFilter disabled\n");
        return target;
    }
    *filter = {&kFilterClass, target, open, write, close, request};
    const long rc = in_filter_mode(filter, [&](long *code) { open(nullptr, code); });
    filter_line("plug-in..... DataFilter->open called\n");
    filter_line("plug-in..... Datafilter->open returns %ld\n", rc);
    if (rc != 200) {
        filter_line("plug-in..... DataFilter disabled\n");
        return target;
    }
    if (Slot<long>(114) != 0)
        filter_line(MakeWarning(request) != nullptr ? "plug-in..... datafilter success adding warning header\n"
                                                    : "plug-in..... datafilter failed adding warning header\n");
    return reinterpret_cast<HTStream *>(filter);
}

int HTCGI_put_block(HTStream *stream, const char *data, int length) { return StreamWrite(as_cgi(stream)->target, data, length); }
int HTCGI_put_character(HTStream *stream, int c) {
    const char byte = static_cast<char>(c);
    return HTCGI_put_block(stream, &byte, 1);
}
int HTCGI_put_string(HTStream *stream, const char *text) {
    return HTCGI_put_block(stream, text, static_cast<int>(std::strlen(text)));
}
int HTCGI_free(HTStream *stream) {
    CGIStream *cgi = as_cgi(stream);
    if (cgi->target == nullptr) {
        HTAPIProtocol *protocol = Protocol(cgi->request);
        cgi->target = protocol != nullptr ? protocol->default_stream : nullptr;
    }
    return cgi->target != nullptr ? cgi->target->isa->free(cgi->target) : 0;
}
int HTCGI_abort(HTStream *stream) { return HTCGI_free(stream); }
int HTCGI_status(HTStream *, int *status) {
    if (status != nullptr) *status = 0;
    return 0;
}

static const HTStreamClass kCGIClass = {"CGIDataStream", HTCGI_free,      HTCGI_abort,            HTCGI_put_character,
                                        HTCGI_put_string, HTCGI_put_block, HTCGI_status, HTStream_messageSender,
                                        HTStream_putHeaders};

HTStream *HTCGI_new(HTStream *target, void *handle) {
    auto *request = static_cast<HTAPIRequest *>(handle);
    auto *cgi = static_cast<CGIStream *>(PoolAlloc(sizeof(CGIStream), request));
    if (cgi == nullptr) return nullptr;
    *cgi = {&kCGIClass, target, request};
    return reinterpret_cast<HTStream *>(cgi);
}

}  // extern "C"
