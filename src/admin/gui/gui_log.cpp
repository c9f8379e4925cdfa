/*
 * Both calls end in one vfprintf to stderr plus a flush, and return vfprintf's count, which is
 * negative on failure.
 */
#include "admin/gui/gui_log.h"

#include <cstdarg>
#include <cstdio>

int guiLogErrorV(const char* format, va_list arguments) {
    const int written = std::vfprintf(stderr, format, arguments);
    std::fflush(stderr);
    return written;
}

int guiLogError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = guiLogErrorV(format, arguments);
    va_end(arguments);
    return written;
}
