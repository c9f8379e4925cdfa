/*
 * Builds a string from a printf-style format in any of the string widths. The variadic
 * constructors and format functions only open the argument list and pass it to vformat. The other
 * vformat overloads reduce their format to 8-bit text and end in the unsigned char one, which
 * prints into the object's own 8-bit buffer and then sets the string from it.
 */
#include "runtime/text/sformat.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "runtime/core/deru_error.h"

namespace {

// Ends a va_list also when formatting raises.
struct ArgumentsEnd {
    va_list& arguments;
    ~ArgumentsEnd() { va_end(arguments); }
};

// Requested size of the output buffer in bytes, terminator included; output that does not fit
// raises an error and is not shortened.
constexpr unsigned int kFormatBuffer = 2048;

}  // namespace

sformat::sformat(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    vformat(format, arguments);
}

sformat::sformat(const unsigned char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    vformat(format, arguments);
}

sformat::sformat(const unsigned short* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    vformat(format, arguments);
}

void sformat::format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    vformat(format, arguments);
}

void sformat::format(const unsigned char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    vformat(format, arguments);
}

void sformat::format(const unsigned short* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    ArgumentsEnd end{arguments};
    vformat(format, arguments);
}

void sformat::vformat(const unsigned char* format, va_list arguments) {
    if (format == nullptr) {
        set(static_cast<const unsigned short*>(nullptr));
        return;
    }
    setSizeA(kFormatBuffer);
    // The output goes into the 8-bit view buffer; a format that lives there is
    // copied out first.
    std::string own_copy;
    const char* text = reinterpret_cast<const char*>(format);
    // Printing over its own format would be undefined behaviour for vsnprintf, so the test covers
    // a pointer anywhere inside the buffer, not just at its start.
    if (text >= pchAnsi && text < pchAnsi + cbAnsi) {
        own_copy = text;
        text = own_copy.c_str();
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int written = std::vsnprintf(pchAnsi, cbAnsi, text, arguments);
#pragma GCC diagnostic pop
    if (written < 0) deruError_Raise(EINVAL);
    // vsnprintf returns the length the full output needs, without the terminator. With cbAnsi at
    // 2048, 2047 is the longest result that passes.
    if (static_cast<unsigned int>(written) >= cbAnsi) deruError_Raise(E2BIG);
    set(reinterpret_cast<const unsigned char*>(pchAnsi));
}

void sformat::vformat(const char* format, va_list arguments) {
    // Null skips the round trip and goes to the byte version, which sets the string from a null
    // text.
    if (format == nullptr) return vformat(static_cast<const unsigned char*>(nullptr), arguments);
    // The format makes the round trip through UTF-16 with the default LOCALE.
    const sstring wide(format);
    const std::string narrow(wide.getAnsi());
    vformat(reinterpret_cast<const unsigned char*>(narrow.c_str()), arguments);
}

void sformat::vformat(const unsigned short* format, va_list arguments) {
    if (format == nullptr) return vformat(static_cast<const unsigned char*>(nullptr), arguments);
    const sstring wide(format);
    const std::string narrow(wide.getAnsi());
    vformat(reinterpret_cast<const unsigned char*>(narrow.c_str()), arguments);
}

void sformat::vformat(const sstring& format, va_list arguments) {
    // Copied before the byte version writes to pchAnsi, so the format may be this very object.
    const std::string narrow(format.getAnsi());
    vformat(reinterpret_cast<const unsigned char*>(narrow.c_str()), arguments);
}
