// The transmogrifier stream: a plug-in's open, write, close and error around
// the response, run at step 9, with "no-transform" honoured and one Warning
// 214 "Transmogrified" on what it changes.

#include <cstring>
#include <strings.h>

#include "transmogrifier.h"

using namespace vorvane;

namespace {

constexpr int kDisabledMessage = 2006;

HTTransmogrifierStream *as_tr(HTStream *stream) { return reinterpret_cast<HTTransmogrifierStream *>(stream); }

// Step 9, this stream as the running one and (for write and close) the target
// as the output while a plug-in function runs.
template <typename Call>
void in_tr_mode(HTTransmogrifierStream *tr, bool with_output, Call call) {
    HTAPIContext *context = Context(tr->request);
    HTAPIdata *data = ApiData(tr->request);
    const long saved_step = context != nullptr ? context->step : 0;
    HTTransmogrifierStream *saved_tr = data != nullptr ? data->transmogrifier : nullptr;
    HTStream *saved_output = data != nullptr ? data->output_stream : nullptr;
    if (context != nullptr) context->step = 9;
    if (data != nullptr) {
        data->transmogrifier = tr;
        if (with_output) data->output_stream = tr->target;
    }
    call();
    if (context != nullptr) context->step = saved_step;
    if (data != nullptr) {
        data->transmogrifier = saved_tr;
        if (with_output) data->output_stream = saved_output;
    }
}

HTAPIList *response_list(HTAPIRequest *request) {
    if (request->header_list == nullptr) request->header_list = Slot<HTAPIList *>(84, static_cast<void *>(request));
    return request->header_list;
}

void pass_headers(HTTransmogrifierStream *tr) {
    tr->target->isa->putHeaders(tr->target, static_cast<HTResponseStatus *>(tr->request->response_headers));
}

void disable(HTTransmogrifierStream *tr, void *argument) {
    Trace("mogrify..... calling send message to chunk blower \"%s\": we've been disabled.\n", tr->module);
    if (tr->target->isa->catchMessage != nullptr) tr->target->isa->catchMessage(tr->target, kDisabledMessage, argument);
}

}  // namespace

namespace vorvane {

char *MakeWarning(HTAPIRequest *request) {
    if (request == nullptr || request->response_headers == nullptr) return nullptr;
    HTAPIList *list = response_list(request);
    if (list == nullptr) return nullptr;
    for (HTAPIList *node = list->next; node != nullptr; node = node->next) {
        const auto *line = static_cast<const char *>(node->object);
        if (line == nullptr || strncasecmp(line, "Warning", 7) != 0) continue;
        const char *colon = std::strchr(line, ':');
        if (colon == nullptr) return nullptr;
        const char *value = colon + 1;
        while (*value == ' ' || *value == '\t') ++value;
        if (std::strncmp(value, "214", 3) == 0) return const_cast<char *>(line);
    }
    char *date = nullptr;
    if (const char *line = Slot<const char *>(86, static_cast<void *>(list), "date:", 0L)) {
        const char *value = line + 5;
        while (*value == ' ' || *value == '\t') ++value;
        date = PoolCopy(value, static_cast<long>(std::strcspn(value, "\r\n")), request);
    }
    if (date == nullptr) {
        date = static_cast<char *>(PoolCalloc(1, 44, request));
        if (date == nullptr) return nullptr;
        Slot<long>(58, date);
    }
    const char *agent = Slot<const char *>(112);
    if (agent == nullptr) agent = "";
    char *warning = Slot<char *>(113, "214", "Transmogrified", 14L, agent, static_cast<long>(std::strlen(agent)),
                                 static_cast<const char *>(date), static_cast<void *>(request));
    if (warning == nullptr) return nullptr;
    Slot<void>(85, static_cast<void *>(list), static_cast<const char *>(warning), static_cast<void *>(request));
    ++request->added_headers;
    return warning;
}

}  // namespace vorvane

