#pragma once
// What the library's units share: the call-back table, typed slot calls,
// trace lines, handle resolution and pool helpers.

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <type_traits>

#include "library/stream/stream.h"
#include "vorvane_api.h"
#include "vorvane_records.h"

extern "C" {
extern HTAPIcallback *all_api_callbacks;
// Imports the proxy process supplies (the web library's own definitions).
int HTTrace_level(int module, int level);
int HTTrace_module(int module);
extern int *tc;
int HTStream_statusNOP(HTStream *stream, int *status);
int HTStream_messageSender(HTStream *stream, int message, void *result);
[[noreturn]] void out_of_memory(const char *source_id, const char *function, int line, size_t size);
}

namespace vorvane {

constexpr int kPluginModule = 38;
constexpr int kRequestModule = 64;
constexpr int kHttpModule = 37;
constexpr int kSslModule = 70;
extern const char kSourceId[];

// Calls slot n as R(A...); an empty slot (a table of zeros) answers R{}.
template <typename R = long, typename... A>
R Slot(int n, A... arguments) {
    if (all_api_callbacks == nullptr || all_api_callbacks[n] == nullptr) {
        if constexpr (std::is_void_v<R>) return;
        else return R{};
    }
    using Function = R (*)(A...);
    return reinterpret_cast<Function>(all_api_callbacks[n])(arguments...);
}

bool TraceOn(int module = kPluginModule);
void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TraceModule(int module, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The request of the calling thread (slot 0's key).
HTAPIRequest *ThreadRequest();
// A null handle becomes the thread's request, with the compatibility warning
// when warn is set.
HTAPIRequest *Resolve(void *handle, bool warn = true);
inline HTAPIContext *Context(HTAPIRequest *request) { return request != nullptr ? request->context : nullptr; }
long Step(HTAPIRequest *request);
HTAPIdata *ApiData(HTAPIRequest *request);
HTAPIProtocol *Protocol(HTAPIRequest *request);

void *PoolAlloc(long size, HTAPIRequest *request);
void *PoolCalloc(long count, long size, HTAPIRequest *request);
char *PoolStrdup(const char *text, HTAPIRequest *request);
char *PoolCopy(const char *text, long length, HTAPIRequest *request);  // NUL added
char *PoolFormat(HTAPIRequest *request, long size, const char *format, ...) __attribute__((format(printf, 3, 4)));
inline const char *AtomName(HTAPIAtom *atom) { return atom != nullptr ? atom->name : nullptr; }
inline HTAPIAtom *AtomFor(const char *text) { return Slot<HTAPIAtom *>(24, text); }

// The variable table.
char *ExecExtract(const char *name, long name_length, long flags, HTAPIRequest *request);
long ExecSet(const char *name, long name_length, const char *value, long value_length, long mode,
             HTAPIRequest *request);
long ExecReplace(const char *name, long name_length, const char *value, long value_length, long mode,
                 HTAPIRequest *request);
long ExecBinset(const char *name, long name_length, const void *value, long value_length, HTAPIRequest *request);
void *ExecBinextract(const char *name, long name_length, long *length_out, HTAPIRequest *request);
char *UserVariable(const char *name, long name_length, HTAPIRequest *request);
char *LocalVariables(HTAPIRequest *request);
// The normalised name (upper case through slot 90, '-' as '_') in the pool.
char *NormaliseName(const char *name, long name_length, HTAPIRequest *request);

// Streams (shared by the data filter and the transmogrifier).
char *MakeWarning(HTAPIRequest *request);
// Writes data through a stream's write operation.
inline int StreamWrite(HTStream *stream, const char *data, long length) {
    return stream != nullptr && stream->isa->write != nullptr ? stream->isa->write(stream, data, static_cast<int>(length))
                                                              : -1;
}

}  // namespace vorvane
