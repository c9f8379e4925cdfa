// The trace log and the writing of one trace line.
//
// Trace lines carry request headers, so the log is private to its owner: it is
// created 0600 and never opened through a symbolic link. One mutex covers the
// log's replacement and every line, so that a line is never written to a log
// that another thread is closing, and the size check and the write stay one
// step.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "library/core/ht_alloc.h"
#include "library/core/static_config.h"
#include "library/time/clock.h"
#include "library/trace/trace.h"

extern "C" {
FILE *trace_log = nullptr;
}

namespace {

pthread_mutex_t log_mutex = PTHREAD_MUTEX_INITIALIZER;

constexpr long kMebibyte = 1024L * 1024L;

bool is_file_log(FILE *log) { return log != nullptr && log != stderr; }

FILE *open_log_stream(const char *path, bool limited) {
    const int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | (limited ? O_RDWR : (O_WRONLY | O_APPEND));
    const int fd = ::open(path, flags, 0600);
    if (fd < 0) {
        std::fprintf(stderr,
                     "Trace....... log \"%s\" could not be opened; tracing to stderr [errno was %d].\n",
                     path, errno);
        return nullptr;
    }
    FILE *stream = ::fdopen(fd, limited ? "w+" : "a");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        std::fprintf(stderr,
                     "Trace....... log \"%s\" could not be fdopen()'d; tracing to stderr [errno was %d].\n",
                     path, error);
        return nullptr;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace

extern "C" {

void HTTraceLog_open(const char *path) {
    if (path == nullptr) return;
    pthread_mutex_lock(&log_mutex);
    if (is_file_log(trace_log)) std::fclose(trace_log);
    trace_log = nullptr;
    trace_log = open_log_stream(path, HTMyStaticConfig.trace_log_limit_mb > 0);
    pthread_mutex_unlock(&log_mutex);
}

void HTTraceLog_close(void) {
    pthread_mutex_lock(&log_mutex);
    if (is_file_log(trace_log)) std::fclose(trace_log);
    trace_log = nullptr;
    pthread_mutex_unlock(&log_mutex);
}

int tvfprintf(FILE *, const char *format, va_list arguments) {
    if (format == nullptr) return 0;
    char prefix[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    const int prefix_length = std::snprintf(prefix, sizeof prefix, "[%08p/%08u]: ",
                                            reinterpret_cast<void *>(pthread_self()),
                                            static_cast<unsigned>(HTtime()));
#pragma GCC diagnostic pop

    char local[1024];
    char *line = local;
    va_list measure;
    va_copy(measure, arguments);
    const int body_length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (body_length < 0) return 0;
    const size_t total = static_cast<size_t>(prefix_length) + static_cast<size_t>(body_length);
    if (total >= sizeof local) {
        line = static_cast<char *>(HTAlloc_malloc(total + 1));
        if (line == nullptr) return 0;
    }
    std::memcpy(line, prefix, static_cast<size_t>(prefix_length));
    std::vsnprintf(line + prefix_length, static_cast<size_t>(body_length) + 1, format, arguments);

    pthread_mutex_lock(&log_mutex);
    FILE *out = is_file_log(trace_log) ? trace_log : stderr;
    const long limit = HTMyStaticConfig.trace_log_limit_mb;
    if (out != stderr && limit > 0 && std::ftell(out) > limit * kMebibyte) std::fseek(out, 0, SEEK_SET);
    std::fwrite(line, 1, total, out);
    pthread_mutex_unlock(&log_mutex);

    if (line != local) HTAlloc_free(line);
    return static_cast<int>(total);
}

int tfprintf(FILE *stream, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = tvfprintf(stream, format, arguments);
    va_end(arguments);
    return written;
}

}  // extern "C"