extern "C" {

char *_HTTransmogrify_makeWarning(void *request) { return MakeWarning(static_cast<HTAPIRequest *>(request)); }

int HTTransmogrify_put_headers(HTStream *stream, HTResponseStatus *headers) {
    HTTransmogrifierStream *tr = as_tr(stream);
    HTAPIRequest *request = tr->request;
    HTAPIContext *context = Context(request);
    HTAPIdata *data = ApiData(request);
    const long saved_step = context != nullptr ? context->step : 0;
    HTTransmogrifierStream *saved_tr = data != nullptr ? data->transmogrifier : nullptr;
    if (context != nullptr) context->step = 9;
    if (data != nullptr) data->transmogrifier = tr;
    if (headers != nullptr) tr->headers = headers;
    const bool override_on = data != nullptr && (data->flags & 0x20) != 0;
    if (saved_step != 11 && Slot<long>(116, "no-transform", static_cast<void *>(request)) == 1 && !override_on) {
        Trace("mogrify..... NOT calling transmogrifier open \"%s\": no-transform header.\n", tr->module);
        tr->state = 7;
    }
    if (request->header_list != nullptr) Slot<void>(115, static_cast<void *>(request));
    if (tr->state == 7) {
        disable(tr, nullptr);
        Trace("mogrify..... NOT calling transmogrifier open \"%s\": we've been disabled.\n", tr->module);
        pass_headers(tr);
    } else if (request->status == 100) {
        Trace("mogrify..... skip 100 response.\n");
        pass_headers(tr);
    } else {
        if (Slot<long>(114) != 0)
            Trace(MakeWarning(request) != nullptr ? "mogrify..... successfully added Warning 214 header\n"
                                                  : "mogrify..... unsuccessful adding Warning 214 header\n");
        Trace("mogrify..... calling transmogrifier open: \"%s\".\n", tr->module);
        long rc = 0;
        tr->correlator = tr->open(request, &rc);
        Trace("mogrify..... transmogrifier open \"%s\" returned %ld.\n", tr->module, rc);
        if (rc != 200) {
            Trace("mogrify..... transmogrifier \"%s\" being disabled, reason: return code from open = %ld.\n", tr->module, rc);
            tr->state = 7;
            disable(tr, const_cast<char *>(tr->module));
            pass_headers(tr);
        }
    }
    if (context != nullptr) context->step = saved_step;
    if (data != nullptr && saved_tr != nullptr) data->transmogrifier = saved_tr;
    else if (data != nullptr) data->transmogrifier = nullptr;
    return 1;
}

int HTTransmogrify_write(HTStream *stream, const char *bytes, int length) {
    HTTransmogrifierStream *tr = as_tr(stream);
    if (tr->state == 7) {
        Trace("mogrify..... NOT calling transmogrifier write \"%s\": we've been disabled.\n", tr->module);
        return StreamWrite(tr->target, bytes, length);
    }
    if (tr->state == 6) {
        Trace("mogrify..... NOT calling transmogrifier write \"%s\": we're already done.\n", tr->module);
        return 0;
    }
    Trace("mogrify..... calling transmogrifier write: \"%s\".\n", tr->module);
    long rc = 0;
    unsigned long size = static_cast<unsigned long>(length);
    in_tr_mode(tr, true, [&] { tr->write(tr->request, bytes, &size, tr->correlator, &rc); });
    Trace("mogrify..... transmogrifier write \"%s\" returned %ld.\n", tr->module, rc);
    if (rc >= 400) {
        Trace("mogrify..... transmogrifier \"%s\" being disabled, reason: return code from write = %ld.\n", tr->module, rc);
        tr->state = 7;
    }
    return 0;
}

int HTTransmogrify_put_character(HTStream *stream, int c) {
    const char byte = static_cast<char>(c);
    return HTTransmogrify_write(stream, &byte, 1);
}

int HTTransmogrify_put_string(HTStream *stream, const char *text) {
    return HTTransmogrify_write(stream, text, static_cast<int>(std::strlen(text)));
}

int HTTransmogrify_free(HTStream *stream) {
    HTTransmogrifierStream *tr = as_tr(stream);
    if (tr->state == 7) {
        Trace("mogrify..... NOT calling transmogrifier close: \"%s\", we've been disabled.\n", tr->module);
        return tr->target->isa->free(tr->target);
    }
    if (tr->state == 6) {
        Trace("mogrify..... NOT calling transmogrifier close \"%s\": we're already done.\n", tr->module);
        return 0;
    }
    Trace("mogrify..... calling transmogrifier close: \"%s\".\n", tr->module);
    long rc = 0;
    in_tr_mode(tr, true, [&] { tr->close(tr->request, tr->correlator, &rc); });
    Trace("mogrify..... transmogrifier close \"%s\" returned %ld.\n", tr->module, rc);
    return 0;
}

int HTTransmogrify_abort(HTStream *stream) { return HTTransmogrify_free(stream); }

int HTTransmogrify_message_handler(HTStream *stream, int message, void *result) {
    HTTransmogrifierStream *tr = as_tr(stream);
    HTStream *target = tr->target;
    auto to_target = [&] {
        return target != nullptr && target->isa->catchMessage != nullptr ? target->isa->catchMessage(target, message, result) : 0;
    };
    if (tr->state == 0) return to_target();
    if (message == 66) {
        Trace("mogrify..... calling transmogrifier error function \"%s\".\n", tr->module);
        long rc = 0;
        in_tr_mode(tr, false, [&] { tr->error(tr->request, tr->correlator, &rc); });
        Trace("mogrify..... transmogrifier error \"%s\" returned %ld.\n", tr->module, rc);
        tr->state = 0;
        return 0;
    }
    if (message == 1) {
        if (result != nullptr) *static_cast<int *>(result) = 5;
        return 0;
    }
    if (message == 2014) return to_target();
    if (message >= 2 && message <= 64) return 0;
    return to_target();
}

static const HTStreamClass kTransmogrifierClass = {
    "TransmogrifierAPI",     HTTransmogrify_free,  HTTransmogrify_abort, HTTransmogrify_put_character,
    HTTransmogrify_put_string, HTTransmogrify_write, HTStream_statusNOP,  HTTransmogrify_message_handler,
    HTTransmogrify_put_headers};

HTStream *HTTransmogrify_new(HTStream *target, HTAPITransmogrifierModule *module, void *handle) {
    auto *request = static_cast<HTAPIRequest *>(handle);
    auto *tr = static_cast<HTTransmogrifierStream *>(PoolAlloc(sizeof(HTTransmogrifierStream), request));
    if (tr == nullptr) out_of_memory(kSourceId, "HTTransmogrify_newStream", __LINE__, sizeof(HTTransmogrifierStream));
    Trace("mogrify..... Create a new Transmogrifier stream for module \"%s\".\n", module->name);
    *tr = {};
    tr->isa = &kTransmogrifierClass;
    tr->target = target;
    tr->headers = Slot<void *>(98, static_cast<void *>(request));
    if (tr->headers != nullptr) static_cast<long *>(tr->headers)[1] = 1;
    tr->module = module->name;
    tr->open_name = module->open_name;
    tr->write_name = module->write_name;
    tr->close_name = module->close_name;
    tr->error_name = module->error_name;
    tr->open = module->open;
    tr->write = module->write;
    tr->close = module->close;
    tr->error = module->error;
    tr->request = request;
    return reinterpret_cast<HTStream *>(tr);
}

}  // extern "C"
