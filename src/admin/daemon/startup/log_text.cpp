/*
 * Prepares log texts: one function formats in two passes, measuring and then writing, and the
 * other masks control characters.
 */
#include "admin/daemon/startup/log_text.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

sstring FormatLog(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list measure;
    // vsnprintf uses up the list it is given, so measuring needs its own copy.
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(arguments);
        return sstring(format);
    }
    std::vector<char> text(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    return sstring(text.data());
}

std::string LoggableText(const sstring& text) {
    sstring copy(text);
    std::string result(copy.c_str());
    // The unsigned cast keeps bytes from 0x80 up, as in UTF-8, from counting as negative and being
    // masked.
    for (char& character : result)
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7f) character = '?';
    return result;
}
