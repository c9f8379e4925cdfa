// Logging, authentication and service calls: the proxy's logs and trace,
// credential checks, CGI scripts and files as the answer, restart, PICS
// labels, encoding, and the reader of a CGI script's result.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "internal.h"
#include "transmogrifier.h"

using namespace vorvane;

namespace {

bool bad_text(const char *text, unsigned long *length) { return text == nullptr || length == nullptr || *length == 0; }

void log_line(const char *api, long kind, void *handle, const char *text, unsigned long *length, long *rc) {
    Trace("plug-in..... %s() called \n", api);
    if (rc == nullptr) return;
    if (bad_text(text, length)) {
        *rc = 3;
        Trace("plug-in..... %s() return code %ld\n", api, *rc);
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... %s() args..... value= %.*s ; value size= %lu\n", api, static_cast<int>(*length), text, *length);
    const size_t size = *length + 48;
    auto *line = static_cast<char *>(std::malloc(size));
    if (line == nullptr) {
        *rc = 2;
        Trace("plug-in..... %s() return code %ld\n", api, *rc);
        return;
    }
    if (kind == 3) {
        line[0] = '[';
        char stamp[48] = {};
        Slot<void>(92, static_cast<char *>(stamp));
        stamp[40] = '\0';
        std::snprintf(line, size, "[%s] %.*s\n", stamp, static_cast<int>(*length), text);
        Slot<void>(23, kind, static_cast<const char *>(line), static_cast<void *>(request));
    } else {
        std::memcpy(line, text, *length);
        line[*length] = '\0';
        Slot<void>(23, kind, static_cast<const char *>(line), static_cast<void *>(request), static_cast<long>(*length));
    }
    std::free(line);
    *rc = 0;
    Trace("plug-in..... %s() return code %ld\n", api, *rc);
}

// The already-answered and conditional checks of the answering calls.
bool answered(HTAPIdata *data, long *rc, bool conditional) {
    if (data == nullptr) return false;
    if ((data->flags & 1) != 0) return *rc = 11, true;
    if (conditional && HTAPI_CONDITIONAL_STATUS(data) == 412 && data->output_stream == nullptr) return *rc = 9, true;
    return false;
}

bool service_step(long step) { return step == 1 || step == 5 || step == 6 || step == 7 || step == 11; }

}  // namespace

extern "C" {

void HTLOGE(void *handle, const char *text, unsigned long *length, long *rc) { log_line("HTTPD_log_error", 3, handle, text, length, rc); }
void HTLOGA(void *handle, const char *text, unsigned long *length, long *rc) { log_line("HTTPD_log_access", 0, handle, text, length, rc); }
void HTLOGV(void *handle, const char *text, unsigned long *length, long *rc) { log_line("HTTPD_log_event", 4, handle, text, length, rc); }

void HTLOGT(void *handle, const char *text, unsigned long *length, long *rc) {
    Trace("plug-in..... HTTPD_log_trace() called \n");
    if (rc == nullptr) return;
    if (bad_text(text, length)) {
        *rc = 3;
        return;
    }
    if (Slot<long>(55) == 0) {
        *rc = 0;
        return;
    }
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_log_trace() args..... value= %.*s ; value size= %lu\n", static_cast<int>(*length), text, *length);
    auto *line = static_cast<char *>(PoolAlloc(static_cast<long>(*length) + 2, request));
    if (line == nullptr) {
        *rc = 2;
    } else {
        std::memcpy(line, text, *length);
        line[*length] = '\n';
        line[*length + 1] = '\0';
        Slot<void>(15, stderr, "%s", static_cast<const char *>(line));
        *rc = 0;
    }
    Trace("plug-in..... HTTPD_log_trace() return code %ld\n", *rc);
}

void HTAUTHEN(void *handle, long *rc) {
    Trace("plug-in..... HTTPD_authenticate() called \n");
    if (rc == nullptr) return;
    HTAPIRequest *request = Resolve(handle);
    const long step = Step(request);
    if (answered(ApiData(request), rc, false)) {
    } else if (step != 1 && step != 4 && step != 5 && step != 6) {
        *rc = 4;
    } else if (request->request_kind == -1) {
        *rc = 3;
    } else {
        const long kind = request->request_kind;
        const bool second = (kind == 1 || kind == 6 || kind == 30) && request->second_pair_guard == 0;
        HTAPIProtocol *protocol = Protocol(request);
        const long scheme = second ? request->second_scheme : protocol != nullptr ? protocol->auth_scheme : 0;
        const char *credentials = second ? request->second_credentials : request->first_credentials;
        *rc = Slot<long>(44, scheme, credentials, static_cast<void *>(request)) != 0 ? 0 : 7;
    }
    Trace("plug-in..... HTTPD_authenticate() return code %ld\n", *rc);
}

long HTLoadScriptResultAPI(FILE *file, HTStream *stream, void *protocol_record, void *handle) {
    auto *request = static_cast<HTAPIRequest *>(handle);
    auto *buffer = static_cast<char *>(PoolAlloc(1026, request));
    if (buffer == nullptr) out_of_memory(kSourceId, "HTLoadScriptResultAPI", __LINE__, 1026);
    size_t have = 0;
    bool discarding = false, header_done = false, at_end = false;
    while (!header_done && !at_end) {
        const size_t got = std::fread(buffer + have, 1, 1024 - have, file);
        if (got == 0) at_end = true;
        have += got;
        // Take every complete line out of the buffer.
        for (;;) {
            char *newline = static_cast<char *>(std::memchr(buffer, '\n', have));
            if (newline == nullptr) {
                if (have >= 1023) discarding = true, have = 0;  // an over-long line is dropped whole
                break;
            }
            const size_t line_length = static_cast<size_t>(newline - buffer);
            size_t text_length = line_length;
            if (text_length > 0 && buffer[text_length - 1] == '\r') --text_length;
            buffer[text_length] = '\0';
            const bool was_discarding = discarding;
            discarding = false;
            if (!was_discarding) {
                if (text_length == 0) {
                    header_done = true;
                } else if (char *colon = std::strchr(buffer, ':')) {
                    *colon = '\0';
                    const char *value = colon + 1;
                    while (*value != '\0' && static_cast<unsigned char>(*value) < '!') ++value;
                    char *name = Slot<char *>(50, "HTTP_", static_cast<const char *>(buffer), static_cast<void *>(request));
                    if (name != nullptr)
                        ExecSet(name, static_cast<long>(std::strlen(name)), value, static_cast<long>(std::strlen(value)), 2, request);
                }
            }
            std::memmove(buffer, newline + 1, have - line_length - 1);
            have -= line_length + 1;
            if (header_done) break;
        }
    }
    HTAPIProtocol *protocol = static_cast<HTAPIProtocol *>(protocol_record);
    if (stream == nullptr) {
        stream = Slot<HTStream *>(43, request->response_format, static_cast<void *>(protocol), static_cast<void *>(request));
        if (stream == nullptr && protocol != nullptr) stream = protocol->default_stream;
        if (HTAPIdata *data = ApiData(request)) data->output_stream = stream;
        if (stream == nullptr) return -1;
    }
    if (have > 0) StreamWrite(stream, buffer, static_cast<long>(have));
    size_t got;
    while ((got = std::fread(buffer, 1, 1024, file)) > 0) StreamWrite(stream, buffer, static_cast<long>(got));
    return std::ferror(file) ? -1 : 29999;
}

void HTEXEC(void *handle, const char *script_name, unsigned long *length, long *rc) {
    Trace("plug-in..... HTTPD_exec() called \n");
    if (rc == nullptr) return;
    auto done = [&](long code) {
        *rc = code;
        Trace("plug-in..... HTTPD_exec() return code %ld\n", *rc);
    };
    if (bad_text(script_name, length)) return done(3);
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_exec() args..... scriptname= %.*s ; script size= %lu\n", static_cast<int>(*length), script_name, *length);
    HTAPIdata *data = ApiData(request);
    if (answered(data, rc, true)) return done(*rc);
    char *name = PoolCopy(script_name, static_cast<long>(*length), request);
    if (name == nullptr) return done(2);
    if (!service_step(Step(request))) return done(4);
    HTAPIProtocol *protocol = Protocol(request);
    char *saved = request->script_name;
    request->script_name = nullptr;
    Slot<void>(10, &request->script_name, static_cast<const char *>(name));
    FILE *output = Slot<FILE *>(9, static_cast<void *>(protocol), static_cast<void *>(request));
    long code = 1;
    if (output != nullptr) {
        code = HTLoadScriptResultAPI(output, data != nullptr ? data->output_stream : nullptr, protocol, request) == 29999 ? 0 : 1;
        Slot<void>(53, output, static_cast<void *>(request));
    }
    std::free(request->script_name);
    request->script_name = saved;
    done(code);
}

void HTFILE(void *handle, const char *file_name, unsigned long *length, long *rc) {
    Trace("plug-in..... HTTPD_file() called \n");
    if (rc == nullptr) return;
    auto done = [&](long code) {
        *rc = code;
        Trace("plug-in..... HTTPD_file() return code %ld\n", *rc);
    };
    if (bad_text(file_name, length)) return done(3);
    HTAPIRequest *request = Resolve(handle);
    Trace("plug-in..... HTTPD_file() args..... filename= %.*s ; filename size= %lu\n", static_cast<int>(*length), file_name, *length);
    HTAPIdata *data = ApiData(request);
    if (answered(data, rc, true)) return done(*rc);
    char *name = PoolCopy(file_name, static_cast<long>(*length), request);
    if (name == nullptr) return done(2);
    const long step = Step(request);
    HTStream *target = nullptr;
    if (service_step(step)) {
        HTAPIProtocol *protocol = Protocol(request);
        target = data != nullptr ? data->output_stream : nullptr;
        if (target == nullptr && protocol != nullptr) {
            void *format = Slot<void *>(42, static_cast<const char *>(name), &protocol->type_field, &protocol->encoding_field,
                                        static_cast<void *>(request));
            target = Slot<HTStream *>(43, format, static_cast<void *>(protocol), static_cast<void *>(request));
            if (target == nullptr) target = protocol->default_stream;
            if (data != nullptr) data->output_stream = target;
        }
        if (target == nullptr) return done(1);
    } else if (step == 8) {
        target = data != nullptr ? data->output_stream : nullptr;
    } else if (step == 9) {
        target = data != nullptr && data->transmogrifier != nullptr ? data->transmogrifier->target : nullptr;
    } else {
        return done(4);
    }
    FILE *file = std::fopen(name, "re");
    if (file == nullptr || target == nullptr) {
        if (file != nullptr) std::fclose(file);
        return done(1);
    }
    Slot<void>(8, 0L, file, target, static_cast<void *>(request));
    std::fclose(file);
    done(0);
}

void HTREST(long *rc) {
    Trace("plug-in..... HTTPD_restart() called \n");
    if (rc == nullptr) return;
    const long step = Step(ThreadRequest());
    if (step == 0 || step == 8 || step == 12) {
        *rc = 4;
    } else {
        Slot<void>(41, 0L);
        *rc = 0;
    }
    Trace("plug-in..... HTTPD_restart() return code %ld\n", *rc);
}

void HTSUPLBL(void *handle, const char *label, unsigned long *length, long *rc) {
    Trace("plug-in..... HTTPD_supply_label() called \n");
    if (rc == nullptr) return;
    if (bad_text(label, length)) {
        *rc = 3;
    } else {
        HTAPIRequest *request = Resolve(handle);
        Trace("plug-in..... HTTPD_supply_label() args..... value= %.*s ; value size= %lu\n", static_cast<int>(*length), label, *length);
        if (Step(request) != 14) {
            *rc = 4;
        } else if (char *copy = PoolCopy(label, static_cast<long>(*length), request)) {
            Slot<void>(76, static_cast<const char *>(copy), static_cast<void *>(request));
            *rc = 0;
        } else {
            *rc = 2;
        }
    }
    Trace("plug-in..... HTTPD_supply_label() return code %ld\n", *rc);
}

void HTATTRIB(void *, void *, void *, void *, void *, long *rc) {
    if (rc != nullptr) *rc = -1;
    Trace("plug-in..... HTTPD_attributes() unsupported.\n");
}
void HTREVTRA(void *, void *, void *, void *, void *, long *rc) {
    if (rc != nullptr) *rc = -1;
    Trace("plug-in..... HTTPD_reverse_translate() unsupported.\n");
}
void HTTRANS(void *, void *, void *, void *, void *, void *, void *, void *, void *, long *rc) {
    if (rc != nullptr) *rc = -1;
    Trace("plug-in..... HTTPD_translate() unsupported.\n");
}

void HTENC(void *, void *a, void *b, void *c, long *rc) {
    Trace("plug-in..... HTTPD_encode() called \n");
    if (rc == nullptr) return;
    if (a == nullptr || b == nullptr || c == nullptr) {
        *rc = 3;
    } else {
        Slot<void>(65, a, b, c);
        *rc = 200;
    }
    Trace("plug-in..... HTTPD_encode() return code %ld\n", *rc);
}

void HTDEC(void *, void *a, void *b, void *c, long *rc) {
    Trace("plug-in..... HTTPD_decode() called \n");
    if (rc == nullptr) return;
    if (a == nullptr || b == nullptr) {
        *rc = 3;
    } else {
        Slot<void>(66, a, b, c);
        *rc = 200;
    }
    Trace("plug-in..... HTTPD_decode() return code %ld\n", *rc);
}

}  // extern "C"
