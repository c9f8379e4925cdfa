#pragma once
// The exception that the runtime library's classes raise: an errno number and a
// message text. Thrown by value, caught by reference.

#include "runtime/text/sstring.h"

class deruError {
public:
    explicit deruError(int error_code);
    deruError(int error_code, const sstring& message);

    int code;
    sstring text;
};

// Raises deruError with the code and an empty text, the form every raise of the
// runtime library takes.
[[noreturn]] void deruError_Raise(int code);
