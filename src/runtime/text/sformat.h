#pragma once
// sformat: an sstring built printf-style. The format is 8-bit text (UTF-16
// formats are converted with the default LOCALE first); %s arguments are 8-bit
// texts. Output that does not fit the 8-bit buffer (2,048 bytes plus margin)
// raises deruError 7 and leaves the text as it was.

#include <cstdarg>

#include "runtime/text/sstring.h"

class sformat : public sstring {
public:
    explicit sformat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    explicit sformat(const unsigned char* format, ...);
    explicit sformat(const unsigned short* format, ...);
    using sstring::operator=;

    void format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void format(const unsigned char* format, ...);
    void format(const unsigned short* format, ...);

    void vformat(const unsigned char* format, va_list arguments);
    void vformat(const char* format, va_list arguments);
    void vformat(const unsigned short* format, va_list arguments);
    void vformat(const sstring& format, va_list arguments);
};
