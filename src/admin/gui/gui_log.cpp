#include "admin/gui/gui_log.h"

#include <cstdarg>
#include <cstdio>

int guiLogError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fflush(stderr);
    return written;
}
