// The call-back table, the exported data, the conventions every plug-in call
// shares (trace guard, handle fallback) and the per-request API data.

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "internal.h"

extern "C" {

HTAPIcallback *all_api_callbacks = nullptr;
long errmap[34] = {0,  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
                   29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 0,  0,  0};
long CCAPIVersion[2] = {1, 0};
// Storage the proxy owns; the library never writes it.
long HTTransmogrify_makeWarning = 0;
long tqos_key = 0;
unsigned char HTCFs_afterDeleteCallbacks[40] = {};
unsigned char HTMyStaticConfig[444] = {};

static long null_int_callback() { return 0; }

int set_api_callbacks(HTAPIcallback *table) {
    if (all_api_callbacks == nullptr) {
        auto *own = static_cast<HTAPIcallback *>(std::calloc(HTAPI_SLOT_COUNT, sizeof(HTAPIcallback)));
        if (own == nullptr) return -1;
        own[1] = reinterpret_cast<HTAPIcallback>(null_int_callback);
        all_api_callbacks = own;
    }
    if (table != nullptr) std::memcpy(all_api_callbacks, table, HTAPI_SLOT_COUNT * sizeof(HTAPIcallback));
    return 0;
}

HTAPIdata *HTAPIdata_new(void *request) {
    vorvane::Trace("plug-in..... Create a new API data structure\n");
    auto *data = static_cast<HTAPIdata *>(vorvane::PoolAlloc(sizeof(HTAPIdata), static_cast<HTAPIRequest *>(request)));
    if (data == nullptr) return nullptr;
    const unsigned char kept = data->flags & 0xC0;
    std::memset(data, 0, sizeof *data);
    data->flags = kept;
    data->convert_request_body = vorvane::AtomFor("NO");
    return data;
}

void HTAPIdata_delete(HTAPIdata *data, void *request) {
    if (data == nullptr) return;
    vorvane::Trace("plug-in..... Deleting API data structure\n");
    vorvane::Slot<void>(33, data->user_variables, request);
}

}  // extern "C"

namespace vorvane {

const char kSourceId[] = "vorvane";

bool TraceOn(int module) { return Slot<long>(55) != 0 && Slot<long>(89, static_cast<long>(module)) != 0; }

static void vtrace(int module, const char *format, va_list arguments) {
    if (!TraceOn(module)) return;
    char line[2048];
    std::vsnprintf(line, sizeof line, format, arguments);
    Slot<void>(15, stderr, "%s", static_cast<const char *>(line));
}

void Trace(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vtrace(kPluginModule, format, arguments);
    va_end(arguments);
}

void TraceModule(int module, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vtrace(module, format, arguments);
    va_end(arguments);
}

HTAPIRequest *ThreadRequest() {
    const long key = Slot<long>(0);
    return static_cast<HTAPIRequest *>(pthread_getspecific(static_cast<pthread_key_t>(key)));
}

HTAPIRequest *Resolve(void *handle, bool warn) {
    if (handle != nullptr) return static_cast<HTAPIRequest *>(handle);
    if (warn) Trace("plug-in..... WARNING: handle is NULL; compatablity problems may occur!\n");
    return ThreadRequest();
}

long Step(HTAPIRequest *request) { return Context(request) != nullptr ? request->context->step : -1; }
HTAPIdata *ApiData(HTAPIRequest *request) { return Context(request) != nullptr ? request->context->api_data : nullptr; }
HTAPIProtocol *Protocol(HTAPIRequest *request) {
    return Context(request) != nullptr ? request->context->protocol : nullptr;
}

void *PoolAlloc(long size, HTAPIRequest *request) { return Slot<void *>(46, size, static_cast<void *>(request)); }
void *PoolCalloc(long count, long size, HTAPIRequest *request) {
    return Slot<void *>(51, count, size, static_cast<void *>(request));
}
char *PoolStrdup(const char *text, HTAPIRequest *request) {
    if (text == nullptr) return nullptr;
    return Slot<char *>(48, text, static_cast<void *>(request));
}
char *PoolCopy(const char *text, long length, HTAPIRequest *request) {
    auto *copy = static_cast<char *>(PoolAlloc(length + 1, request));
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}
char *PoolFormat(HTAPIRequest *request, long size, const char *format, ...) {
    auto *buffer = static_cast<char *>(PoolAlloc(size, request));
    if (buffer == nullptr) return nullptr;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, static_cast<size_t>(size), format, arguments);
    va_end(arguments);
    return buffer;
}

char *NormaliseName(const char *name, long name_length, HTAPIRequest *request) {
    auto *copy = static_cast<char *>(PoolAlloc(name_length + 1, request));
    if (copy == nullptr) return nullptr;
    for (long i = 0; i < name_length; ++i) {
        const char c = name[i];
        copy[i] = c == '-' ? '_' : static_cast<char>(Slot<long>(90, static_cast<long>(static_cast<unsigned char>(c))));
    }
    copy[name_length] = '\0';
    return copy;
}

}  // namespace vorvane
