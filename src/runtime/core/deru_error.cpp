/*
 * The constructors fill the exception's code and text, and the raise function throws through the
 * two-argument one.
 */
#include "runtime/core/deru_error.h"

deruError::deruError(int error_code) : code(error_code), text() {}

deruError::deruError(int error_code, const sstring& message) : code(error_code), text(message) {}

void deruError_Raise(int code) {
    const sstring empty_message;
    throw deruError(code, empty_message);
}
