/*
 * Writes printf-style diagnostics to one replaceable stream, holding a single mutex from the null
 * check through the flush, so that CASetTraceStream cannot swap the stream in the middle of a
 * line.
 */
#include "ca_trace.h"

#include <cstdarg>
#include <mutex>

namespace {
std::mutex trace_mutex;
std::FILE *trace_stream = nullptr;
}  // namespace

std::FILE *CATraceStream() {
    std::lock_guard<std::mutex> lock(trace_mutex);
    return trace_stream;
}

// Does not close the stream it replaces.
void CASetTraceStream(std::FILE *stream) {
    std::lock_guard<std::mutex> lock(trace_mutex);
    trace_stream = stream;
}

void CATrace(const char *format, ...) {
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (trace_stream == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(trace_stream, format, arguments);
    va_end(arguments);
    std::fflush(trace_stream);
}
